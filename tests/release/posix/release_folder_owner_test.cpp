// A release folder that someone else could have made first, or may still
// add names to, is refused before anything is put in it: whoever can swap
// its session files could run their program as the player, or have the
// clean-up remove what a link of theirs leads to.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "release/install.h"
#include "support/launcher_process.h"
#include "support/mirror_suite.h"

namespace halvek::release {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherUser = 65534;  // nobody

TEST(ReleaseFolder, OneThatIsNotThePlayersAloneIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& cache, const fs::path& release)> make;
  };
  const Case cases[] = {
      {"release folder of another user",
       [](const fs::path&, const fs::path& release) { ASSERT_EQ(::chown(release.c_str(), otherUser, otherUser), 0); }},
      {"release folder the group may write to",
       [](const fs::path&, const fs::path& release) { ASSERT_EQ(::chmod(release.c_str(), 0770), 0); }},
      {"release folder anyone may write to", [](const fs::path&, const fs::path& release) {
         ASSERT_EQ(::chmod(release.c_str(), 0703), 0);
       }},
      {"shared cache folder with the sticky bit", [](const fs::path& cache, const fs::path&) {
         ASSERT_EQ(::chmod(cache.c_str(), 01777), 0);
       }},
      {"cache folder of another user", [](const fs::path& cache, const fs::path&) {
         ASSERT_EQ(::chown(cache.c_str(), otherUser, otherUser), 0);
       }},
      {"release folder reached through a link to another user's folder",
       [](const fs::path& cache, const fs::path& release) {
         const fs::path theirs = cache.parent_path() / "theirs";
         fs::create_directory(theirs);
         ASSERT_EQ(::chown(theirs.c_str(), otherUser, otherUser), 0);
         fs::remove(release);
         fs::create_directory_symlink(theirs, release);
       }},
  };
  const InstallConfig config{.channel = {.channel = "https://127.0.0.1:9/channel/",
                                         .key = "",
                                         .transport = testing::testTransport()},
                             .gameServer = "127.0.0.9"};
  const Release release{.Version = 1, .SHA256 = std::string(64, 'a'), .Entry = "Game/Main.exe", .News = ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder root;
    const fs::path cache = root.path() / "cache";
    const fs::path folder = cache / "Halvek";
    fs::create_directories(folder);
    ::chmod(cache.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    if (::geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos) {
      std::cout << "not tested without privileges: " << c.name << "\n";
      continue;
    }
    c.make(cache, folder);
    auto outcome = install(config, folder.string(), release, false);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find(cache.string()), std::string::npos) << outcome.error().message;
    EXPECT_TRUE(fs::is_empty(folder));  // not even a lock file
  }
}

}  // namespace
}  // namespace halvek::release
