// Where the game root is, and the move of an older client out of the cache folder.
#include "install/game_folder.h"

#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "base/paths.h"
#include "support/launcher_process.h"
#include "support/publishing.h"

namespace halvek::install {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Asks gameRootFor for the game root under different conditions and then looks at the disk, since
// the same call also moves an older client from the cache folder to the one beside the executable.
// SetUp makes only bin(), so cache() is absent until cachedClient fills it or the code under test
// creates it. A test prepares the folders first, calls root() and compares what lies in them
// afterwards. The removal of a leftover file and its default retries are tested without the
// fixture.
class GameFolder : public ::testing::Test {
 public:
  std::string exe() const { return (place.path() / "bin" / "Halvek.exe").string(); }
  fs::path bin() const { return place.path() / "bin"; }
  fs::path cache() const { return place.path() / "cache" / "Halvek"; }
  // Passes the parent of cache(): gameRootFor adds the Halvek folder itself.
  Result<std::string> root() { return gameRootFor(exe(), (place.path() / "cache").string()); }
  void cachedClient(bool withExecutable = true) {
    writeFile(cache(), "QarnMain/Data/x", "data");
    if (withExecutable) writeFile(cache(), "QarnMain/Main.exe", "client");
    writeFile(cache(), "sync-index.json", "{}");
    writeFile(cache(), "approved.sha256", "digest");
  }
  void SetUp() override { fs::create_directories(bin()); }

  testing::TemporaryFolder place;
};

TEST_F(GameFolder, WritableExecutableFolderIsTheRootAndNoProbeRemains) {
  auto r = root();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(base::samePath(*r, bin().string()));
  for (const auto& entry : fs::directory_iterator(bin())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".halvek-write-"));
  }
  EXPECT_FALSE(fs::exists(cache())) << "the cache folder is made only when it is the root";
}

TEST_F(GameFolder, UnwritableExecutableFolderFallsBackToTheCache) {
  // A folder that cannot take the probe file: here, one that does not exist.
  auto r = gameRootFor((place.path() / "gone" / "Halvek.exe").string(), (place.path() / "cache").string());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, cache().string());
  EXPECT_TRUE(fs::is_directory(cache()));
#ifndef _WIN32
  // Masked to the permission bits, so that a set-group-ID bit inherited from the parent folder
  // does not matter; what is left must be 0700.
  EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  // Both arguments may carry an error. A failed cache lookup comes out unchanged when the cache is
  // needed, while a failed own path merely leads to the cache.
  auto noCache = gameRootFor((place.path() / "gone" / "Halvek.exe").string(), fail("no cache here"));
  ASSERT_FALSE(noCache);
  EXPECT_EQ(noCache.error().message, "no cache here");
  auto noSelf = gameRootFor(fail("no own path"), (place.path() / "cache").string());
  ASSERT_TRUE(noSelf);
  EXPECT_EQ(*noSelf, cache().string());
}

TEST_F(GameFolder, OlderClientMovesFromTheCacheByRenames) {
  cachedClient();
  auto r = root();
  ASSERT_TRUE(r);
  EXPECT_EQ(readFile(bin() / "QarnMain" / "Main.exe"), "client");
  EXPECT_EQ(readFile(bin() / "sync-index.json"), "{}");
  EXPECT_EQ(readFile(bin() / "approved.sha256"), "digest");
  EXPECT_FALSE(fs::exists(cache() / "QarnMain"));
  EXPECT_FALSE(fs::exists(cache() / "sync-index.json"));
  EXPECT_FALSE(fs::exists(cache() / "approved.sha256"));
}

TEST_F(GameFolder, MoveWithoutTheApprovalStillCounts) {
  cachedClient();
  // The approval is the optional piece: without it the client and the index still move, and none
  // is made up at the target.
  fs::remove(cache() / "approved.sha256");
  ASSERT_TRUE(root());
  EXPECT_TRUE(fs::exists(bin() / "QarnMain" / "Main.exe"));
  EXPECT_EQ(readFile(bin() / "sync-index.json"), "{}");
  EXPECT_FALSE(fs::exists(bin() / "approved.sha256"));
}

TEST_F(GameFolder, NothingMovesWhenTheConditionsDoNotHold) {
  struct Case {
    const char* what;
    void (*prepare)(GameFolder&);
  };
  const Case cases[] = {
      {"both hold a client", [](GameFolder& f) { writeFile(f.bin(), "QarnMain/Main.exe", "mine"); }},
      {"a file named QarnMain", [](GameFolder& f) { writeFile(f.bin(), "QarnMain", "a file"); }},
      {"cache client without Main.exe", [](GameFolder& f) { fs::remove(f.cache() / "QarnMain" / "Main.exe"); }},
  };
  for (const auto& c : cases) {
    // Both folders start anew for each case: a file named QarnMain left in bin, for one, would
    // also stop the next move and hide its own reason.
    fs::remove_all(bin());
    fs::create_directories(bin());
    fs::remove_all(cache());
    cachedClient();
    c.prepare(*this);
    auto r = root();
    ASSERT_TRUE(r) << c.what;
    EXPECT_TRUE(fs::exists(cache() / "QarnMain")) << c.what;
    EXPECT_TRUE(fs::exists(cache() / "sync-index.json")) << c.what;
  }
}

TEST_F(GameFolder, RunFromInsideTheCacheFolderMovesNothing) {
  cachedClient();
  fs::remove_all(cache() / "QarnMain");
  writeFile(cache(), "QarnMain2/Main.exe", "x");
  // Each spelling names the cache folder itself, plainly, with a "." step in it or, on Windows, in
  // capitals, so comparing plain strings would not show that source and target are the same.
  std::vector<std::string> selves = {
      (cache() / "Halvek.exe").string(),
      cache().string() + std::string(1, fs::path::preferred_separator) + "." +
          std::string(1, fs::path::preferred_separator) + "Halvek.exe",
  };
#ifdef _WIN32
  std::string upper = cache().string();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  selves.push_back(upper + "\\Halvek.exe");
#endif
  for (const auto& self : selves) {
    auto r = gameRootFor(self, (place.path() / "cache").string());
    ASSERT_TRUE(r) << self;
    EXPECT_TRUE(base::samePath(*r, cache().string())) << self;
    EXPECT_TRUE(fs::exists(cache() / "sync-index.json")) << self;
  }
}

TEST(RemoveLater, RemovesAFileAndReturnsAtOnceForAMissingOne) {
  testing::TemporaryFolder folder;
  writeFile(folder.path(), "old.exe", "x");
  removeLater((folder.path() / "old.exe").string());
  EXPECT_FALSE(fs::exists(folder.path() / "old.exe"));
  // A missing file is one attempt and no wait: with a pause of an hour between
  // attempts, any wait would outlast the limit.
  auto done = std::make_shared<std::promise<void>>();
  auto missing = done->get_future();
  // Detached and not joined, because a wrong wait could last for hours; the thread therefore owns
  // copies of the path and of the shared pointer to the promise, which stay valid if the test
  // gives up first.
  std::thread([done, path = (folder.path() / "never.exe").string()] {
    removeLater(path, {.attempts = 20, .pause = std::chrono::hours(1)});
    done->set_value();
  }).detach();
  EXPECT_EQ(missing.wait_for(std::chrono::minutes(5)), std::future_status::ready);
}

TEST(RemovalRetries, TheProductTriesTwentyTimesHalfASecondApart) {
  const RemovalRetries product;
  // Together about ten seconds of trying: 20 times 500 ms.
  EXPECT_EQ(product.attempts, 20);
  EXPECT_EQ(product.pause, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace halvek::install
