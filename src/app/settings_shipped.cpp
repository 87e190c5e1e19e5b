// Settings unit of the shipped executable: the compiled-in values, nothing else.
#include "app/settings.h"
#include "app/time_limits.h"

namespace halvek::app {

const BuildSettings& settings() { return shippedSettings(); }

const TimeLimits& timeLimits() {
  static const TimeLimits shipped;
  return shipped;
}

}  // namespace halvek::app
