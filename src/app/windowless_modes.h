// --play and --sync: bring the client up to date and start it, or report.
#pragma once

namespace halvek::app {

// Both end the process with a fatal error where their sequence says so.
int playMode();
int syncMode();

}  // namespace halvek::app
