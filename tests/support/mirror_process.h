// The test mirror as a child process, in both builds: the native
// halvek-test-mirror program, started natively or, in the Windows build, from
// inside wine (which starts a Linux program directly). Its server certificate
// chains to the test CA, which the native test kit trusts through
// HALVEK_CA_FILE (testCaCertificate()) and the Windows build through the wine
// prefix's machine root store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/mirror_rule.h"

namespace halvek::testing {

// Path of the native mirror program; under wine, reached through drive Z:.
std::string testMirrorPath();

class MirrorProcess {
 public:
  // Starts the program on a fresh folder of its own and waits until it
  // listens. Throws std::runtime_error when it does not come up; in the
  // Windows build the program is the native one that build makes beside it.
  explicit MirrorProcess(MirrorRules rules = {});
  ~MirrorProcess();  // stops the program and removes its folder
  MirrorProcess(const MirrorProcess&) = delete;
  MirrorProcess& operator=(const MirrorProcess&) = delete;

  std::uint16_t port() const;
  // The served folder, as a path of this build (Z:\… under wine): URL path
  // "/a/b" is the file root()/a/b, so root()/client and root()/updates hold
  // the mirror's two folders.
  const std::filesystem::path& root() const;
  std::string url(std::string_view path) const;  // "https://127.0.0.1:PORT" + path
  std::string base() const;                      // url("/client/")
  std::string updatesBase() const;               // url("/updates/")

  // In force for every request that arrives after the call returns.
  void setRule(const std::string& path, MirrorRule rule);
  void clearRule(std::string_view path);
  void setRules(MirrorRules rules);

  // Requests that have been answered or are being answered, in order of
  // arrival; by path, the query ignored.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  std::size_t requestCount(std::string_view path) const;

  struct Running;

 private:
  std::unique_ptr<Running> running_;
};

}  // namespace halvek::testing
