// A pipe planted as the client or its approval fails the client check at once
// instead of blocking it (and the launch with it). Run in a child under a
// deadline, so a check that would block fails the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/digest.h"
#include "install/client_check.h"
#include "support/launcher_process.h"
#include "support/publishing.h"
#include "support/within_deadline.h"

namespace halvek::install {
namespace {

namespace fs = std::filesystem;

TEST(ClientCheckPipes, APipeAsTheClientOrItsApprovalIsNotApproved) {
  for (const std::string pipe : {"QarnMain/Main.exe", "approved.sha256"}) {
    SCOPED_TRACE(pipe);
    testing::TemporaryFolder root;
    testing::writeFile(root.path(), "QarnMain/Main.exe", "client executable");
    testing::writeFile(root.path(), "approved.sha256", base::sha256Text("client executable"));
    fs::remove(root.path() / pipe);
    ASSERT_EQ(::mkfifo((root.path() / pipe).c_str(), 0600), 0);

    auto report = testing::reportWithin(std::chrono::minutes(5), [&] {
      auto command = localClient(root.path().string(), "10.1.2.3");
      return command ? std::string("ready") : command.error().message;
    });
    ASSERT_TRUE(report) << "the check did not end";
    EXPECT_EQ(*report, "Клиент не подтверждён или изменён. Запуск отменён.");
  }
}

}  // namespace
}  // namespace halvek::install
