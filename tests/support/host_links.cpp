#include "support/host_links.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/process.h"
#endif

namespace halvek::testing {

namespace fs = std::filesystem;

void makeHardLink(const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); }

#ifndef _WIN32

void makeHostSymlink(const fs::path& target, const fs::path& link) {
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, link);
  } else {
    fs::create_symlink(target, link);
  }
}

#else

namespace {

// Wine's own export: the unix path of a Windows one.
std::string unixPath(const fs::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto convert = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) throw std::runtime_error("not under wine: no unix links to make");
  char* name = convert(fs::absolute(path).wstring().c_str());
  if (name == nullptr) throw std::runtime_error("no unix path for " + path.string());
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

}  // namespace

// Windows' own call makes nothing under wine; the host's ln does. Wine starts
// it without a handle to wait on, so the link is awaited until it shows.
void makeHostSymlink(const fs::path& target, const fs::path& link) {
  auto started = platform::Process::start({.program = "Z:/bin/ln",
                                           .arguments = {"-s", unixPath(target), unixPath(link.parent_path()) + "/" +
                                                                                    link.filename().string()}});
  if (!started) throw std::runtime_error("ln: " + started.error().message);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ignored;
  while (!fs::exists(link, ignored)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("ln made no " + link.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#endif

}  // namespace halvek::testing
