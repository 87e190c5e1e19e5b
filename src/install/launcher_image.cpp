/*
 * Reads a Windows PE image held in memory to get its version text, or to require that it is a GUI
 * program with the launcher's ProductName. Both entry points build an Image and must call
 * readHeaders first, since the section list, subsystem and resource address come from there.
 * versionResource then walks the resource directories to the version block, readNode turns the
 * block into a tree, and versionTexts copies the wanted strings out of it. Until that copy, the
 * values are views into the caller's bytes, which must stay alive.
 */
#include "install/launcher_image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace halvek::install {
namespace {

constexpr std::uint32_t resourceVersionType = 16;  // RT_VERSION
constexpr std::size_t resourceDirectoryIndex = 2;
// Has two uses: in an entry's target it marks a further directory rather than a data entry, and in
// its name field it marks a string name rather than an ID.
constexpr std::uint32_t subdirectoryBit = 0x80000000;

class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }

  std::optional<std::uint32_t> u16(std::uint64_t at) const { return little(at, 2); }
  std::optional<std::uint32_t> u32(std::uint64_t at) const { return little(at, 4); }
  // A length past the end is cut short, but at must not lie beyond size(), where substr throws.
  std::string_view slice(std::uint64_t at, std::uint64_t length) const { return bytes_.substr(at, length); }
  // Written without at + length, which could wrap round. With 100 bytes, 4 at 98 fail because only
  // 2 are left.
  bool holds(std::uint64_t at, std::uint64_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }

 private:
  std::optional<std::uint32_t> little(std::uint64_t at, unsigned width) const {
    if (!holds(at, width)) return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Lowest byte first: 0B 02 gives 0x20B. The cast to unsigned char keeps a byte of 0x80 or
      // more from being sign-extended over the higher bits.
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at + i])) << (8 * i);
    }
    return value;
  }

  std::string_view bytes_;
};

struct Section {
  std::uint32_t address = 0, rawSize = 0, rawOffset = 0;
};

class Image {
 public:
  explicit Image(std::string_view bytes) : bytes_(bytes) {}

  // Call once for each Image, as sections_ is appended to.
  Result<void> readHeaders() {
    auto pe = bytes_.u32(0x3C);
    if (bytes_.size() < 2 || bytes_.slice(0, 2) != "MZ" || !pe) return fail("not a PE image");
    // 24 bytes are the 4 of the signature and the 20 of the file header. The literal needs its
    // length given, or the view would end at its first zero byte.
    if (!bytes_.holds(*pe, 24) || bytes_.slice(*pe, 4) != std::string_view("PE\0\0", 4)) {
      return fail("not a PE image");
    }
    const auto sections = bytes_.u16(*pe + 6), optionalSize = bytes_.u16(*pe + 20);
    const std::uint64_t optional = *pe + 24;
    const auto magic = bytes_.u16(optional);
    if (!sections || !optionalSize || !magic) return fail("not a PE image");
    const bool plus = *magic == 0x20B;
    if (!plus && *magic != 0x10B) return fail("an optional header of unknown kind");
    // At the same place in both kinds of optional header.
    subsystem_ = *optionalSize >= 70 ? bytes_.u16(optional + 68).value_or(0) : 0;
    // PE32+ has wider fields, so its directory count lies at 108 instead of 92. The 8-byte
    // directory entries follow the count: in PE32+ the resource entry, index 2, is at 112 + 16 =
    // 128, and the optional header must reach 136 for it to count as listed.
    const std::uint64_t countAt = optional + (plus ? 108 : 92);
    const std::uint64_t directories = countAt + 4;
    auto count = bytes_.u32(countAt);
    // An image may list fewer directories than the resource one: then it has none.
    const bool listed = count && *count > resourceDirectoryIndex &&
                        directories + 8 * (resourceDirectoryIndex + 1) <= optional + *optionalSize;
    resourceAddress_ = listed ? bytes_.u32(directories + 8 * resourceDirectoryIndex).value_or(0) : 0;
    // The section table starts where the optional header ends by its stated size, not by its kind;
    // each entry takes 40 bytes.
    const std::uint64_t table = optional + *optionalSize;
    for (std::uint32_t i = 0; i < *sections; ++i) {
      const std::uint64_t at = table + 40ULL * i;
      auto address = bytes_.u32(at + 12), rawSize = bytes_.u32(at + 16), rawOffset = bytes_.u32(at + 20);
      if (!address || !rawSize || !rawOffset) return fail("a section table past the end of the file");
      sections_.push_back({*address, *rawSize, *rawOffset});
    }
    return {};
  }

  std::uint32_t resourceAddress() const { return resourceAddress_; }
  std::uint32_t subsystem() const { return subsystem_; }

