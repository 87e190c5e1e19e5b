// Settings unit of the shipped executable: the compiled-in values, nothing else.
#include "app/settings.h"

namespace halvek::app {

const BuildSettings& settings() { return shippedSettings(); }

}  // namespace halvek::app
