// A full disk without a mount: the test kit runs under a file-size limit with
// SIGXFSZ ignored, so that a write past it fails as on a full disk. The sync
// fails with the system's text, leaves nothing half-written under a final
// name, and once the limit is gone the next run completes the client.
#include <gtest/gtest.h>

#include "../fault_client.h"
#include "support/mirror_process.h"

namespace halvek::testing {
namespace {

TEST(FullDisk, ASyncFailsWithTheSystemsTextAndTheNextOneConverges) {
  MirrorProcess mirror;
  const ClientFiles files = clientVersion(1);
  publishFiles(files, mirror.root());
  TemporaryFolder install;
  const fs::path kit = install.path() / fs::path(testkitPath()).filename();
  fs::copy_file(testkitPath(), kit);
  const std::map<std::string, std::string> env{{"HALVEK_SYNC_BASES", mirror.base()},
                                               {"HALVEK_CA_FILE", testCaCertificate()}};

  // Room for the small files only: the client executable and the large map do not fit.
  LauncherRun full = runLauncher(HALVEK_FSIZE_LIMIT_PATH, {"100000", kit.string(), "--sync"}, env);
  EXPECT_EQ(full.status, 2u) << full.standardOutput;
  EXPECT_TRUE(full.standardError.ends_with(": File too large\n")) << full.standardError;
  EXPECT_FALSE(fs::exists(install.path() / "QarnMain" / "Data" / "World1" / "big.map"));
  EXPECT_FALSE(fs::exists(install.path() / "QarnMain" / "Main.exe"));
  expectClientIsOneOf(install.path(), {&files});
  EXPECT_EQ(temporaryFilesBelow(install.path()), std::vector<std::string>{});

  LauncherRun again = runLauncher(kit.string(), {"--sync"}, env);
  ASSERT_EQ(again.status, 0u) << again.standardError;
  expectClientIsOneOf(install.path(), {&files}, true);
  EXPECT_EQ(readFile(install.path() / "approved.sha256"), base::sha256Text(files.at("Main.exe")));
}

// A large file made from its old chunks fails on the full disk as a whole
// download would: the system's text, the old file in place, nothing of the
// new one left, and the next run completes it from the old chunks.
TEST(FullDisk, ADeltaWriteFailsWithTheSystemsTextAndTheNextOneConverges) {
  MirrorProcess oldMirror, newMirror;
  const ChangedLargeFile client({100000u, 3000000u}, oldMirror.root(), newMirror.root());
  KitInstall install;
  ASSERT_EQ(install.sync(oldMirror.base()).status, 0u);

  // The kit itself is larger than the limit, but it is there already.
  LauncherRun full = runLauncher(HALVEK_FSIZE_LIMIT_PATH, {"1000000", install.kit(), "--sync"},
                                 KitInstall::environment(newMirror.base()));
  EXPECT_EQ(full.status, 2u) << full.standardOutput;
  EXPECT_TRUE(full.standardError.ends_with(": File too large\n")) << full.standardError;
  EXPECT_EQ(readFile(install.path() / "QarnMain" / ChangedLargeFile::path), client.oldFiles.at(ChangedLargeFile::path));
  EXPECT_EQ(temporaryFilesBelow(install.path()), std::vector<std::string>{});

  LauncherRun again = install.sync(newMirror.base());
  ASSERT_EQ(again.status, 0u) << again.standardError;
  expectClientIsOneOf(install.path(), {&client.newFiles}, true);
  const auto requests = newMirror.requests(objectPath(client.newFiles.at(ChangedLargeFile::path)));
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_TRUE(request.hasHeader("Range")) << request.target;
}

}  // namespace
}  // namespace halvek::testing
