// Natively the browser is given a file URL in place of the page address: the
// page there is the user's alone and forwards to the address, and whatever
// stands at its place is replaced, never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/browser.h"
#include "support/browser_record.h"
#include "support/launcher_process.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

const std::string address = "http://127.0.0.1:40404/0123456789abcdef0123456789abcdef0123456789abcdef/";

struct stat statOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// The page behind the URL, after checking that it is a plain file of the
// user's alone in the given folder, itself the user's alone.
std::string privatePage(const std::string& url, const fs::path& folder) {
  // Nothing in the URL may end its path early or be taken for another byte.
  for (unsigned char c : url) EXPECT_TRUE(c > ' ' && c < 0x7f && c != '#' && c != '?') << url;
  auto path = fileUrlPath(url);
  if (!path) {
    ADD_FAILURE() << "not a file URL: " << url;
    return {};
  }
  EXPECT_EQ(fs::path(*path).parent_path(), folder);
  const struct stat file = statOf(*path), parent = statOf(folder);
  EXPECT_TRUE(S_ISREG(file.st_mode)) << *path;
  EXPECT_EQ(file.st_nlink, 1u) << *path;
  EXPECT_EQ(file.st_mode & 07777, 0600u) << *path;
  EXPECT_TRUE(S_ISDIR(parent.st_mode)) << folder;
  EXPECT_EQ(parent.st_mode & 07777, 0700u) << folder;
  return readFile(*path);
}

TEST(BrowserAddress, IsTheFileUrlOfAPrivatePageThatForwardsToTheAddress) {
  struct Case {
    const char* name;
    const char* folder;  // below a fresh temporary folder
    int existingMode;    // -1: missing, with its parent
  };
  for (const Case& c : {Case{"missing, with characters to escape", "profile \u00e9 #%?;/window", -1},
                        Case{"there, open to others", "window", 0755}}) {
    SCOPED_TRACE(c.name);
    TemporaryFolder root;
    const fs::path folder = root.path() / c.folder;
    if (c.existingMode >= 0) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    auto url = platform::browserAddress(address, folder.string());
    ASSERT_TRUE(url) << url.error().message;
    const std::string page = privatePage(*url, folder);
    EXPECT_EQ(forwardedAddress(page), address) << page;
    // Without scripts it forwards all the same.
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=" + address + "\">"), std::string::npos)
        << page;
  }
}

TEST(BrowserAddress, ALinkAtThePagesPlaceIsReplacedNotWrittenThrough) {
  enum class Planted { symbolicLink, danglingSymbolicLink, hardLink };
  for (Planted planted : {Planted::symbolicLink, Planted::danglingSymbolicLink, Planted::hardLink}) {
    SCOPED_TRACE(static_cast<int>(planted));
    TemporaryFolder root;
    const fs::path folder = root.path() / "window";
    auto first = platform::browserAddress(address, folder.string());
    ASSERT_TRUE(first) << first.error().message;
    const fs::path page = *fileUrlPath(*first);
    fs::remove(page);

    const fs::path target = root.path() / "target";
    if (planted != Planted::danglingSymbolicLink) write(target, "untouched");
    if (planted == Planted::hardLink) fs::create_hard_link(target, page);
    else fs::create_symlink(target, page);

    auto second = platform::browserAddress(address, folder.string());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(forwardedAddress(privatePage(*second, folder)), address);
    if (planted == Planted::danglingSymbolicLink) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    } else {
      EXPECT_EQ(readFile(target), "untouched");
    }
  }
}

TEST(BrowserAddress, WithoutAProfileFolderEachPageGetsANewPrivateTemporaryFolder) {
  TemporaryFolder root;
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  const bool had = std::getenv("TMPDIR") != nullptr;
  ::setenv("TMPDIR", root.path().c_str(), 1);
  auto first = platform::browserAddress(address, "");
  auto second = platform::browserAddress(address, "");
  if (had) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  std::vector<fs::path> folders;
  for (const std::string& url : {*first, *second}) {
    const fs::path folder = fs::path(fileUrlPath(url).value_or("/")).parent_path();
    EXPECT_EQ(folder.parent_path(), root.path());
    EXPECT_EQ(forwardedAddress(privatePage(url, folder)), address);
    folders.push_back(folder);
  }
  // Never a folder someone could have made ready beforehand.
  EXPECT_NE(folders[0], folders[1]);
}

TEST(BrowserAddress, AFolderOfAnotherUserIsRefused) {
  TemporaryFolder root;
  const fs::path folder = root.path() / "window";
  fs::create_directories(folder);
  if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder away without privileges";
  auto url = platform::browserAddress(address, folder.string());
  EXPECT_FALSE(url) << *url;
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace halvek::testing
