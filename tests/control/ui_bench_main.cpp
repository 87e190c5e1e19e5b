// halvek-ui-bench: figures of the native test kit in its user-interface mode,
// each beside a reference measured in the same run (the machines are shared
// and noisy; read the ratios):
//   - start to printed address, against the same executable starting and
//     ending at once (an argument that selects no mode);
//   - resident memory while idle after the page has loaded, against the same
//     executable waiting in --diagnose on a silent connect server;
//   - answer time of a progress poll while a repair runs its eight downloads,
//     against the same polls while the launcher is idle.
// Not a test: it fails nothing. HALVEK_BENCH_RUNS sets the number of starts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "control/ui_launcher.h"
#include "platform/environment.h"
#include "support/fake_connect_server.h"
#include "support/mirror_process.h"
#include "support/publishing.h"

namespace {

namespace fs = std::filesystem;
using namespace halvek;
using namespace halvek::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The process running the given executable file, found through /proc.
std::string processOf(const fs::path& program) {
  const fs::path wanted = fs::canonical(program);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == wanted) return name;
  }
  return {};
}

// VmRSS of a process, in KiB.
long residentKiB(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void startToAddress(int runs) {
  std::vector<double> ui, reference;
  for (int i = 0; i < runs; ++i) {
    UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", ""}}});
    ui.push_back(milliseconds(launcher.startToAddress()));

    const auto start = Clock::now();
    auto process = platform::Process::start({.program = launcher.program().string(), .arguments = {"--none"}});
    if (process) (void)process->wait();
    reference.push_back(milliseconds(Clock::now() - start));
  }
  std::printf("start to printed address: median %.1f ms; start and end of the same executable: %.1f ms; ratio %.2f\n",
              median(ui), median(reference), median(ui) / median(reference));
}

void idleMemory() {
  UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", ""}}});
  for (const char* route : {"", "icon", "art"}) (void)launcher.get(route);
  for (int i = 0; i < 5; ++i) (void)launcher.action(i == 0 ? "ping" : "progress");
  std::this_thread::sleep_for(3s);
  const long ui = residentKiB(processOf(launcher.program()));

  FakeConnectServer silent({.silent = true});
  TemporaryFolder folder;
  const fs::path copy = folder.path() / "halvek-testkit";
  fs::copy_file(launcher.program(), copy);
  platform::setEnvironmentVariable("HALVEK_GAME_SERVER", silent.address());
  auto waiting = platform::Process::start(
      {.program = copy.string(), .arguments = {"--diagnose"}, .workingFolder = folder.path().string()});
  platform::unsetEnvironmentVariable("HALVEK_GAME_SERVER");
  std::this_thread::sleep_for(1500ms);
  const long reference = residentKiB(processOf(copy));
  if (waiting) waiting->terminate();
  std::printf("idle resident memory: %.1f MiB; the same executable waiting in --diagnose: %.1f MiB; ratio %.2f\n",
              ui / 1024.0, reference / 1024.0, static_cast<double>(ui) / static_cast<double>(reference));
}

void pollsDuringDownloads() {
  MirrorProcess mirror;
  {
    TemporaryFolder source;
    writeClientFiles(source.path());
    std::mt19937_64 random(7);
    std::string content(8 << 20, '\0');
    for (int i = 0; i < 48; ++i) {
      for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
        const std::uint64_t word = random();
        std::memcpy(content.data() + at, &word, 8);
      }
      writeFile(source.path(), "Data/World1/part" + std::to_string(i) + ".bin", content);
    }
    publishClient(source.path(), mirror.root() / "client");
  }
  UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", mirror.base()}, {"HALVEK_CA_FILE", testCaCertificate()}}});
  HttpConnection connection(launcher.port());
  const HttpCall poll{.method = "POST",
                      .target = launcher.prefix() + "progress",
                      .headers = {{"Host", launcher.host()}, {"Origin", launcher.origin()}, {"X-Halvek", "h"}}};
  auto timed = [&](std::string* body) {
    const auto start = Clock::now();
    HttpReply reply = connection.exchange(poll);
    if (body) *body = reply.body;
    return milliseconds(Clock::now() - start);
  };

  std::vector<double> idle, busy;
  for (int i = 0; i < 200; ++i) idle.push_back(timed(nullptr));

  const auto started = Clock::now();
  auto repair = std::async(std::launch::async, [&] { return launcher.action("repair", 10min); });
  while (repair.wait_for(10ms) == std::future_status::timeout) {
    std::string body;
    const double took = timed(&body);
    if (body.find("Загрузка") != std::string::npos) busy.push_back(took);
  }
  const double repairSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  const HttpReply answer = repair.get();
  std::printf("progress poll: median %.3f ms while 8 downloads run (%zu polls); idle %.3f ms; ratio %.2f\n",
              median(busy), busy.size(), median(idle), median(busy) / median(idle));
  std::printf("  (repair of 48 x 8 MiB: %.1f s, \"%s\")\n", repairSeconds, answer.body.c_str());
}

}  // namespace

int main() {
  const char* runsText = std::getenv("HALVEK_BENCH_RUNS");
  const int runs = runsText ? std::max(1, std::atoi(runsText)) : 7;
  try {
    startToAddress(runs);
    idleMemory();
    pollsDuringDownloads();
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "halvek-ui-bench: %s\n", problem.what());
    return 1;
  }
  return 0;
}
