// The test kit in its user-interface mode, as a child process: run from a
// folder of its own with a fake browser in place of Edge, so that no real
// browser ever starts, and reached over real TCP at the address it prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"
#include "platform/process.h"
#include "support/launcher_process.h"
#include "support/publishing.h"  // the client files the launcher's actions look for

namespace halvek::testing {

struct UiStart {
  // HALVEK_* settings and any other variables the launcher (and the game
  // client it starts) should see; HALVEK_* variables not named are unset.
  std::map<std::string, std::string> environment;
  std::vector<std::string> unset;  // variables the launcher must not see
  std::vector<std::string> arguments;
  // Run a copy from a folder "QARN Halvek", which needs no relocation; else
  // from a plain folder.
  bool inInstallFolder = true;
  // Put an identical copy beside the install folder, as a download the
  // launcher was relocated from, and name it with "--moved=" before the arguments.
  bool movedFromOriginal = false;
  // The fake window stays open until closeWindow(); the fake game client runs
  // until endGame().
  bool holdWindow = false;
  bool holdGame = false;
  // Wait for the printed address before the constructor returns.
  bool waitForAddress = true;
  // A program (and its first arguments) that runs the copy in its own place,
  // by exec, as the full-disk tests' file-size limit does.
  std::vector<std::string> wrapper;
};

class UiLauncher {
 public:
  explicit UiLauncher(UiStart start = {});
  ~UiLauncher();  // ends the launcher if it still runs
  UiLauncher(const UiLauncher&) = delete;
  UiLauncher& operator=(const UiLauncher&) = delete;

  // The line printed on standard output, without its line break.
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  const std::string& prefix() const { return prefix_; }  // "/", 48 hex digits, "/"
  std::string host() const;                              // "127.0.0.1:PORT"
  std::string origin() const;                            // "http://127.0.0.1:PORT"

  // Where the copy runs from: the game root in personal mode.
  const std::filesystem::path& folder() const { return folder_; }
  std::string folderText() const { return folder_.string(); }
  const std::filesystem::path& program() const { return program_; }
  // The copy named by "--moved=", when asked for.
  std::filesystem::path movedOriginal() const;
  // A folder beside it for the test's own files.
  std::filesystem::path scratch() const { return root_.path() / "scratch"; }

  // As the page sends them: POST with the launcher's Origin and the marker.
  HttpReply action(const std::string& route, std::chrono::milliseconds limit = replyLimit) const;
  // A GET below the prefix with the right Host and nothing else.
  HttpReply get(const std::string& route) const;
  HttpReply call(const HttpCall& call) const { return httpCall(port_, call); }

  // From the start of the process to the moment its address was read.
  std::chrono::nanoseconds startToAddress() const { return addressAt_ - startedAt_; }

  // Ends the launcher at once (SIGKILL, TerminateProcess) and waits for that.
  void kill();
  // The exit status once the launcher has ended within the limit.
  std::optional<std::uint32_t> waitForEnd(std::chrono::milliseconds limit);
  std::string standardOutput() const;
  std::string standardError() const;
  // Lets a held fake window end; windowGone() once it is about to.
  void closeWindow() const;
  bool windowGone() const;
  void endGame() const;
  // The fake browser's record of its arguments; empty until it has run.
  std::string browserRecord() const;
  // The fake game client's record of its arguments and working folder.
  std::string clientRecord() const;

 private:
  void awaitAddress();

  TemporaryFolder root_;
  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::optional<platform::Process> process_;
  std::chrono::steady_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point addressAt_;
  bool ended_ = false;
  std::string address_;
  std::string prefix_;
  std::uint16_t port_ = 0;
};

// The progress answer expected for plain texts, which need no escapes beyond
// the backslash and the quotation mark.
std::string progressRecord(const std::string& dir, int percent, const std::string& text);

}  // namespace halvek::testing
