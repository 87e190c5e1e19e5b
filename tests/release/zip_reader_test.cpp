// The ZIP reader against archives of other writers (made by make_fixtures.py)
// and against copies of them with chosen bytes changed.
#include "release/zip_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/launcher_process.h"

namespace halvek::release {
namespace {

std::string fixture(const std::string& name) { return testing::fixturePath("zip/" + name); }

// Gathers copies of the entries in the archive's order; returning true from the callback keeps the
// walk going. A failed walk is reported with EXPECT, as ASSERT cannot be used in a function that
// returns a value, and the entries seen so far are returned.
std::vector<ZipEntry> entriesOf(const ZipArchive& archive) {
  std::vector<ZipEntry> entries;
  auto walked = archive.forEachEntry([&](const ZipEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  EXPECT_TRUE(walked) << walked.error().message;
  return entries;
}

// The whole data of an entry, or the reader's error.
Result<std::string> contentOf(const ZipArchive& archive, const ZipEntry& entry) {
  // Errors from opening and from reading leave here in the same form. A test that must tell the
  // two stages apart has to call openEntry itself first, as FaultsOfTheArchive does.
  auto reader = archive.openEntry(entry);
  if (!reader) return fail(reader.error());
  std::string content;
  // Chunk borders thus fall at odd places in the data: a file of 20000 bytes needs at least three
  // reads, and the joined content must still be right.
  std::vector<std::uint8_t> buffer(7000);  // not a divisor of anything in the archives
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return fail(n.error());
    // A count of 0 marks the end of the data. The loop has to go on until it comes, because length
    // and CRC-32 are checked at the end; stopping after entry.size bytes could miss a fault.
    if (*n == 0) return content;
    // Only the first *n bytes belong to this read; what follows them in the buffer may be left
    // from an earlier one.
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// The pointer leads into the caller's vector and is good only while that vector lives unchanged.
// Names are compared exactly, "/" included, and the first match wins; null means there is none.
const ZipEntry* find(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The type and directory() are checked separately because they can disagree: "link/" is a link by
// type and still a directory by name, while "Data" in python-dos.zip is a directory without a
// trailing "/".
TEST(ZipReader, KindsFromTheWritersAttributes) {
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
      {"python-dos.zip", "Main.exe", EntryType::regular, false},     // NTFS
      {"python-dos.zip", "fonts/f.ttf", EntryType::regular, false},  // VFAT, read-only bit
      {"infozip.zip", "Data/", EntryType::directory, true},
      {"bsdtar.zip", "Data/", EntryType::directory, true},
      {"7z-deflate.zip", "Data/", EntryType::directory, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.name);
    auto archive = ZipArchive::open(fixture(c.archive));
    ASSERT_TRUE(archive) << archive.error().message;
    // Kept in a variable because the pointer returned by find leads into it.
    auto entries = entriesOf(*archive);
    const ZipEntry* entry = find(entries, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, c.type);
    EXPECT_EQ(entry->directory(), c.directory);
  }
}

TEST(ZipReader, EveryWritersFilesReadBack) {
  const char* archives[] = {"infozip.zip", "infozip-stream.zip", "7z-deflate.zip", "7z-store.zip",
                            "bsdtar.zip",  "bsdtar-store.zip",   "python-unix.zip", "python-zip64.zip",
                            "python-stream.zip", "python-dos.zip"};
  for (const char* name : archives) {
    SCOPED_TRACE(name);
    auto archive = ZipArchive::open(fixture(name));
    ASSERT_TRUE(archive) << archive.error().message;
    int files = 0;
    for (const auto& entry : entriesOf(*archive)) {
      if (entry.directory()) continue;
      auto content = contentOf(*archive, entry);
      ASSERT_TRUE(content) << content.error().message;
      // The expected bytes come from the fixture tree under the entry's own name, converted as
      // UTF-8 so that the lookup does not depend on the system's narrow encoding.
      EXPECT_EQ(*content, testing::readFile(std::filesystem::path(std::u8string(
                              reinterpret_cast<const char8_t*>(fixture("tree/" + entry.name).c_str())))))
          << entry.name;
      ++files;
    }
    // Without a lower bound, a walk that yielded no files would compare nothing and pass.
    EXPECT_GE(files, 3);
  }
}

TEST(ZipReader, Zip64BeyondFourGibibytes) {
  auto archive = ZipArchive::open(fixture("zip64-big.zip"));
  ASSERT_TRUE(archive) << archive.error().message;
  auto entries = entriesOf(*archive);
  // Must hold before the fixed indexes 1 and 2 are used below.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "big.bin");
  // 4294967296 + 4096 = 4294971392 bytes, more than the 4294967295 a 32-bit size field can hold.
  // The shift is done in 64 bits because 4 << 30 does not fit a 32-bit int.
  EXPECT_EQ(entries[1].size, (std::uint64_t{4} << 30) + 4096);
  // The last entry lies behind the big one, so its header offset needs 64 bits too. Reading it
  // first shows that the offset is followed without passing through the big entry's data.
  EXPECT_GT(entries[2].localHeaderOffset, std::uint64_t{4} << 30);
  auto after = contentOf(*archive, entries[2]);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, "after the big one\n");

  // All of it, checked by length and CRC-32 at the end.
  auto reader = archive->openEntry(entries[1]);
  ASSERT_TRUE(reader) << reader.error().message;
  // With 4 MiB at a time the big entry takes at least 1025 reads and is never held in memory
  // whole.
  std::vector<std::uint8_t> buffer(4 << 20);
  std::uint64_t total = 0;
  bool zeros = true;
  for (;;) {
    auto n = reader->read(buffer);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    // Looks at the first and last byte of each chunk only; the bytes between are covered by the
    // CRC-32. *n is at least 1 here, as 0 has left the loop, so the index *n - 1 is valid.
    zeros = zeros && buffer[0] == 0 && buffer[*n - 1] == 0;
    total += *n;
  }
  EXPECT_EQ(total, entries[1].size);
  EXPECT_TRUE(zeros);
}

TEST(ZipReader, EntriesReadAtOnceFromSeveralThreads) {
  auto archive = ZipArchive::open(fixture("case-many-files.zip"));
  ASSERT_TRUE(archive) << archive.error().message;
  auto entries = entriesOf(*archive);
  ASSERT_EQ(entries.size(), 401u);
  // The threads only count mismatches, and the one check is made after they have ended. An ASSERT
  // inside the lambda would leave just the lambda, not the test.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      // Each thread takes every fourth entry, thread 1 reading 1, 5, ... 397, so no entry is read
      // twice. The bound i + 1 < 401 leaves out index 400, the last entry, which does not follow
      // the numbered pattern.
      for (std::size_t i = t; i + 1 < entries.size(); i += 4) {
        auto content = contentOf(*archive, entries[i]);
        // Relies on the numbered files standing in the archive in the order of their numbers:
        // entry 252 must be 20252 bytes of value 1.
        if (!content || *content != std::string(20'000 + i, static_cast<char>(i % 251))) ++wrong;
      }
    });
  }
  // Joining comes before the counter is read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZipReader, FaultsOfTheArchive) {
  // The stage at which the fault must come to light; the stages before it must succeed. With none,
  // the entry reads to its end without an error.
  enum class At { open, openEntry, read, none };
  struct Case {
    const char* archive;
    At at;
    const char* text;  // part of the message
  };
  // The same fault can belong to different stages. A stored entry whose length is wrong is refused
  // by openEntry, where the two recorded sizes can be compared, while a deflated one shows its
  // true length only as it is read.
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
      {"fault-crc-zero.zip", At::none, ""},  // a CRC-32 of 0 without a descriptor is not checked
      {"base-stream.zip", At::none, ""},
      {"python-comment.zip", At::none, ""},  // the longest comment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto archive = ZipArchive::open(fixture(c.archive));
    if (c.at == At::open) {
      ASSERT_FALSE(archive);
      // Errors of open are searched for the text, whereas those of an entry are compared whole,
      // with the entry's name in front.
      EXPECT_NE(archive.error().message.find(c.text), std::string::npos) << archive.error().message;
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entriesOf(*archive);
    ASSERT_EQ(entries.size(), 1u);
    auto reader = archive->openEntry(entries[0]);
    if (c.at == At::openEntry) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().message, c.text);
      continue;
    }
    // For the read rows this is part of the test: the damage must not be reported before the data
    // is read. contentOf then opens the entry a second time, with a reader of its own.
    ASSERT_TRUE(reader) << reader.error().message;
    auto content = contentOf(*archive, entries[0]);
    if (c.at == At::read) {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().message, c.text);
    } else {
      ASSERT_TRUE(content) << content.error().message;
      EXPECT_EQ(content->size(), entries[0].size);
    }
  }
}

}  // namespace
}  // namespace halvek::release
