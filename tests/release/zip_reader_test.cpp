// The ZIP reader against archives of other writers (made by make_fixtures.py),
// against copies of them with chosen bytes changed, and against archives
// written here that tell one reader one thing and another something else.
#include "release/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/launcher_process.h"
#include "support/publishing.h"
#include "support/zip_writing.h"

namespace halvek::release {
namespace {

// The name may itself hold a folder: "tree/Main.exe" gives the path of "zip/tree/Main.exe", where
// the expected contents of the writers' archives are kept.
std::string fixture(const std::string& name) { return testing::fixturePath("zip/" + name); }

// Collects copies of the entries in the order of the walk, so they outlive the callback and can be
// indexed later. A failed walk is recorded as a test failure, yet the entries gathered so far are
// still returned; callers check the count or look for a name before they use one.
std::vector<ZipEntry> entriesOf(const ZipArchive& archive) {
  std::vector<ZipEntry> entries;
  auto walked = archive.forEachEntry([&](const ZipEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
  // stand in a function that returns a vector.
  EXPECT_TRUE(walked) << walked.error().message;
  return entries;
}

// The whole data of an entry, or the reader's error.
Result<std::string> contentOf(const ZipArchive& archive, const ZipEntry& entry) {
  // Errors of opening and of reading leave this function in the same form. A test that must tell
  // the two stages apart therefore calls openEntry itself before it comes here.
  auto reader = archive.openEntry(entry);
  if (!reader) return fail(reader.error());
  std::string content;
  // A 20,000-byte file needs at least three reads with this buffer (7000, 7000 and 6000 bytes), so
  // the joining of pieces is exercised too.
  std::vector<std::uint8_t> buffer(7000);  // not a divisor of anything in the archives
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return fail(n.error());
    // The content is handed back only after a read has returned 0. Stopping as soon as the
    // expected length was reached could miss a fault reported at the end of the data, such as a
    // wrong CRC-32.
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// The archive's bytes as a file of the folder, opened.
Result<ZipArchive> openWritten(const testing::TemporaryFolder& folder, const std::string& bytes) {
  // The name is the same on each call, so a folder serves one archive at a time; the tests here
  // create a new folder for each case.
  testing::writeFile(folder.path(), "case.zip", bytes);
  // u8string gives UTF-8 whatever the system's code page is, but in char8_t units, so the bytes
  // are copied into the plain string that open takes.
  auto path = (folder.path() / "case.zip").u8string();
  return ZipArchive::open(std::string(reinterpret_cast<const char*>(path.data()), path.size()));
}

// Returns the first entry with exactly this name, or null. The pointer leads into the caller's
// vector and is good only while that vector lives unchanged. A trailing slash counts: "Data/" does
// not match an entry named "Data".
const ZipEntry* find(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

TEST(ZipReader, KindsFromTheWritersAttributes) {
  // The type and the answer of directory() are expected separately because they can differ: the
  // entry "link/" is a link by its type, while directory() is still true for it.
  struct Case {
    const char* archive;
    const char* name;
    EntryType type;
    bool directory;
  };
  const Case cases[] = {
      {"python-unix.zip", "Data/", EntryType::directory, true},
      {"python-unix.zip", "Main.exe", EntryType::regular, false},
      {"case-symlink.zip", "link", EntryType::link, false},
      {"case-symlink-folder-name.zip", "link/", EntryType::link, true},
      {"case-fifo.zip", "pipe", EntryType::special, false},
      {"case-char-device.zip", "tty", EntryType::special, false},
      {"case-block-device.zip", "disk", EntryType::special, false},
      {"case-socket.zip", "sock", EntryType::special, false},
      {"python-stream.zip", "Main.exe", EntryType::regular, false},  // mode without file-type bits
      {"python-dos.zip", "Data", EntryType::directory, true},        // MS-DOS folder bit
      {"python-dos.zip", "Data/a.bin", EntryType::regular, false},
      {"python-dos.zip", "Main.exe", EntryType::regular, false},     // MVS, no folder bit
      {"python-dos.zip", "fonts/f.ttf", EntryType::regular, false},  // VFAT, read-only bit
      {"infozip.zip", "Data/", EntryType::directory, true},
      {"bsdtar.zip", "Data/", EntryType::directory, true},
      {"7z-deflate.zip", "Data/", EntryType::directory, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.name);
    auto archive = ZipArchive::open(fixture(c.archive));
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entriesOf(*archive);
    const ZipEntry* entry = find(entries, c.name);
    // Must be fatal, since the next lines dereference the pointer. It ends the whole test, so the
    // cases after a missing entry are not run.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, c.type);
    EXPECT_EQ(entry->directory(), c.directory);
  }
}

// Reads the file entries of each archive and compares them byte for byte with the files of the
// same names in the fixture tree, so the writer, the compression method and the header shape must
// make no difference to the result.
TEST(ZipReader, EveryWritersFilesReadBack) {
  const char* archives[] = {"infozip.zip", "infozip-stream.zip", "7z-deflate.zip", "7z-store.zip",
                            "bsdtar.zip",  "bsdtar-store.zip",   "python-unix.zip", "python-zip64.zip",
                            "python-stream.zip", "python-dos.zip",
                            // Streamed ZIP64 (flag bit 3, local sizes at their maximum): Info-ZIP's own
                            // to a pipe, and written here with zeros and with values in the local field.
                            "infozip-zip64-stream.zip", "zip64-stream-zeros.zip", "zip64-stream-values.zip",
                            // The classic end record's disk numbers at 0xFFFF beside a ZIP64 one of one disk.
                            "eocd-disks-ffff.zip"};
  for (const char* name : archives) {
    SCOPED_TRACE(name);
    auto archive = ZipArchive::open(fixture(name));
    ASSERT_TRUE(archive) << archive.error().message;
    int files = 0;
    for (const auto& entry : entriesOf(*archive)) {
      // A folder entry has no content to compare with a file of the tree.
      if (entry.directory()) continue;
      auto content = contentOf(*archive, entry);
      ASSERT_TRUE(content) << content.error().message;
      // The path is built from char8_t so that the entry name is taken as UTF-8; a path made from
      // plain char would be read in the system's code page on Windows. The temporary string behind
      // c_str() lives until the whole expression ends.
      EXPECT_EQ(*content, testing::readFile(std::filesystem::path(std::u8string(
                              reinterpret_cast<const char8_t*>(fixture("tree/" + entry.name).c_str())))))
          << entry.name;
      ++files;
    }
    // Without a lower bound, an archive whose walk yields no entries, or only folders, would pass
    // with nothing compared.
    EXPECT_GE(files, 3);
  }
}

TEST(ZipReader, Zip64BeyondFourGibibytes) {
  auto archive = ZipArchive::open(fixture("zip64-big.zip"));
  ASSERT_TRUE(archive) << archive.error().message;
  auto entries = entriesOf(*archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "big.bin");
  // 4 GiB + 4096 is 4,294,971,392, above the 32-bit maximum of 4,294,967,295. A size cut to 32
  // bits would come out as 4096.
  EXPECT_EQ(entries[1].size, (std::uint64_t{4} << 30) + 4096);
  // The entry behind the big one starts past 4 GiB, so its offset does not fit in 32 bits either.
  // Reading it below shows that the full offset is used to reach the data.
  EXPECT_GT(entries[2].localHeaderOffset, std::uint64_t{4} << 30);
  auto after = contentOf(*archive, entries[2]);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, "after the big one\n");

  // All of it, checked by length and CRC-32 at the end.
  auto reader = archive->openEntry(entries[1]);
  ASSERT_TRUE(reader) << reader.error().message;
  // With 4 MiB at a time the big entry takes at least 1025 reads: 1024 full ones and one for the
  // last 4096 bytes.
  std::vector<std::uint8_t> buffer(4 << 20);
  std::uint64_t total = 0;
  bool zeros = true;
  for (;;) {
    auto n = reader->read(buffer);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    // Looks at the first and last byte of each piece only; the bytes between are left to the
    // CRC-32. The break above ensures that *n is at least 1, so the index *n - 1 stays in range.
    zeros = zeros && buffer[0] == 0 && buffer[*n - 1] == 0;
    total += *n;
  }
  EXPECT_EQ(total, entries[1].size);
  EXPECT_TRUE(zeros);
}

// Four threads read different entries through one ZipArchive, each with a reader of its own from
// contentOf. Readers that disturbed each other's position in the file would give wrong lengths or
// bytes.
TEST(ZipReader, EntriesReadAtOnceFromSeveralThreads) {
  auto archive = ZipArchive::open(fixture("case-many-files.zip"));
  ASSERT_TRUE(archive) << archive.error().message;
  auto entries = entriesOf(*archive);
  ASSERT_EQ(entries.size(), 401u);
  // The threads count their failures here instead of asserting, and the main thread judges the sum
  // once they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The rest is captured
    // by reference and has to stay alive until the joins below.
    threads.emplace_back([&, t] {
      // Thread t takes entries t, t + 4, t + 8 and so on, which gives each of the four 100
      // entries. The condition i + 1 < size leaves out the last of the 401, whose content does not
      // follow the pattern checked here.
      for (std::size_t i = t; i + 1 < entries.size(); i += 4) {
        auto content = contentOf(*archive, entries[i]);
        // Entry i holds 20,000 + i bytes of the value i % 251: entry 300 is 20,300 bytes of value
        // 49. Both length and value depend on the index, so data taken from another entry is
        // noticed.
        if (!content || *content != std::string(20'000 + i, static_cast<char>(i % 251))) ++wrong;
      }
    });
  }
  // The joins come before the count is read and before the archive and the entries go out of
  // scope; destroying a thread that is still joinable would end the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZipReader, FaultsOfTheArchive) {
  // The stage that must report the fault; the stages before it must succeed. With none the entry
  // reads to its end without an error.
  enum class At { open, openEntry, read, none };
  struct Case {
    const char* archive;
    At at;
    // For At::open this is searched for within the message. For the two later stages the message
    // must equal it completely, entry name included.
    const char* text;  // part of the message
  };
  const Case cases[] = {
      {"fault-empty.zip", At::open, "не найден каталог ZIP"},
      {"fault-truncated.zip", At::open, "не найден каталог ZIP"},
      {"fault-trailing.zip", At::open, "не найден каталог ZIP"},
      {"fault-multivolume.zip", At::open, "многотомный архив ZIP"},
      {"fault-count.zip", At::open, "повреждён каталог ZIP"},
      {"fault-offset.zip", At::open, "повреждён каталог ZIP"},
      {"fault-local-offset.zip", At::open, "повреждён каталог ZIP"},
      {"fault-central-signature.zip", At::open, "повреждён каталог ZIP"},
      {"fault-method.zip", At::openEntry, "Main.exe: неподдерживаемый метод сжатия 12"},
      {"fault-local-name.zip", At::openEntry, "Main.exe: повреждён локальный заголовок ZIP"},
      {"fault-local-method.zip", At::openEntry, "Main.exe: повреждён локальный заголовок ZIP"},
      {"fault-local-signature.zip", At::openEntry, "Main.exe: повреждён локальный заголовок ZIP"},
      {"fault-stored-longer.zip", At::openEntry, "Main.exe: данные длиннее заявленного размера"},
      {"fault-stored-shorter.zip", At::openEntry, "Main.exe: данные короче заявленного размера"},
      {"fault-stored-crc.zip", At::read, "Main.exe: не совпала контрольная сумма CRC-32"},
      {"fault-deflated-damaged.zip", At::read, "Main.exe: повреждены сжатые данные"},
      {"fault-deflated-longer.zip", At::read, "Main.exe: данные длиннее заявленного размера"},
      {"fault-deflated-shorter.zip", At::read, "Main.exe: данные короче заявленного размера"},
      {"fault-crc-zero-descriptor.zip", At::read, "Main.exe: не совпала контрольная сумма CRC-32"},
      {"fault-descriptor.zip", At::read, "Main.exe: неверный дескриптор данных"},
      {"fault-crc-zero.zip", At::read, "Main.exe: не совпала контрольная сумма CRC-32"},
      {"base-stream.zip", At::none, ""},
      {"python-comment.zip", At::none, ""},  // the longest comment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto archive = ZipArchive::open(fixture(c.archive));
    if (c.at == At::open) {
      ASSERT_FALSE(archive);
      EXPECT_NE(archive.error().message.find(c.text), std::string::npos) << archive.error().message;
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entriesOf(*archive);
    ASSERT_EQ(entries.size(), 1u);
    // Opened apart from the reading so that a fault expected from read cannot pass when it is
    // really openEntry that fails. contentOf below opens the entry a second time.
    auto reader = archive->openEntry(entries[0]);
    if (c.at == At::openEntry) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().message, c.text);
      continue;
    }
    ASSERT_TRUE(reader) << reader.error().message;
    auto content = contentOf(*archive, entries[0]);
    if (c.at == At::read) {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().message, c.text);
    } else {
      ASSERT_TRUE(content) << content.error().message;
      // Compares the length alone with the size in the directory; the bytes themselves are not
      // compared here.
      EXPECT_EQ(content->size(), entries[0].size);
    }
  }
}

// What the shapes above allow, and no more: the local values that do mean
// something must agree, the ZIP64 field a local header points to must hold
// both sizes (bsdtar refuses it otherwise), and 0xFFFF disk numbers stand
// for one disk only beside a ZIP64 end record that says so.
TEST(ZipReader, FaultsOfTheAllowedShapes) {
  struct Case {
    const char* archive;
    // False means that ZipArchive::open must already refuse the file. True means that the archive
    // opens and lists its entries, and the fault appears when the first entry is opened.
    bool opens;
    const char* text;  // part of the message
  };
  const Case cases[] = {
      {"fault-zip64-stream-local.zip", true, "Main.exe: повреждён локальный заголовок ZIP"},
      {"zip64-stream-size-only.zip", true, "Main.exe: повреждён локальный заголовок ZIP"},
      {"zip64-stream-no-extra.zip", true, "Main.exe: повреждён локальный заголовок ZIP"},
      {"fault-disks-ffff-classic.zip", false, "многотомный архив ZIP"},
      {"fault-disks-ffff-two.zip", false, "многотомный архив ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto archive = ZipArchive::open(fixture(c.archive));
    if (!c.opens) {
      ASSERT_FALSE(archive);
      EXPECT_NE(archive.error().message.find(c.text), std::string::npos) << archive.error().message;
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entriesOf(*archive);
    ASSERT_FALSE(entries.empty());
    // The expected messages begin with this name, so a fixture with another entry in first place
    // is stopped here rather than failing on the text.
    ASSERT_EQ(entries[0].name, "Main.exe");
    auto reader = archive->openEntry(entries[0]);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, c.text);
  }
}

// Writes a one-entry archive for each pair of host number and attributes and checks which type the
// reader derives. Bit 0x10 marks a folder and 0x20 does not; the last case has no bit set at all.
TEST(ZipReader, FolderBitOfTheWindowsHosts) {
  using testing::ZipMember;
  struct Case {
    std::uint8_t host;
    std::uint32_t attributes;
    EntryType type;
  };
  const Case cases[] = {
      {0, 0x10, EntryType::directory},   // MS-DOS
      {10, 0x10, EntryType::directory},  // NTFS
      {11, 0x10, EntryType::directory},  // MVS
      {14, 0x10, EntryType::directory},  // VFAT
      {10, 0x20, EntryType::regular},
      {10, 0x00, EntryType::regular},
  };
  for (const auto& c : cases) {
    // std::to_string prints decimal, so the attributes 0x10 appear as 16 in a failure.
    SCOPED_TRACE("host " + std::to_string(c.host) + ", attributes " + std::to_string(c.attributes));
    // The name has no trailing slash and the content is empty, so the attributes are what makes
    // the difference between a folder and a file here.
    ZipMember folder{"Data", ""};
    folder.host = c.host;
    folder.dosAttributes = c.attributes;
    testing::TemporaryFolder temporary;
    auto archive = openWritten(temporary, testing::storedZip({folder}));
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entriesOf(*archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, c.type);
  }
}

// Each case is an archive of the members with chosen bytes changed; it must
// fail where it says with that text (in part, when opened), or read back
// whole. The local header must say what the central directory says; no two
// entries may share bytes; only one end record may be found, at the very end.
TEST(ZipReader, ArchivesThatLie) {
  using testing::ZipLayout;
  using testing::ZipMember;
  using testing::put16At;
  using testing::put32At;
  enum class At { open, openEntry, read, none };
  const std::string damagedDirectory = "повреждён каталог ZIP";
  const std::string noDirectory = "не найден каталог ZIP";
  const std::string localHeader = "Main.exe: повреждён локальный заголовок ZIP";
  const std::string wrongCrc = "Main.exe: не совпала контрольная сумма CRC-32";

  std::string payload;
  // 20,000 lower-case letters; the term i / 13 shifts the sequence as it goes on, for example i =
  // 13 gives (91 + 1) % 26 = 14, the letter 'o'. With no capitals, the stored data cannot contain
  // a ZIP signature, which begins with "PK".
  for (int i = 0; i < 20'000; ++i) payload += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  const ZipMember stored{"Main.exe", payload};
  // This member and the variants below are copies that keep the name and the payload, so the same
  // error texts, which begin with "Main.exe", serve for them all.
  ZipMember deflated = stored;
  deflated.deflated = true;
  ZipMember streamed = deflated;
  streamed.descriptor = true;
  ZipMember zip64 = stored;
  zip64.zip64Local = true;
  ZipMember zip64Deflated = deflated;
  zip64Deflated.zip64Local = true;
  const ZipMember second{"b.bin", "second entry"};
  // The CRC-32 of no data is 0, so here a stored 0 is the right value. The cases that write 0 over
  // the payload's CRC-32 expect an error instead.
  const ZipMember empty{"empty.txt", ""};
  // The fixed part of a local header is 30 bytes and "Main.exe" is 8, so the field starts at 38.
  // It opens with a 2-byte identifier and a 2-byte length; the size follows at +4 and the
  // compressed size at +12, which the cases below rely on.
  const std::size_t zip64Field = 30 + stored.name.size();  // the extra field, after the name

  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    // Gets the finished archive together with the offsets of its local headers, data, central
    // records and end record, and edits the bytes in place before they are written to disk.
    std::function<void(ZipLayout&)> change;
    At at;
    std::string text;
    // The archive comment handed to zipLayout; cases that leave it out get none.
    std::string comment = {};
  };
  auto none = [](ZipLayout&) {};
  const Case cases[] = {
      {"CRC-32 of 0 over stored data",
       {stored},
       [](ZipLayout& z) {
         put32At(z.bytes, z.local[0] + 14, 0);
         // The CRC-32 stands at +14 in a local header and at +16 in a central record. Both are
         // changed alike: if only one were, openEntry would refuse the entry for the disagreement
         // and the data would never be checked.
         put32At(z.bytes, z.central[0] + 16, 0);
       },
       At::read, wrongCrc},
      {"CRC-32 of 0 over deflated data",
       {deflated},
       [](ZipLayout& z) {
         put32At(z.bytes, z.local[0] + 14, 0);
         put32At(z.bytes, z.central[0] + 16, 0);
       },
       At::read, wrongCrc},
      {"a wrong CRC-32 in both headers",
       {deflated},
       [](ZipLayout& z) {
         put32At(z.bytes, z.local[0] + 14, testing::get32At(z.bytes, z.local[0] + 14) + 1);
         // One more than the true value, in both places, so the headers agree with each other and
         // the fault shows only against the data.
         put32At(z.bytes, z.central[0] + 16, testing::get32At(z.bytes, z.central[0] + 16) + 1);
       },
       At::read, wrongCrc},
      {"local CRC-32", {stored}, [](ZipLayout& z) { z.bytes[z.local[0] + 14] ^= 1; }, At::openEntry, localHeader},
      {"local compressed size", {deflated}, [](ZipLayout& z) { z.bytes[z.local[0] + 18] ^= 1; }, At::openEntry,
       localHeader},
      {"local size", {deflated}, [](ZipLayout& z) { z.bytes[z.local[0] + 22] ^= 1; }, At::openEntry, localHeader},
      {"local flags", {stored}, [](ZipLayout& z) { put16At(z.bytes, z.local[0] + 6, 0x0800); }, At::openEntry,
       localHeader},
      {"local descriptor flag alone", {stored}, [](ZipLayout& z) { put16At(z.bytes, z.local[0] + 6, 0x0008); },
       At::openEntry, localHeader},
      {"local method", {deflated}, [](ZipLayout& z) { put16At(z.bytes, z.local[0] + 8, 0); }, At::openEntry,
       localHeader},
      {"local name", {stored}, [](ZipLayout& z) { z.bytes[z.local[0] + 30] = 'm'; }, At::openEntry, localHeader},
      {"local CRC-32 before a descriptor, neither 0 nor the central one",
       {streamed},
       [](ZipLayout& z) { put32At(z.bytes, z.local[0] + 14, 1); },
       At::openEntry, localHeader},
      {"local size before a descriptor, neither 0 nor the central one",
       {streamed},
       [](ZipLayout& z) { put32At(z.bytes, z.local[0] + 22, 1); },
       At::openEntry, localHeader},
      {"local ZIP64 size",
       {zip64},
       [&](ZipLayout& z) { z.bytes[z.local[0] + zip64Field + 4] ^= 1; },
       At::openEntry, localHeader},
      {"local ZIP64 compressed size",
       {zip64Deflated},
       [&](ZipLayout& z) { z.bytes[z.local[0] + zip64Field + 12] ^= 1; },
       At::openEntry, localHeader},
      {"local sizes at their maximum without a ZIP64 field",
       {zip64},
       [&](ZipLayout& z) { put16At(z.bytes, z.local[0] + zip64Field, 0x5455); },
       At::openEntry, localHeader},
      {"the second's local record inside the first's stored data",
       {stored, second},
       [](ZipLayout& z) {
         // The first entry's sizes and CRC-32 reach to the directory, so
         // that it holds the whole second entry and is itself correct.
         const auto length = static_cast<std::uint32_t>(z.central[0] - z.data[0]);
         // Taken before the headers are patched. The range runs from the first entry's data to the
         // directory, so neither patched header lies in it and the sum stays right afterwards.
         const auto crc = static_cast<std::uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(z.bytes.data() + z.data[0]), length));
         // In both headers the compressed size follows the CRC-32 at +4 and the size at +8, so one
         // loop serves both. The data is stored, which makes the two sizes equal.
         for (std::size_t at : {z.local[0] + 14, z.central[0] + 16}) {
           put32At(z.bytes, at, crc);
           put32At(z.bytes, at + 4, length);
           put32At(z.bytes, at + 8, length);
         }
       },
       At::open, damagedDirectory},
      {"two central records for one local record",
       {stored, stored},
       [](ZipLayout& z) { put32At(z.bytes, z.central[1] + 42, static_cast<std::uint32_t>(z.local[0])); },
       At::open, damagedDirectory},
      {"a local extra field that moves the data into the next entry",
       {stored, second},
       [](ZipLayout& z) { put16At(z.bytes, z.local[0] + 28, 1); },
       At::openEntry, localHeader},
      {"an end record inside the comment",
       {stored},
       [](ZipLayout& z) {
         // An end record without its comment is 22 bytes, as long as the comment of 22 '#' given
         // to this case. The copy thus fills the comment exactly, and the comment length in the
         // real record remains true.
         z.bytes.replace(z.end + 22, 22, z.bytes.substr(z.end, 22));
         // The copy brought along the comment length 22 at its offset 20. Set to 0, it makes the
         // inner record end exactly at the end of the file, so both records look like a proper
         // last one.
         put16At(z.bytes, z.end + 22 + 20, 0);
       },
       At::open, damagedDirectory, std::string(22, '#')},
      {"an end signature inside the comment", {stored}, none, At::open, damagedDirectory, "a comment PK\x05\x06"},
      {"bytes after the end record", {stored}, [](ZipLayout& z) { z.bytes += std::string(4, '\0'); }, At::open,
       noDirectory},
      {"an empty file, CRC-32 0", {stored, empty}, none, At::none, ""},
      {"deflated with a descriptor", {streamed, second}, none, At::none, ""},
      {"a descriptor, the local header holding the values as well",
       {streamed},
       [](ZipLayout& z) { z.bytes.replace(z.local[0] + 14, 12, z.bytes.substr(z.central[0] + 16, 12)); },
       At::none, ""},
      {"ZIP64 local sizes", {zip64, zip64Deflated}, none, At::none, ""},
      {"a comment", {stored, second}, none, At::none, "", "release 1"},
  };
  // A failed assertion ends its own case only.
  auto check = [](const Case& c) {
    // Built anew from the members for each case, so a change made for one case does not carry over
    // into another.
    ZipLayout layout = testing::zipLayout(c.members, c.comment);
    c.change(layout);
    testing::TemporaryFolder folder;
    auto archive = openWritten(folder, layout.bytes);
    if (c.at == At::open) {
      ASSERT_FALSE(archive);
      EXPECT_NE(archive.error().message.find(c.text), std::string::npos) << archive.error().message;
      return;
    }
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entriesOf(*archive);
    // The central directory must still list each member after the change. This also keeps the
    // index into c.members in the last loop within range.
    ASSERT_EQ(entries.size(), c.members.size());
    const ZipEntry& first = entries[0];
    // In the cases that fail at openEntry or read, the first member is the damaged one, so it
    // alone is opened for them.
    auto reader = archive->openEntry(first);
    if (c.at == At::openEntry) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().message, c.text);
      return;
    }
    ASSERT_TRUE(reader) << reader.error().message;
    if (c.at == At::read) {
      auto content = contentOf(*archive, first);
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().message, c.text);
      return;
    }
    // A case that must succeed has each entry read, not just the first, and compared with the
    // member at the same position; the directory has to keep the order of the members.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto content = contentOf(*archive, entries[i]);
      ASSERT_TRUE(content) << content.error().message;
      EXPECT_EQ(*content, c.members[i].content) << entries[i].name;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // check returns nothing, which is what allows fatal assertions inside it; the trace set just
    // before names the case in their output.
    check(c);
  }
}

}  // namespace
}  // namespace halvek::release
