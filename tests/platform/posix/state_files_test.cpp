// The launcher's state files are read and written only as regular files: a
// link planted in their place is never written through, and a pipe never
// blocks the caller. Each call runs under a deadline, so a regression fails
// instead of hanging.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/within_deadline.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;
using halvek::testing::readFile;
using halvek::testing::reportWithin;

template <typename T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error().message;
}

class StateFiles : public ::testing::Test {
 public:
  fs::path place() const { return root.path() / "sync-index.json"; }
  fs::path outside() const { return elsewhere.path() / "precious"; }
  void makePipe() { ASSERT_EQ(::mkfifo(place().c_str(), 0600), 0); }

  halvek::testing::TemporaryFolder root;
  halvek::testing::TemporaryFolder elsewhere;
};

TEST_F(StateFiles, WriteReplacesALinkOrPipeAndKeepsARegularFileInPlace) {
  struct Case {
    std::string what;
    std::function<void(StateFiles&)> plant;
    bool sameFile;  // written in place rather than made anew
  };
  const Case cases[] = {
      {"a regular file of ours",
       [](StateFiles& t) { std::ofstream(t.place()) << "an older and longer content"; }, true},
      {"a link to a file elsewhere",
       [](StateFiles& t) {
         std::ofstream(t.outside()) << "not to be touched";
         fs::create_symlink(t.outside(), t.place());
       },
       false},
      {"a link to nothing yet", [](StateFiles& t) { fs::create_symlink(t.outside(), t.place()); }, false},
      {"a pipe nobody reads", [](StateFiles& t) { t.makePipe(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(place());
    fs::remove(outside());
    c.plant(*this);
    const bool outsideWasThere = fs::exists(outside());
    // A file written in place shows the new content through a descriptor
    // opened before.
    const int held = c.sameFile ? ::open(place().c_str(), O_RDONLY) : -1;

    auto report = reportWithin(halvek::testing::blockingDeadline,
                               [&] { return outcome(writeFileInPlace(place().string(), "new")); });
    ASSERT_TRUE(report) << "the write did not end";
    EXPECT_EQ(*report, "ok");

    struct stat after {};
    ASSERT_EQ(::lstat(place().c_str(), &after), 0);
    ASSERT_TRUE(S_ISREG(after.st_mode));  // reading a pipe would block the test
    EXPECT_EQ(readFile(place()), "new");
    if (c.sameFile) {
      char seen[16] = {};
      EXPECT_EQ(::pread(held, seen, sizeof seen, 0), 3);
      EXPECT_EQ(std::string(seen), "new");
      ::close(held);
    } else {
      EXPECT_EQ(after.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(fs::exists(outside()), outsideWasThere);
    if (outsideWasThere) {
      EXPECT_EQ(readFile(outside()), "not to be touched");
    }
  }
}

// A pipe with a reader opens for writing at once; it is still no state file.
TEST_F(StateFiles, WriteReplacesAPipeThatSomeoneReads) {
  makePipe();
  int reader = ::open(place().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto report = reportWithin(halvek::testing::blockingDeadline,
                             [&] { return outcome(writeFileInPlace(place().string(), "new")); });
  char leaked[8];
  const ssize_t leakedBytes = ::read(reader, leaked, sizeof leaked);
  ::close(reader);
  ASSERT_TRUE(report) << "the write did not end";
  EXPECT_EQ(*report, "ok");
  EXPECT_LE(leakedBytes, 0) << "the content went into the pipe";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(place())));  // reading a pipe would block the test
  EXPECT_EQ(readFile(place()), "new");
}

TEST_F(StateFiles, AFolderInThePlaceIsAnErrorAndStays) {
  fs::create_directory(place());
  auto written = writeFileInPlace(place().string(), "new");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find(place().string()), std::string::npos) << written.error().message;
  EXPECT_TRUE(fs::is_directory(place()));
}

// Reading anything but a regular file fails at once with the same text,
// whichever way it is read.
TEST_F(StateFiles, ReadsRefuseWhatIsNotARegularFile) {
  struct Case {
    std::string what;
    std::function<std::string(StateFiles&)> plant;  // gives the path to read
  };
  const Case cases[] = {
      {"a pipe",
       [](StateFiles& t) {
         t.makePipe();
         return t.place().string();
       }},
      {"a folder",
       [](StateFiles& t) {
         fs::create_directory(t.place());
         return t.place().string();
       }},
      {"a device", [](StateFiles&) { return std::string("/dev/null"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(place());
    const std::string path = c.plant(*this);
    auto report = reportWithin(halvek::testing::blockingDeadline, [&] {
      return outcome(readEntireFile(path)) + "\n" + outcome(sum(path)) + "\n" + outcome(InputFile::open(path));
    });
    ASSERT_TRUE(report) << "a read did not end";
    const std::string refused = path + ": не обычный файл";
    EXPECT_EQ(*report, refused + "\n" + refused + "\n" + refused);
  }
}

}  // namespace
}  // namespace halvek::platform