  // Where the bytes at a virtual address lie in the file, when length of them do.
  std::optional<std::uint64_t> offsetOf(std::uint64_t address, std::uint64_t length) const {
    for (const Section& section : sections_) {
      // Measured by the bytes stored in the file, not the size in memory. With address 0x3000,
      // rawSize 0x200 and rawOffset 0x1800, address 0x3010 gives offset 0x1810, and at most 0x1F0
      // bytes can be asked for there. A range may not run on into the next section.
      if (address < section.address || address - section.address >= section.rawSize) continue;
      const std::uint64_t inside = address - section.address;
      if (length > section.rawSize - inside) return std::nullopt;
      const std::uint64_t offset = section.rawOffset + inside;
      if (!bytes_.holds(offset, length)) return std::nullopt;
      return offset;
    }
    return std::nullopt;
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::uint32_t resourceAddress_ = 0;
  std::uint32_t subsystem_ = 0;
  std::vector<Section> sections_;
};

// The entry of a resource directory (at an offset in the file) with the ID,
// or its first entry when id is none: the entry's target field.
std::optional<std::uint32_t> directoryEntry(const Bytes& bytes, std::uint64_t directory,
                                           std::optional<std::uint32_t> id) {
  // A directory has a 16-byte header ending in its two entry counts; named entries come first,
  // then those with IDs, 8 bytes each.
  const auto named = bytes.u16(directory + 12), ids = bytes.u16(directory + 14);
  if (!named || !ids) return std::nullopt;
  const std::uint32_t entries = *named + *ids;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t at = directory + 16 + 8ULL * i;
    auto name = bytes.u32(at), target = bytes.u32(at + 4);
    if (!name || !target) return std::nullopt;
    if (!id || (!(*name & subdirectoryBit) && *name == *id)) return *target;
  }
  return std::nullopt;
}

// The version resource's bytes: type RT_VERSION, name 1 (else the first), any language.
std::optional<std::string_view> versionResource(const Image& image) {
  const Bytes& bytes = image.bytes();
  if (image.resourceAddress() == 0) return std::nullopt;
  auto root = image.offsetOf(image.resourceAddress(), 16);
  if (!root) return std::nullopt;
  // Targets count from the start of the whole resource area, not from the directory that holds
  // them. With the area at 0x5000, target 0x80000018 loses its flag bit and means address 0x5018.
  // The 16 bytes asked for fit a directory header and a data entry alike.
  auto inside = [&](std::uint32_t target) -> std::optional<std::uint64_t> {
    return image.offsetOf(static_cast<std::uint64_t>(image.resourceAddress()) + (target & ~subdirectoryBit), 16);
  };
  auto type = directoryEntry(bytes, *root, resourceVersionType);
  if (!type || !(*type & subdirectoryBit)) return std::nullopt;
  auto names = inside(*type);
  if (!names) return std::nullopt;
  auto name = directoryEntry(bytes, *names, 1u);
  if (!name) name = directoryEntry(bytes, *names, std::nullopt);
  if (!name || !(*name & subdirectoryBit)) return std::nullopt;
  auto languages = inside(*name);
  if (!languages) return std::nullopt;
  auto language = directoryEntry(bytes, *languages, std::nullopt);
  // The third level must end in a data entry, so here the bit has to be clear, unlike in the two
  // levels above.
  if (!language || (*language & subdirectoryBit)) return std::nullopt;
  auto entry = inside(*language);
  if (!entry) return std::nullopt;
  auto address = bytes.u32(*entry), size = bytes.u32(*entry + 4);
  if (!address || !size) return std::nullopt;
  // The data entry holds a virtual address, so the resource address is not added as it is for
  // targets.
  auto data = image.offsetOf(*address, *size);
  if (!data) return std::nullopt;
  return bytes.slice(*data, *size);
}

