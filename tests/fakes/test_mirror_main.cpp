// The test mirror as a program of its own: for the Windows tests (which start
// it from inside wine, where the server itself cannot be built), the demo and
// the benchmarks.
//
//   halvek-test-mirror --root DIR [--port N] [--port-file FILE] [--rules FILE.json]
//                      [--log FILE] [--lease FILE] [--delay MS]
//
// --delay plays a link's delay: every byte held MS milliseconds each way.
//
// Prints "port N" as its first line (and writes it to the port file, in one
// rename, so a reader never sees half of it), then serves until it is killed.
// With --lease it also ends by itself once the lease file is removed or has not
// changed for a while: a test that dies cannot leave a mirror running for ever.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/https_mirror.h"

namespace {

namespace fs = std::filesystem;
using halvek::testing::HttpsMirror;
using halvek::testing::HttpsMirrorOptions;

constexpr auto leasePoll = std::chrono::milliseconds(100);
constexpr auto leaseLimit = std::chrono::seconds(20);

int usage() {
  std::fprintf(stderr,
               "usage: halvek-test-mirror --root DIR [--port N] [--port-file FILE] "
               "[--rules FILE.json] [--log FILE] [--lease FILE] [--delay MS]\n");
  return 2;
}

void writeAtomically(const fs::path& file, const std::string& text) {
  fs::path temporary = file;
  temporary += ".new";
  { std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text; }
  std::error_code ignored;
  fs::rename(temporary, file, ignored);
}

std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Returns when the owner has let the lease go: removed, or not renewed in time.
void holdLease(const fs::path& lease) {
  auto seen = readText(lease);
  auto renewed = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(leasePoll);
    auto now_text = readText(lease);
    if (!now_text) return;
    auto now = std::chrono::steady_clock::now();
    if (now_text != seen) {
      seen = std::move(now_text);
      renewed = now;
    } else if (now - renewed > leaseLimit) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) return usage();
    arguments[name.substr(2)] = argv[i + 1];
  }
  for (const auto& [name, value] : arguments) {
    if (name != "root" && name != "port" && name != "port-file" && name != "rules" && name != "log" &&
        name != "lease" && name != "delay") {
      return usage();
    }
  }
  if (!arguments.contains("root")) return usage();

  HttpsMirrorOptions options;
  if (auto it = arguments.find("port"); it != arguments.end()) {
    const std::string& text = it->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.port);
    if (error != std::errc() || end != text.data() + text.size()) return usage();
  }
  if (auto it = arguments.find("delay"); it != arguments.end()) {
    const std::string& text = it->second;
    unsigned milliseconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (error != std::errc() || end != text.data() + text.size()) return usage();
    options.linkDelay = std::chrono::milliseconds(milliseconds);
  }
  if (arguments.contains("rules")) options.rulesFile = arguments["rules"];
  if (arguments.contains("log")) options.requestLog = arguments["log"];
  std::optional<fs::path> portFile;
  if (arguments.contains("port-file")) portFile = arguments["port-file"];

  std::optional<HttpsMirror> mirror;
  try {
    mirror.emplace(arguments["root"], options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "halvek-test-mirror: %s\n", e.what());
    if (portFile) writeAtomically(*portFile, std::string("error: ") + e.what() + "\n");
    return 2;
  }

  std::string announcement = "port " + std::to_string(mirror->port()) + "\n";
  std::fputs(announcement.c_str(), stdout);
  std::fflush(stdout);
  if (portFile) writeAtomically(*portFile, announcement);

  if (arguments.contains("lease")) {
    holdLease(arguments["lease"]);
  } else {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  mirror.reset();
  // The port file going is the owner's sign that the mirror has stopped.
  if (portFile) {
    std::error_code ignored;
    fs::remove(*portFile, ignored);
  }
  return 0;
}
