// The PE header reader against real images of both machine types and damaged copies.
#include "install/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/launcher_process.h"
#include "support/pe_writing.h"

namespace halvek::install {
namespace {

// The image as a buffer, so that damaged copies need no files.
class MemoryBytes final : public ByteSource {
 public:
  // Keeps a view and no copy: the bytes must outlive the source.
  explicit MemoryBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    // All or nothing: a range that does not fit whole fails and leaves the buffer alone. The
    // offset is compared first so that the subtraction cannot wrap; with 20 bytes, a read of 4 at
    // 18 fails because 4 > 2.
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The same, counting what the reader asks of it.
class CountedBytes final : public ByteSource {
 public:
  explicit CountedBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    // Counted before the read, so requests that fail count too.
    bytesRead += buffer.size();
    return bytes_.readAt(offset, buffer);
  }
  mutable std::uint64_t bytesRead = 0;

 private:
  MemoryBytes bytes_;
};

std::vector<std::uint8_t> bytesOf(const std::string& path) {
  std::string text = testing::readFile(path);
  return {text.begin(), text.end()};
}

Result<std::uint16_t> machineOf(const std::vector<std::uint8_t>& bytes) {
  MemoryBytes source(bytes);
  return peMachine(source);
}

// Reads the little-endian offset of the PE signature from 0x3C in the DOS header: bytes 80 00 00
// 00 give 128. The image must have at least 64 bytes; nothing is checked here.
std::uint32_t peOffset(const std::vector<std::uint8_t>& image) {
  return image[0x3C] | (image[0x3D] << 8) | (image[0x3E] << 16) | (image[0x3F] << 24);
}

TEST(PeMachine, RealImagesOfBothMachineTypes) {
  auto x64 = machineOf(bytesOf(testing::fakeClientPath()));
  ASSERT_TRUE(x64) << x64.error().message;
  EXPECT_EQ(*x64, machineAmd64);

  auto x86 = machineOf(bytesOf(testing::fixturePath("pe32.exe")));
  ASSERT_TRUE(x86) << x86.error().message;
  EXPECT_EQ(*x86, machineI386);
}

TEST(PeMachine, NotAnImage) {
  // The last text is a whole 64-byte DOS header whose signature offset is zero, so it points back
  // at MZ, where no PE signature stands.
  const std::string texts[] = {"", "M", "MZ", "hello, this is a text file\n", "MZ" + std::string(62, '\0')};
  for (const auto& text : texts) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_FALSE(machineOf(bytes)) << '"' << text << '"';
  }
}

TEST(PeMachine, EveryTruncationOfTheHeadersFails) {
  const auto image = bytesOf(testing::fakeClientPath());
  const std::uint32_t pe = peOffset(image);
  const std::uint16_t optionalSize = image[pe + 4 + 16] | (image[pe + 4 + 17] << 8);
  const std::uint16_t sections = image[pe + 4 + 2] | (image[pe + 4 + 3] << 8);
  // After the signature of 4 bytes come the COFF header of 20, the optional header and 40 bytes a
  // section: with pe at 128, 240 optional bytes and 3 sections the headers end at 512.
  const std::size_t headersEnd = pe + 4 + 20 + optionalSize + 40u * sections;
  for (std::size_t length = 0; length < headersEnd; ++length) {
    std::vector<std::uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_FALSE(machineOf(cut)) << "cut at " << length;
  }
}

TEST(PeMachine, DamagedFieldsFail) {
  const auto image = bytesOf(testing::fakeClientPath());
  const std::uint32_t pe = peOffset(image);
  struct Damage {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // Offsets count from the PE signature: the COFF header starts at pe + 4 with the machine, the
  // section count follows at pe + 6, and the optional header starts at pe + 24. The bytes are
  // little-endian, so F0 FF FF 7F is 0x7FFFFFF0, far past the end.
  const Damage damages[] = {
      {"signature", pe, {'P', 'F', 0, 0}},
      {"signature offset past the end", 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"unknown machine", pe + 4, {0x34, 0x12}},
      {"optional header kind", pe + 24, {0x0C, 0x02}},
      {"optional header size", pe + 20, {0x10, 0x00}},
      {"section count", pe + 6, {0xFF, 0xFF}},
      {"symbol table past the end", pe + 12, {0xF0, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& d : damages) {
    auto copy = image;
    std::copy(d.bytes.begin(), d.bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(d.offset));
    EXPECT_FALSE(machineOf(copy)) << d.what;
  }
}

TEST(PeMachine, BareCoffHeaderWithoutMZ) {
  // An object-file style header: machine, no sections, no optional header.
  std::vector<std::uint8_t> coff(20, 0);
  // Little-endian: 64 86 is 0x8664, and 4C 01 below is 0x014C.
  coff[0] = 0x64;
  coff[1] = 0x86;
  auto machine = machineOf(coff);
  ASSERT_TRUE(machine) << machine.error().message;
  EXPECT_EQ(*machine, machineAmd64);
  coff[0] = 0x4C;
  coff[1] = 0x01;
  EXPECT_EQ(*machineOf(coff), machineI386);
  // Machine 0 ("any machine") is one the format defines: readable, just not x64.
  coff[0] = coff[1] = 0;
  EXPECT_EQ(*machineOf(coff), 0);
}

// Names from the string table: each must end inside it, read for at most
// 255 bytes (longer ones are there as far as the check cares), and each
// offset read once however many sections share it, so that the bytes read
// stay near the image's size.
TEST(PeMachine, SectionNamesFromTheStringTable) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string strings;
    bool accepted;
    std::uint64_t mostBytesRead;  // beyond the size of the image
  };
  const std::vector<std::string> shared(800, "/0");
  std::vector<std::string> distinct;
  for (int i = 0; i < 800; ++i) distinct.push_back("/" + std::to_string(i));
  const std::string longName = std::string(31'999, 'a') + '\0';
  // The lengths are given because the literals hold zeros; 7 leaves out the last one. From /4 only
  // def remains, with no zero before the table ends: refused. The 300 letters have no zero either,
  // but the limit of 255 bytes is reached before the table ends: accepted.
  const Case cases[] = {
      {"short names", {".text", "/0", "/4"}, std::string("abc\0def\0", 8), true, 0},
      {"a name to the table's end without its end", {"/4"}, std::string("abc\0def", 7), false, 0},
      {"an offset beyond the table", {"/8"}, std::string("abc\0def\0", 8), false, 0},
      {"not a number", {"/4x"}, std::string("abc\0def\0", 8), false, 0},
      {"a name longer than any read", {"/0"}, std::string(300, 'a'), true, 0},
      {"800 sections naming one long string", shared, longName, true, 0},
      {"800 sections naming 800 offsets of one long string", distinct, longName, true, 800 * 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = testing::peImage(c.names, c.strings);
    const std::vector<std::uint8_t> image(text.begin(), text.end());
    CountedBytes source(image);
    auto machine = peMachine(source);
    EXPECT_EQ(machine.has_value(), c.accepted) << (machine ? "accepted" : machine.error().message);
    if (machine) {
      EXPECT_EQ(*machine, machineAmd64);
    }
    // A shared name must be read once: its 800 sections get no allowance beyond the image. With
    // 800 distinct offsets the allowance is 800 * 255 = 204,000 bytes, where reading each name to
    // its end would take about 25 million.
    EXPECT_LE(source.bytesRead, image.size() + c.mostBytesRead);
  }
}

}  // namespace
}  // namespace halvek::install