// One node of the version block: its key, its value, its children.
struct Node {
  std::u16string key;
  std::string_view value;
  bool text = false;
  std::vector<Node> children;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays.
std::uint64_t aligned(std::uint64_t at) { return (at + 3) & ~std::uint64_t{3}; }

// Reads the node at at, which must finish by end: three 16-bit fields, a zero-terminated UTF-16
// key, then the value and the children, each starting at a multiple of 4 from the start of the
// block.
std::optional<Node> readNode(const Bytes& block, std::uint64_t at, std::uint64_t end, int depth) {
  auto length = block.u16(at), valueLength = block.u16(at + 2), kind = block.u16(at + 4);
  // The length counts the 6-byte header, so a smaller one is wrong; refusing it also makes the
  // child loop below move forward each time. The depth limit bounds the recursion: the strings
  // wanted here lie at depth 3, under root, StringFileInfo and table.
  if (!length || !valueLength || !kind || *length < 6 || at + *length > end || depth > 4) return std::nullopt;
  const std::uint64_t nodeEnd = at + *length;
  Node node{.key = {}, .value = {}, .text = *kind == 1, .children = {}};
  std::uint64_t key = at + 6;
  for (;; key += 2) {
    auto c = block.u16(key);
    if (!c || key + 2 > nodeEnd) return std::nullopt;
    if (*c == 0) break;
    node.key += static_cast<char16_t>(*c);
  }
  const std::uint64_t valueAt = aligned(key + 2);
  // Some resource compilers count a text's length in bytes, others in
  // characters: it is kept within the node either way.
  std::uint64_t valueBytes = node.text ? 2ULL * *valueLength : *valueLength;
  // "1.2.3" with its zero is 6 characters or 12 bytes. A count of 6 doubles to the right 12; a
  // count of 12 doubles to 24 and is cut at the node's end.
  if (valueAt > nodeEnd) valueBytes = 0;
  else if (valueBytes > nodeEnd - valueAt) valueBytes = nodeEnd - valueAt;
  node.value = block.slice(valueAt, valueBytes);
  // Fewer than 6 bytes left over cannot hold a node and are ignored. A child that does not read
  // fails the whole tree instead of being left out.
  for (std::uint64_t child = aligned(valueAt + valueBytes); child + 6 <= nodeEnd;) {
    auto inner = readNode(block, child, nodeEnd, depth + 1);
    if (!inner) return std::nullopt;
    const std::uint64_t childLength = *block.u16(child);
    node.children.push_back(std::move(*inner));
    child = aligned(child + childLength);
  }
  return node;
}

// A version text is decimal digits; anything beyond ASCII cannot be one.
std::string narrowText(std::string_view utf16) {
  std::string text;
  // Comparing i + 1 skips an odd last byte and, unlike size() - 1, does not wrap round on empty
  // input.
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const unsigned c = static_cast<unsigned char>(utf16[i]) | (static_cast<unsigned char>(utf16[i + 1]) << 8);
    if (c == 0) break;
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

}  // namespace

namespace {

struct VersionTexts {
  std::optional<std::string> product, productVersion, fileVersion;
};

Result<VersionTexts> versionTexts(const Image& image) {
  auto resource = versionResource(image);
  if (!resource) return fail("no version resource (VERSIONINFO)");
  const Bytes block(*resource);
  auto root = readNode(block, 0, resource->size(), 0);
  if (!root || root->key != u"VS_VERSION_INFO") return fail("a version resource that does not read");
  VersionTexts texts;
  for (const Node& info : root->children) {
    if (info.key != u"StringFileInfo") continue;
    for (const Node& table : info.children) {
      for (const Node& entry : table.children) {
        // The first table that has a text wins; later ones only fill what is still unset, so the
        // three texts can come from different tables.
        if (entry.key == u"ProductName" && !texts.product) texts.product = narrowText(entry.value);
        if (entry.key == u"ProductVersion" && !texts.productVersion) texts.productVersion = narrowText(entry.value);
        if (entry.key == u"FileVersion" && !texts.fileVersion) texts.fileVersion = narrowText(entry.value);
      }
    }
  }
  return texts;
}

}  // namespace

Result<std::string> imageVersionText(std::string_view bytes) {
  Image image(bytes);
  if (auto read = image.readHeaders(); !read) return fail(read.error());
  auto texts = versionTexts(image);
  if (!texts) return fail(texts.error());
  // An empty ProductVersion still counts as present and is returned; FileVersion is used only when
  // there is no ProductVersion entry at all.
  if (texts->productVersion) return *texts->productVersion;
  if (texts->fileVersion) return *texts->fileVersion;
  return fail("a version resource without a ProductVersion or FileVersion text");
}

Result<void> requireLauncherMarks(std::string_view bytes) {
  Image image(bytes);
  if (auto read = image.readHeaders(); !read) return fail(read.error());
  if (image.subsystem() != windowsGuiSubsystem) {
    return fail("not a Windows GUI program (its subsystem is " + std::to_string(image.subsystem()) +
                ", a launcher's is " + std::to_string(windowsGuiSubsystem) + ")");
  }
  auto texts = versionTexts(image);
  if (!texts) return fail(texts.error() .message + ", so no ProductName \"" + std::string(launcherProductName) + "\"");
  // A missing ProductName compares unequal too, so both cases come here and the message tells them
  // apart.
  if (texts->product != launcherProductName) {
    return fail(texts->product ? "ProductName \"" + *texts->product + "\" in its VERSIONINFO, not \"" +
                                     std::string(launcherProductName) + "\""
                               : "no ProductName in its VERSIONINFO, where a launcher build has \"" +
                                     std::string(launcherProductName) + "\"");
  }
  return {};
}

}  // namespace halvek::install
