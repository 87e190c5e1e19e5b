// Reading a published mirror folder, and a release channel folder, as the
// launcher reads them, before any player does: every fault that would make a
// launcher refuse, fail or fetch damaged content.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/manifest.h"

namespace halvek::publish {

// Below the mirror root: what the mirror serves as each base "…/client/".
inline constexpr std::string_view clientFolderOnMirror = "client";

struct CheckOptions {
  std::string mirror;        // the root: "client/" and, when a feed is published, "updates/"
  std::string manifestName;  // below "client/"
  std::string channel;       // a release channel folder; empty: none checked
  std::string releaseKey;    // the channel's public key as hex, as the build setting writes it
  // How often a long run reports how far it got; the first report comes after
  // one interval, so a short run prints none.
  std::chrono::milliseconds progressEvery{2000};
};

struct CheckReport {
  std::vector<std::string> checked;  // one line per part that was read
  std::vector<std::string> faults;
};

using ProgressLine = std::function<void(std::string_view line)>;

CheckReport checkMirror(const CheckOptions& options, const ProgressLine& progress);

// A manifest file read under the launcher's own decoding and rules; when it
// refuses the file, the error says why as far as the file shows it.
Result<sync::Manifest> readManifest(const std::string& path);

}  // namespace halvek::publish
