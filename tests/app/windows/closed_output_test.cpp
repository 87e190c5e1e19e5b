// The Windows twin of the POSIX test: with standard output a pipe whose
// reading end is closed, --diagnose still ends with its own status and says
// on standard error the line it could not print.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"
#include "support/await_event.h"
#include "support/launcher_process.h"

namespace halvek {
namespace {

// Starts the test kit with hand-made standard handles, waits for it to end, then reads its exit
// status and the file that took its standard error. Handle closes what it holds when the scope
// ends, including when a failed ASSERT returns early. A handle closed sooner is first exchanged
// for null, so that the destructor does not close it twice.
struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
  }
};

TEST(ClosedStandardOutput, DiagnoseEndsWithItsOwnStatusAndItsLineOnStandardError) {
  testing::TemporaryFolder folder;
  const std::wstring errors = (folder.path() / "stderr").wstring();
  // The child can use the pipe and the file only if their handles are inheritable and
  // CreateProcessW is told to inherit, so both places say TRUE.
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
  Handle reader, writer, errorFile;
  ASSERT_TRUE(::CreatePipe(&reader.value, &writer.value, &inheritable, 0));
  ::CloseHandle(std::exchange(reader.value, nullptr));  // nobody will read what the launcher prints
  errorFile.value = ::CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(errorFile.value, INVALID_HANDLE_VALUE);

  const std::map<std::string, std::optional<std::string>> nothingListens{{"HALVEK_GAME_SERVER", "127.0.0.9"}};
  // CreateProcessW gets no environment block below, so the child takes this process's variables;
  // the scope has to be alive at that call.
  const testing::EnvironmentScope unreachable(nothingListens);
  const std::wstring program = platform::windows::widen(testing::testkitPath());
  // Not const, because CreateProcessW may write into the command line buffer.
  std::wstring line = platform::windows::commandLine(program, {L"--diagnose"});
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW), .dwFlags = STARTF_USESTDHANDLES};
  startup.hStdInput = nullptr;
  startup.hStdOutput = writer.value;
  startup.hStdError = errorFile.value;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &info));
  Handle process{info.hProcess}, thread{info.hThread};
  ::CloseHandle(std::exchange(errorFile.value, nullptr));
  // A timeout stops the test here, before a still running process could be asked for its exit
  // status.
  ASSERT_EQ(::WaitForSingleObject(process.value, static_cast<DWORD>(std::chrono::milliseconds(testing::eventLimit).count())), WAIT_OBJECT_0);
  DWORD status = 0;
  ASSERT_TRUE(::GetExitCodeProcess(process.value, &status));
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(testing::readFile(folder.path() / "stderr"), "Нет соединения с HALVEK\n");
}

}  // namespace
}  // namespace halvek
