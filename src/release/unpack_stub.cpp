// Until the ZIP reader is in, no archive is unpacked; the install says so.
#include "release/unpack.h"
namespace halvek::release {
Result<void> unpack(const std::string&, const std::string&, const std::string&) {
  return fail("распаковка архивов ещё не встроена");
}
}  // namespace halvek::release
