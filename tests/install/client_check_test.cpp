// When the client on disk may start, and the command that starts it.
#include "install/client_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/digest.h"
#include "base/paths.h"
#include "install/game_launch.h"
#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/pe_writing.h"
#include "support/publishing.h"

namespace halvek::install {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Builds a small client tree in a temporary folder, damages it in different ways and compares the
// refusal text or launch command that comes back. The fixture writes the tree and, beside it, the
// digest that approves Main.exe; errorOf turns the answer of localClient into one string, with
// ready for success. A test that swaps the executable approves the new bytes too, so that the
// digest is not what gets refused. Image checks, gameCommand and exit status texts run without the
// fixture.
constexpr const char* gameServer = "10.1.2.3";
constexpr const char* notApproved = "Клиент не подтверждён или изменён. Запуск отменён.";

class LocalClient : public ::testing::Test {
 public:
  // Only writes files and removes none: called again over a changed tree, it restores these files
  // and the approval but leaves extra ones in place.
  void SetUp() override {
    writeFile(client(), "Main.exe", readFile(testing::fakeClientPath()));
    writeFile(client(), "Data/Local/Eng/text.bmd", "t");
    writeFile(client(), "Data/World1/terrain.att", "w");
    writeFile(client(), "fonts/Two Words.ttf", "f");
    approve(*platform::sum((client() / "Main.exe").string()));
  }
  fs::path client() const { return root.path() / "QarnMain"; }
  void approve(const std::string& text) { writeFile(root.path(), "approved.sha256", text); }
  std::string errorOf() {
    auto command = localClient(root.path().string(), gameServer);
    return command ? "ready" : command.error().message;
  }
  // Approves the new content as well, so that a refusal is about the image itself and not about a
  // digest that no longer matches.
  void useAsExecutable(const std::string& content) {
    writeFile(client(), "Main.exe", content);
    approve(base::sha256Text(content));
  }

