/*
 * Ends the process on an error, its message written first.
 */
#include "app/fatal.h"

#include "platform/console.h"

namespace halvek::app {

void fatal(const Error& error) {
  platform::writeStandardError(error.message + "\n");
  platform::exitProcess(2);
}

}  // namespace halvek::app
