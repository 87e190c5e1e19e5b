// A file held in memory as the PE reader's random-access source.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "install/pe_image.h"

namespace halvek::publish {

// Holds a view and no copy, so the bytes handed in must outlive this object.
class BufferBytes final : public install::ByteSource {
 public:
  explicit BufferBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    // Testing the offset first keeps the subtraction from wrapping. Of 10 bytes, a 4-byte read at
    // offset 8 fails because 4 exceeds 2.
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) return false;
    std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return true;
  }

 private:
  std::string_view bytes_;
};

}  // namespace halvek::publish
