// The PE header check over an image held in memory. Every read it asks for is
// counted against the image's size, beyond what the reader itself checks.
#include <algorithm>
#include <cstring>

#include "fuzz_input.h"
#include "install/pe_image.h"

namespace {

class Buffer final : public halvek::install::ByteSource {
 public:
  explicit Buffer(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  Buffer image(halvek::fuzz::bytesOf(data, size));
  auto machine = halvek::install::peMachine(image);
  if (!machine) {
    require(!machine.error().message.empty(), "a refusal says why");
    return 0;
  }
  // Accepted: the file header is inside the image, after the DOS header and
  // the PE signature when the image begins with "MZ", else at its start.
  std::uint64_t coff = 0;
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
    require(size >= 64, "DOS header");
    std::uint32_t peOffset = 0;
    std::memcpy(&peOffset, data + 60, 4);  // little-endian on every build host
    require(peOffset <= size && size - peOffset >= 24, "signature and file header inside the image");
    require(std::memcmp(data + peOffset, "PE\0\0", 4) == 0, "PE signature");
    coff = std::uint64_t{peOffset} + 4;
  }
  require(size >= coff + 20, "file header inside the image");
  require(*machine == (data[coff] | data[coff + 1] << 8), "machine field");
  return 0;
}
