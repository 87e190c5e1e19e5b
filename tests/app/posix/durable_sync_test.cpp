// What a power loss may leave behind depends on the order in which data and
// names reach the disk. Traced at the system calls of a real --sync: every
// downloaded file's data is flushed before the rename that puts it in place
// (its own flush, or a flush of its whole file system that began after the
// file was closed and ended before the rename), and the index that vouches
// for them is written only after all of that.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/publishing.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

TEST(DurableSync, DataIsFlushedBeforeItsRenameAndTheIndexComesLast) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace here";
  MirrorProcess mirror;
  TemporaryFolder client, install, trace;
  for (int i = 0; i < 12; ++i) writeFile(client.path(), "Data/f" + std::to_string(i), std::string(5000 + i, 'x'));
  // A complete client, so that the check after the sync passes as well.
  writeFile(client.path(), "Main.exe", readFile(fakeClientPath()));
  writeFile(client.path(), "Data/Local/Eng/text.bmd", "text");
  writeFile(client.path(), "Data/World1/terrain.att", "terrain");
  writeFile(client.path(), "fonts/Halvek Sans.ttf", "font");
  publishClient(client.path(), mirror.root() / "client");
  const fs::path kit = install.path() / fs::path(testkitPath()).filename();
  fs::copy_file(testkitPath(), kit);
  const fs::path log = trace.path() / "calls";

  LauncherRun run = runLauncher(
      "strace", {"-f", "-qq", "-y", "-o", log.string(), "-e",
                 "trace=openat,close,fdatasync,syncfs,rename,renameat,renameat2", kit.string(), "--sync"},
      {{"HALVEK_SYNC_BASES", mirror.base()}, {"HALVEK_CA_FILE", testCaCertificate()}});
  ASSERT_EQ(run.status, 0u) << run.standardError;

  // With -y each descriptor shows its file; calls that other threads interrupt
  // are split over two lines, the first of which holds the arguments and the
  // second ("<... close resumed>") the outcome.
  const std::regex flushed(R"re(^\d+\s+fdatasync\(\d+<([^>]*)>)re");
  const std::regex closedWhole(R"re(^\d+\s+close\(\d+<([^>]*\.halvek-[^>]*)>\) = 0)re");
  const std::regex closeBegun(R"re(^(\d+)\s+close\(\d+<([^>]*\.halvek-[^>]*)> <unfinished)re");
  const std::regex closeEnded(R"re(^(\d+)\s+<\.\.\. close resumed>\) += 0)re");
  const std::regex volumeWhole(R"re(^\d+\s+syncfs\(.*\) = 0)re");
  const std::regex volumeBegun(R"re(^(\d+)\s+syncfs\(.*<unfinished)re");
  const std::regex volumeEnded(R"re(^(\d+)\s+<\.\.\. syncfs resumed>\) += 0)re");
  const std::regex renamed(R"re(^\d+\s+rename(?:at2?)?\((?:AT_FDCWD<[^>]*>, )?"([^"]*\.halvek-[^"]*)", (?:AT_FDCWD<[^>]*>, )?"([^"]*)")re");
  const std::regex indexWrite(R"re(^\d+\s+openat\(AT_FDCWD<[^>]*>, "[^"]*sync-index\.json", O_WRONLY)re");
  std::set<std::string> durable, closed;
  std::map<std::string, std::string> closing;                // thread: file whose close is under way
  std::map<std::string, std::set<std::string>> volumeFlush;  // thread: files closed when its syncfs began
  int renames = 0;
  bool indexWritten = false;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, flushed)) {
      durable.insert(m[1]);
    } else if (std::regex_search(line, m, closedWhole)) {
      closed.insert(m[1]);
    } else if (std::regex_search(line, m, closeBegun)) {
      closing[m[1]] = m[2];
    } else if (std::regex_search(line, m, closeEnded)) {
      if (closing.contains(m[1])) closed.insert(closing[m[1]]);
      closing.erase(m[1]);
    } else if (std::regex_search(line, m, volumeWhole)) {
      durable.insert(closed.begin(), closed.end());
    } else if (std::regex_search(line, m, volumeBegun)) {
      volumeFlush[m[1]] = closed;
    } else if (std::regex_search(line, m, volumeEnded)) {
      durable.insert(volumeFlush[m[1]].begin(), volumeFlush[m[1]].end());
      volumeFlush.erase(m[1]);
    } else if (std::regex_search(line, m, renamed)) {
      EXPECT_TRUE(durable.contains(m[1])) << m[1] << " renamed to " << m[2] << " before its data was flushed";
      EXPECT_FALSE(indexWritten) << "the index was written before " << m[2] << " was in place";
      ++renames;
    } else if (std::regex_search(line, m, indexWrite)) {
      indexWritten = true;
    }
  }
  EXPECT_EQ(renames, 16) << "one rename per downloaded file";
  EXPECT_TRUE(indexWritten);
}

}  // namespace
}  // namespace halvek::testing
