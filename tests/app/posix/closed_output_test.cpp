// A reader that went away must not kill the launcher: with standard output a
// pipe whose reading end is closed, a mode still runs to its end and gives the
// status its sequence gives, and says on standard error what it could not
// print (a status 1 alone tells the caller nothing).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/launcher_process.h"

namespace halvek {
namespace {

TEST(ClosedStandardOutput, DiagnoseEndsWithItsOwnStatusAndItsLineOnStandardError) {
  testing::TemporaryFolder folder;
  const std::string errors = (folder.path() / "stderr").string();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);  // nobody will read what the launcher prints
  const std::string kit = testing::testkitPath();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorFile < 0) ::_exit(126);
    ::dup2(errorFile, STDERR_FILENO);
    // Nothing listens there: the probe fails and prints its one line.
    ::setenv("HALVEK_GAME_SERVER", "127.0.0.9", 1);
    ::execl(kit.c_str(), kit.c_str(), "--diagnose", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testing::readFile(errors), "Нет соединения с HALVEK\n");
}

}  // namespace
}  // namespace halvek
