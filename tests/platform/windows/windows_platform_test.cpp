// What only the Windows build has: command-line quoting, the lazily bound shell
// procedures, and GUI-subsystem output through redirected handles.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/shell_procedures.h"
#include "support/await_event.h"
#include "support/launcher_process.h"

namespace halvek::platform::windows {
namespace {

TEST(QuoteArgument, FollowsTheUsualConvention) {
  // Only empty text, blanks, tabs or quotes call for surrounding quotes. Backslashes are doubled
  // only where a quote follows: the last one in "C:\dir with space\" would otherwise escape the
  // closing quote, and the single backslash before the quote in a\"b becomes three, two for itself
  // and one for the quote.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"C:\\QARN Halvek\\Main.exe", L"\"C:\\QARN Halvek\\Main.exe\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
      {L"back\\\\slashes", L"back\\\\slashes"},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
  };
  for (const auto& [given, quoted] : cases) EXPECT_EQ(quoteArgument(given), quoted);
}

TEST(Process, ArgumentsAndFolderReachTheChildUnchanged) {
  halvek::testing::TemporaryFolder folder;
  auto work = folder.path() / "QARN Halvek";
  std::filesystem::create_directory(work);
  auto record = folder.path() / "record.txt";
  ::SetEnvironmentVariableW(L"HALVEK_FAKE_CLIENT_RECORD", record.wstring().c_str());
  ::SetEnvironmentVariableW(L"HALVEK_FAKE_CLIENT_EXIT", L"70000");
  // Each of the later arguments would be damaged by careless joining: one would split at its
  // space, one has a quote inside, one could swallow its closing quote, and the empty one could
  // vanish.
  const std::vector<std::string> args{"connect", "/u127.0.0.1", "with space", "quote\"d", "trail\\", ""};
  // The child takes its environment from this process at the start, so the variables can be
  // cleared straight afterwards. That happens before the first ASSERT, whose early return would
  // otherwise leave them set for children of later tests.
  auto process = Process::start({.program = halvek::testing::fakeClientPath(),
                                 .arguments = args,
                                 .workingFolder = work.string()});
  ::SetEnvironmentVariableW(L"HALVEK_FAKE_CLIENT_RECORD", nullptr);
  ::SetEnvironmentVariableW(L"HALVEK_FAKE_CLIENT_EXIT", nullptr);
  ASSERT_TRUE(process) << process.error().message;
  auto status = process->waitFor(halvek::testing::eventLimit);
  // A child still running at the limit is ended before the ASSERT returns from the test, so none
  // is left behind.
  if (!status) process->terminate();
  ASSERT_TRUE(status) << "the fake client never ended";
  // 70000 does not fit in 16 bits: a status cut to that width would read 4464.
  EXPECT_EQ(*status, 70000u);
  std::string expected;
  // The record is compared whole, so a lost, split or reordered argument shows up; the empty one
  // still owes a bare "arg=" line.
  for (const auto& a : args) expected += "arg=" + a + "\n";
  expected += "cwd=" + work.string() + "\n";
  EXPECT_EQ(halvek::testing::readFile(record), expected);
}

// A child the tests or the launcher end (the window's process, a launcher
// under test) must not look as if it had ended itself with the launcher's 1.
TEST(Process, ATerminatedChildReportsTheTerminatedStatus) {
  ::SetEnvironmentVariableW(L"HALVEK_FAKE_CLIENT_SLEEP_MS", L"600000");
  auto process = Process::start({.program = halvek::testing::fakeClientPath()});
  ::SetEnvironmentVariableW(L"HALVEK_FAKE_CLIENT_SLEEP_MS", nullptr);
  ASSERT_TRUE(process) << process.error().message;
  process->terminate();
  auto status = process->waitFor(halvek::testing::eventLimit);
  ASSERT_TRUE(status) << "the terminated child never ended";
  EXPECT_EQ(*status, terminatedStatus);
  // Needed besides the check above, which would still pass if terminatedStatus itself were 1.
  EXPECT_NE(*status, 1u);
}

TEST(ShellProcedures, BoundOnceAndUsable) {
  const ShellProcedures& first = shellProcedures();
  const ShellProcedures& second = shellProcedures();
  EXPECT_EQ(&first, &second);
  ASSERT_NE(first.coInitializeEx, nullptr);
  // S_FALSE, for a thread already initialised, also counts as success, and each success must be
  // balanced by coUninitialize.
  HRESULT hr = first.coInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_TRUE(SUCCEEDED(hr));
  PWSTR desktop = nullptr;
  EXPECT_TRUE(SUCCEEDED(first.shGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &desktop)));
  EXPECT_NE(desktop, nullptr);
  // The shell allocates the path and the caller must free it with this function, which accepts
  // null.
  first.coTaskMemFree(desktop);
  first.coUninitialize();
}

}  // namespace
}  // namespace halvek::platform::windows