  testing::TemporaryFolder root;
};

TEST_F(LocalClient, ReadyClientGivesTheLaunchCommand) {
  approve(*platform::sum((client() / "Main.exe").string()) + "\r\n");  // white space around is fine
  auto command = localClient(root.path().string(), gameServer);
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(command->program, base::joinPath(client().string(), "Main.exe"));
  EXPECT_EQ(command->arguments, (std::vector<std::string>{"connect", "/u10.1.2.3", "/p44406"}));
  EXPECT_EQ(command->workingFolder, client().string());
}

TEST_F(LocalClient, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(LocalClient&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"approval in upper case",
       [](LocalClient& t) {
         // The stored digest is compared with case: the same hex digits in capitals are refused,
         // while the white space around them in the test above is not.
         std::string digest = *platform::sum((t.client() / "Main.exe").string());
         for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         t.approve(digest);
       },
       notApproved},
      {"no approval", [](LocalClient& t) { fs::remove(t.root.path() / "approved.sha256"); }, notApproved},
      {"executable changed by one byte",
       [](LocalClient& t) {
         std::string exe = readFile(t.client() / "Main.exe");
         exe.back() ^= 1;
         writeFile(t.client(), "Main.exe", exe);
       },
       notApproved},
      {"unapproved and without data: the approval is checked first",
       [](LocalClient& t) {
         fs::remove_all(t.client() / "Data");
         t.approve("0000");
       },
       notApproved},
      {"32-bit image", [](LocalClient& t) { t.useAsExecutable(readFile(testing::fixturePath("pe32.exe"))); },
       "Требуется Windows x64"},
      {"text file", [](LocalClient& t) { t.useAsExecutable("just some text\n"); }, "Некорректный файл клиента"},
      {"only capital .BMD",
       [](LocalClient& t) {
         // Removed before the capital name is written: on a file system that ignores case, writing
         // TEXT.BMD would reopen text.bmd and keep its old name, so the pattern would still match.
         fs::remove(t.client() / "Data/Local/Eng/text.bmd");
         writeFile(t.client(), "Data/Local/Eng/TEXT.BMD", "t");
       },
       "Не хватает игровых данных: Data/Local/Eng/*.bmd"},
      {"no World1", [](LocalClient& t) { fs::remove_all(t.client() / "Data/World1"); },
       "Не хватает игровых данных: Data/World1/*"},
      {"no fonts",
       [](LocalClient& t) {
         fs::remove(t.client() / "fonts/Two Words.ttf");
         writeFile(t.client(), "fonts/readme.txt", "r");
       },
       "Не хватает игровых данных: fonts/*.ttf"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.change(*this);
    EXPECT_EQ(errorOf(), c.error) << c.what;
    // Without this, leftovers such as TEXT.BMD or readme.txt would stay for the following cases,
    // because SetUp deletes nothing.
    fs::remove_all(client());
  }
  // The approval lies outside the client folder and survives its removal, so here a valid approval
  // meets no client at all and the missing kit is named.
  EXPECT_EQ(errorOf(), "Нужен комплект QarnMain для Windows с Data и fonts в " + client().string());
}

TEST_F(LocalClient, AnEmptySubfolderCountsAsWorldData) {
  fs::remove_all(client() / "Data/World1");
  fs::create_directories(client() / "Data/World1/empty");
  EXPECT_EQ(errorOf(), "ready");
}

// The file is read through blocks: fields of the headers, of the section
// table and of the string table far after it, across block boundaries.
TEST(CheckArch, ImagesReadFromTheFile) {
  const std::string longName = std::string(31'999, 'a') + '\0';
  std::string cut = testing::peImage({"/0"}, std::string(100, 'a') + '\0');
  cut.resize(cut.size() - 10);
  struct Case {
    const char* what;
    std::string image;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"the fake client", readFile(testing::fakeClientPath()), ""},
      {"a 32-bit image", readFile(testing::fixturePath("pe32.exe")), "Требуется Windows x64"},
      {"800 sections naming one long string", testing::peImage(std::vector<std::string>(800, "/0"), longName), ""},
      {"800 sections naming 800 offsets of it",
       [&] {
         std::vector<std::string> names;
         for (int i = 0; i < 800; ++i) names.push_back("/" + std::to_string(i * 40));
         // Offsets step by 40 through a string of 32,000 bytes: the last is 799 * 40 = 31,960,
         // which still leaves 39 letters and the closing zero inside the table.
         return testing::peImage(names, longName);
       }(),
       ""},
      {"a string table cut short", cut, "Некорректный файл клиента"},
      {"a name that does not end", testing::peImage({"/0"}, std::string(100, 'a')), "Некорректный файл клиента"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder folder;
    writeFile(folder.path(), "Main.exe", c.image);
    auto checked = checkArch((folder.path() / "Main.exe").string());
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

TEST(GameCommand, NameAndFoldersBesideTheExecutable) {
  testing::TemporaryFolder folder;
  writeFile(folder.path(), "Data/a", "a");
  writeFile(folder.path(), "fonts/b", "b");
  for (const char* name : {"Main.exe", "main.EXE", "MAIN.exe"}) {
    // The file itself is not written in this test, so the command is given without the executable
    // existing; its name is matched without regard to case and keeps its spelling.
    auto command = gameCommand((folder.path() / name).string(), "192.0.2.7");
    ASSERT_TRUE(command) << name;
    EXPECT_EQ(command->program, (folder.path() / name).string());
    EXPECT_EQ(command->arguments, (std::vector<std::string>{"connect", "/u192.0.2.7", "/p44406"}));
    EXPECT_TRUE(command->workingFolder.empty());
  }
  for (const char* name : {"Main.exe.bak", "Game.exe", "Main"}) {
    auto command = gameCommand((folder.path() / name).string(), gameServer);
    ASSERT_FALSE(command) << name;
    EXPECT_EQ(command.error().message, "Несовместимый клиент. Требуется QarnMain для Windows");
  }
  fs::remove(folder.path() / "fonts/b");
  EXPECT_EQ(gameCommand((folder.path() / "Main.exe").string(), gameServer).error().message,
            "Неполный клиент: отсутствует содержимое fonts");
  // fonts is still there but empty, which already counted as missing content, so the text shows
  // that Data is looked at first.
  fs::remove_all(folder.path() / "Data");
  EXPECT_EQ(gameCommand((folder.path() / "Main.exe").string(), gameServer).error().message,
            "Неполный клиент: отсутствует содержимое Data");
}

// Up to 65535 the number is decimal, from 65536 on lower-case hexadecimal with 0x: 65536 gives
// 0x10000. Large codes such as 0xC0000005 stay unsigned.
TEST(ExitStatusText, DecimalThenHexadecimal) {
  EXPECT_EQ(exitStatusText(1), "exit status 1");
  EXPECT_EQ(exitStatusText(65535), "exit status 65535");
  EXPECT_EQ(exitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(exitStatusText(0xC0000005), "exit status 0xc0000005");
}

}  // namespace
}  // namespace halvek::install
