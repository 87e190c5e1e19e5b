// The launcher ignores SIGPIPE for itself; the programs it starts (the game
// through wine, the browser) must get the default disposition back.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "support/launcher_process.h"

namespace halvek::platform {
namespace {

TEST(ChildSignals, AChildDoesNotInheritTheIgnoredSigpipe) {
  struct sigaction previous {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

  testing::TemporaryFolder folder;
  const std::string record = (folder.path() / "status").string();
  auto child = Process::start({.program = "sh",
                               .arguments = {"-c", "grep '^SigIgn:' /proc/self/status"},
                               .standardOutputFile = record});
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(child) << child.error().message;
  ASSERT_EQ(child->wait().value_or(255), 0u);

  std::string label, mask;
  std::istringstream(testing::readFile(record)) >> label >> mask;
  ASSERT_EQ(label, "SigIgn:");
  const std::uint64_t ignored = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGPIPE - 1)), 0u) << "SigIgn " << mask;
}

// The same status as the Windows build gives a terminated child.
TEST(ChildSignals, ATerminatedChildReportsTheTerminatedStatus) {
  auto process = Process::start({.program = "sleep", .arguments = {"600"}});
  ASSERT_TRUE(process) << process.error().message;
  process->terminate();
  auto status = process->wait();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, terminatedStatus);
}

}  // namespace
}  // namespace halvek::platform
