// A stand-in for the window's browser and for the default-browser hand-over
// program, built for the system under test. It writes its arguments, one
// "arg=" line each, to the file named by HALVEK_FAKE_BROWSER_RECORD, then waits
// HALVEK_FAKE_BROWSER_SLEEP_MS milliseconds and ends with the status in
// HALVEK_FAKE_BROWSER_EXIT (0 when unset).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("HALVEK_FAKE_BROWSER_RECORD"); record && *record) {
    // Written aside and renamed, so that a reader never sees half a record.
    const std::filesystem::path target(record);
    std::filesystem::path partial = target;
    partial += ".part";
    {
      std::ofstream out(partial, std::ios::binary);
      for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    }
    std::error_code ignored;
    std::filesystem::rename(partial, target, ignored);
  }
  if (const char* sleep = std::getenv("HALVEK_FAKE_BROWSER_SLEEP_MS"); sleep && *sleep) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(sleep, nullptr, 10)));
  }
  const char* status = std::getenv("HALVEK_FAKE_BROWSER_EXIT");
  return (status && *status) ? std::atoi(status) : 0;
}
