#include "platform/disk_space.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace halvek::platform {

Result<std::uint64_t> freeBytes(const std::string& folder) {
  // The folder's own name ends in a separator, as the call wants of a share.
  auto name = windows::fileSystemPath(folder.ends_with('\\') || folder.ends_with('/') ? folder : folder + "\\");
  if (!name) return fail(name.error());
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(name->c_str(), &available, nullptr, nullptr)) {
    return fail(folder + ": " + windows::errorText(::GetLastError()));
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace halvek::platform
