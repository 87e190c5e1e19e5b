// The process's standard streams and its end. The Windows build is a GUI program:
// these write straight to the inherited handles, so output is seen only where the
// caller redirected it, and is silently dropped otherwise.
#pragma once

#include <string_view>

namespace halvek::platform {

// Whether every byte went out: false when the stream is missing or its reader
// has gone (the text is then dropped, and the caller may say it elsewhere).
bool writeStandardOutput(std::string_view text);
bool writeStandardError(std::string_view text);
// Whether standard error is a terminal (a console on Windows), where a line
// can be rewritten in place; false for a file or a pipe.
bool standardErrorIsTerminal();

// Ends the process at once with the given status; other threads are abandoned.
[[noreturn]] void exitProcess(int status);

}  // namespace halvek::platform
