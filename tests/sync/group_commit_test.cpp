// The committer of verified downloads, over real temporary files: each file is
// renamed into place after its group's flush and settled only then, in the
// order the files came; a rename that fails is that file's failure alone.
#include "sync/group_commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/launcher_process.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

std::string text(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

class GroupCommitTest : public ::testing::Test {
 protected:
  // A verified object for the target, written and closed through the group.
  VerifiedObject written(const std::string& name, const std::string& content) {
    auto file = platform::TemporaryFile::create(text(folder.path()), ".halvek-");
    EXPECT_TRUE(file) << file.error().message;
    EXPECT_TRUE(file->write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
    EXPECT_TRUE(durable.close(*file));
    return VerifiedObject{std::move(*file), text(folder.path() / name)};
  }
  static ManifestFile entry(const std::string& name, std::int64_t size = 1) {
    return ManifestFile{name, size, *base::Digest::fromText(std::string(64, 'a')), false, false};
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path())) {
      if (e.path().filename().string().starts_with(".halvek-")) names.push_back(e.path().string());
    }
    return names;
  }

  testing::TemporaryFolder folder;
  platform::DurableGroup durable;
};

struct Settlement {
  std::string path;
  std::string error;            // empty on success
  std::string contentWhenTold;  // what the target held when the outcome was told
};

TEST_F(GroupCommitTest, FilesAreInPlaceBeforeTheyAreSettledInTheOrderTheyCame) {
  fs::create_directories(folder.path() / "blocked" / "inside");  // a folder where a file should go
  std::vector<Settlement> told;
  {
    GroupCommit commits(durable, [&](const ManifestFile& file, Result<void> outcome) {
      const fs::path target = folder.path() / file.Path;
      told.push_back({file.Path, outcome ? "" : outcome.error().message,
                      fs::is_regular_file(target) ? readFile(target) : ""});
    });
    for (int i = 0; i < 40; ++i) {
      const std::string name = i == 17 ? "blocked" : "f" + std::to_string(i);
      commits.add(entry(name), written(name, "content " + std::to_string(i)));
    }
    commits.finish();
    ASSERT_EQ(told.size(), 40u) << "every file settled by finish";
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const Settlement& s = told[static_cast<std::size_t>(i)];
    if (i == 17) {
      EXPECT_EQ(s.path, "blocked");
      EXPECT_NE(s.error.find("blocked"), std::string::npos) << s.error;
      continue;
    }
    EXPECT_EQ(s.path, "f" + std::to_string(i));
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.contentWhenTold, "content " + std::to_string(i));
  }
  EXPECT_TRUE(fs::is_directory(folder.path() / "blocked" / "inside"));
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(GroupCommitTest, FilesBeyondTheByteBoundStillGoThroughOneByOne) {
  int settled = 0;
  GroupCommit commits(durable, [&](const ManifestFile&, Result<void> outcome) {
    EXPECT_TRUE(outcome);
    ++settled;
  });
  // Each claims more than the bound alone: it must be taken when nothing waits.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "big" + std::to_string(i);
    commits.add(entry(name, static_cast<std::int64_t>(GroupCommit::maxPendingBytes) + 1), written(name, "x"));
  }
  commits.finish();
  EXPECT_EQ(settled, 3);
  EXPECT_EQ(readFile(folder.path() / "big2"), "x");
}

}  // namespace
}  // namespace halvek::sync
