// A stand-in for the window's browser and for the default-browser hand-over
// program, built for the system under test. It writes its arguments, one
// "arg=" line each, to the file named by HALVEK_FAKE_BROWSER_RECORD, followed,
// for each file URL among them (alone or after "--app="), by a "page=" line
// with the address the page there forwards to ("page=" alone when there is
// none), as a browser would go on to it. Then it waits
// HALVEK_FAKE_BROWSER_SLEEP_MS milliseconds, and until the file named by
// HALVEK_FAKE_BROWSER_HOLD exists (10 minutes at most, so that a test that
// never lets it go leaves nothing behind), then writes that file's name with
// ".gone" added as its last act, and ends with the status in
// HALVEK_FAKE_BROWSER_EXIT (0 when unset). Natively it writes its process id
// to HALVEK_FAKE_BROWSER_PID_FILE first, when that is set.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/browser_record.h"

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Written aside and renamed, so that a reader never sees half a file.
void writeAtOnce(const char* path, const std::string& content) {
  const std::filesystem::path target(path);
  std::filesystem::path partial = target;
  partial += ".part";
  std::ofstream(partial, std::ios::binary) << content;
  std::error_code ignored;
  std::filesystem::rename(partial, target, ignored);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  if (const char* pidFile = std::getenv("HALVEK_FAKE_BROWSER_PID_FILE"); pidFile && *pidFile) {
    writeAtOnce(pidFile, std::to_string(::getpid()));
  }
#endif
  if (const char* record = std::getenv("HALVEK_FAKE_BROWSER_RECORD"); record && *record) {
    std::string arguments, pages;
    for (int i = 1; i < argc; ++i) {
      std::string_view argument = argv[i];
      arguments += "arg=" + std::string(argument) + "\n";
      if (argument.starts_with("--app=")) argument.remove_prefix(6);
      if (auto path = halvek::testing::fileUrlPath(argument)) {
        pages += "page=" + halvek::testing::forwardedAddress(readWhole(*path)).value_or("") + "\n";
      }
    }
    writeAtOnce(record, arguments + pages);
  }
  if (const char* sleep = std::getenv("HALVEK_FAKE_BROWSER_SLEEP_MS"); sleep && *sleep) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(sleep, nullptr, 10)));
  }
  if (const char* hold = std::getenv("HALVEK_FAKE_BROWSER_HOLD"); hold && *hold) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::error_code ignored;
    while (!std::filesystem::exists(hold, ignored) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writeAtOnce((std::string(hold) + ".gone").c_str(), "");
  }
  const char* status = std::getenv("HALVEK_FAKE_BROWSER_EXIT");
  return (status && *status) ? std::atoi(status) : 0;
}
