// Verified object downloads against a real HTTPS test mirror: the target is the
// old content or the complete new one, and no temporary file stays behind but
// the part of an answer that broke off.
#include "sync/object_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;
using testing::MirrorRule;

const std::string oldContent = "the old content";

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".halvek-")) names.push_back(name);
  }
  return names;
}

class ObjectDownload : public testing::MirrorSuite {
 protected:
  // Publishes content under its digest and gives the manifest entry for it.
  ManifestFile publish(const std::string& path, const std::string& content) {
    std::string digest = base::sha256Text(content);
    fs::create_directories(mirror->root() / "client" / "o");
    std::ofstream(mirror->root() / "client" / "o" / digest, std::ios::binary) << content;
    return ManifestFile{path, static_cast<std::int64_t>(content.size()), base::Digest::fromText(digest).value(),
                        false, false};
  }
  std::string objectPath(const ManifestFile& f) { return "/client/o/" + f.Hash.text(); }

  Result<void> fetch(const ManifestFile& file) {
    return download(client(), progressState, folder.path().string(), file);
  }
  void writeOld(const std::string& relative) {
    fs::create_directories((folder.path() / relative).parent_path());
    std::ofstream(folder.path() / relative, std::ios::binary) << oldContent;
  }

  testing::TemporaryFolder folder;  // the client folder
};

TEST_F(ObjectDownload, FetchesIntoNewFoldersAndReplacesTheOldFile) {
  ManifestFile file = publish("Data/Local/Eng/text.bmd", "new bytes");
  auto done = fetch(file);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(testing::readFile(folder.path() / "Data/Local/Eng/text.bmd"), "new bytes");

  writeOld("Main.exe");
  ManifestFile exe = publish("Main.exe", "the new client");
  ASSERT_TRUE(fetch(exe));
  EXPECT_EQ(testing::readFile(folder.path() / "Main.exe"), "the new client");
  EXPECT_TRUE(leftovers(folder.path()).empty());
  EXPECT_TRUE(leftovers(folder.path() / "Data/Local/Eng").empty());
}

TEST_F(ObjectDownload, EmptyObjectIsStillRequested) {
  ManifestFile file = publish("empty.txt", "");
  ASSERT_TRUE(fetch(file));
  EXPECT_EQ(mirror->requestCount(objectPath(file)), 1u);
  EXPECT_TRUE(fs::exists(folder.path() / "empty.txt"));
  EXPECT_EQ(fs::file_size(folder.path() / "empty.txt"), 0u);
}

TEST_F(ObjectDownload, WrongBodiesLeaveTheTargetUntouched) {
  const std::string content = "exactly this content";
  struct Case {
    const char* what;
    MirrorRule rule;
    std::string error;  // empty: the platform's read error, whatever its text
    bool keepsWhatArrived = false;  // its temporary file stays for a later run to continue
  };
  std::string longer = content + "!";
  std::string changed = content;
  changed[3] ^= 1;
  const Case cases[] = {
      {"one byte too many", MirrorRule{.body = longer}, "Файл data/file.bin повреждён при загрузке"},
      {"one byte changed", MirrorRule{.body = changed}, "Файл data/file.bin повреждён при загрузке"},
      {"ends early without a length", MirrorRule{.declareLength = false, .cutAfter = 5},
       "Файл data/file.bin повреждён при загрузке"},
      {"breaks off before the declared length", MirrorRule{.cutAfter = 5}, "", true},
      {"not found", MirrorRule{.status = 404}, "Сервер обновлений ответил 404"},
  };
  ManifestFile file = publish("data/file.bin", content);
  for (const auto& c : cases) {
    writeOld("data/file.bin");
    mirror->setRule(objectPath(file), c.rule);
    auto done = fetch(file);
    ASSERT_FALSE(done) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(done.error().message.find("повреждён"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(done.error().message, c.error) << c.what;
    }
    EXPECT_EQ(testing::readFile(folder.path() / "data/file.bin"), oldContent) << c.what;
    auto left = leftovers(folder.path() / "data");
    ASSERT_EQ(left.size(), c.keepsWhatArrived ? 1u : 0u) << c.what;
    if (c.keepsWhatArrived) {
      EXPECT_TRUE(left[0].starts_with(".halvek-" + file.Hash.text().substr(0, 16) + "-")) << left[0];
      EXPECT_EQ(testing::readFile(folder.path() / "data" / left[0]), content.substr(0, 5));
      fs::remove(folder.path() / "data" / left[0]);
    }
  }
}

TEST_F(ObjectDownload, AFolderAtTheTargetFailsTheRename) {
  ManifestFile file = publish("Data", "a file where a folder stands");
  fs::create_directories(folder.path() / "Data" / "inside");
  auto done = fetch(file);
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().message.empty());
  EXPECT_TRUE(fs::is_directory(folder.path() / "Data" / "inside"));
  EXPECT_TRUE(leftovers(folder.path()).empty());
}

#ifndef _WIN32
TEST_F(ObjectDownload, ExecutableFlagGivesMode0700) {
  ManifestFile plain = publish("plain.bin", "plain");
  ManifestFile exec = publish("made/run.bin", "run");
  exec.Exec = true;
  ASSERT_TRUE(fetch(plain));
  ASSERT_TRUE(fetch(exec));
  auto mode = [&](const char* name) { return fs::status(folder.path() / name).permissions() & fs::perms::all; };
  EXPECT_EQ(mode("plain.bin"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode("made/run.bin"), fs::perms::owner_all);
  EXPECT_EQ(mode("made"), fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace halvek::sync
