// The release's archiving step counts files as well as bytes in its progress.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/client_files.h"
#include "common/progress.h"
#include "release/archive.h"
#include "support/launcher_process.h"
#include "support/publishing.h"

namespace halvek::publish {
namespace {

TEST(ArchiveProgress, TheFilesAreCountedAsTheArchiveIsWritten) {
  halvek::testing::TemporaryFolder folder;
  const auto client = folder.path() / "client";
  halvek::testing::writeFile(client, "Main.exe", std::string(300000, 'm'));
  halvek::testing::writeFile(client, "Data/a.bin", std::string(200000, 'a'));
  halvek::testing::writeFile(client, "Data/empty.att", "");
  auto files = clientFiles(client.string());
  ASSERT_TRUE(files) << files.error().message;

  // A clock three seconds further at each look: every report is shown.
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<std::string> lines;
  ProgressOutput output{.write = [&](std::string_view text) { lines.emplace_back(text); },
                        .clock = [&] { return now += std::chrono::seconds(3); }};
  {
    Progress progress(output);
    auto written = writeArchive(*files, (folder.path() / "release.zip").string(), progress);
    ASSERT_TRUE(written) << written.error().message;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("archiving: 3 of 3 files"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace halvek::publish
