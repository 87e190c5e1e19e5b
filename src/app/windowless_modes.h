// --play and --sync: bring the client up to date and start it, or report.
#pragma once

#include "app/process_values.h"

namespace halvek::app {

// Both end the process with a fatal error where their sequence says so.
int playMode(ProcessValues& values);
int syncMode(ProcessValues& values);

}  // namespace halvek::app
