// The window mode's start-up as far as the relocation reaches: the relocation
// step, then (in a copy started with "--moved=") the moved-from step. Where the
// window mode would go on to serve its page, this program writes what it was
// started with to the file named by HALVEK_RELOCATION_RECORD and ends with
// status 10. Built twice, as a "new" and an "old" launcher with other bytes.
//
//   halvek-relocation-harness            the start-up of a launcher
//   halvek-relocation-harness --hold=F   stays running until the file F exists
//                                        (having made F.running first)
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/arguments.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "app/time_limits.h"
#include "install/game_folder.h"
#include "install/relocation.h"
#include "platform/environment.h"
#include "platform/files.h"

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace {

using namespace halvek;

constexpr int wentOnStatus = 10;

std::string currentFolder() {
  std::error_code error;
  auto text = std::filesystem::current_path(error).u8string();
  return {text.begin(), text.end()};
}

// Ten minutes only keep a test that never writes F from leaving this behind.
int hold(const std::string& stopFile) {
  if (!platform::writeFileInPlace(stopFile + ".running", "")) return 3;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (auto info = platform::fileInfo(stopFile); info && info->type != platform::FileType::missing) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 4;
}

void writeRecord(const std::vector<std::string>& given) {
  auto record = platform::environmentVariable("HALVEK_RELOCATION_RECORD");
  if (!record || record->empty()) return;
  std::string text = "generation=" HALVEK_HARNESS_GENERATION "\n";
  if (auto self = install::selfPath()) text += "self=" + *self + "\n";
  text += "cwd=" + currentFolder() + "\n";
  for (const auto& argument : given) text += "arg=" + argument + "\n";
  text += "end\n";
  (void)platform::writeFileInPlace(*record, text);
}

int harnessMain(std::vector<std::string> arguments) {
  (void)app::settings();
  const std::vector<std::string> given(arguments.begin() + 1, arguments.end());
  if (given.size() == 1 && given[0].starts_with("--hold=")) return hold(given[0].substr(7));

  auto switches = app::consumeSwitches(arguments);
  // Both steps belong to personal mode's start-up alone, as in the window mode.
  const app::ProcessValues values(app::settings(), switches);
  if (values.personal()) {
    if (switches.movedFrom.empty() && !switches.updatedRun && install::relocate()) return 0;
    if (!switches.movedFrom.empty()) {
      if (auto self = install::selfPath()) {
        // The window mode does not wait for this task; the record does, to tell its outcome.
        std::thread removal([&] { install::removeMovedOriginal(switches.movedFrom, *self, app::timeLimits().removal); });
        removal.join();
      }
    }
  }
  writeRecord(given);
  return wentOnStatus;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(halvek::platform::windows::narrow(argv[i]));
  return harnessMain(std::move(arguments));
}
#else
int main(int argc, char** argv) { return harnessMain(std::vector<std::string>(argv, argv + argc)); }
#endif
