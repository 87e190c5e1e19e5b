/*
 * Writes the bytes to a temporary in the target folder, closes it, sets its mode and renames it
 * last, so an earlier failure leaves the file under the final name as it was.
 */
#include "published_file.h"

#include <cstdint>
#include <span>

#include "platform/files.h"

namespace halvek::publish {

Result<void> publishFile(const std::string& folder, const std::string& name, std::string_view bytes) {
  auto output = platform::TemporaryFile::create(folder, temporaryPrefix);
  if (!output) return fail(output.error());
  if (auto written = output->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}); !written) {
    return written;
  }
  if (auto closed = output->close(); !closed) return closed;
  // Before the rename, so the web server never meets the new file without its read permission.
  if (auto mode = output->setMode(publishedMode); !mode) return mode;
  return output->commitAs(folder + "/" + name);
}

}  // namespace halvek::publish
