// Reading a published mirror folder, and a release channel folder, as the
// launcher reads them, before any player does: every fault that would make a
// launcher refuse, fail or fetch damaged content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "common/manifest_reading.h"
#include "common/mirror_names.h"
#include "common/progress.h"

namespace halvek::publish {

struct CheckOptions {
  std::string mirror;        // the root: "client/" and, when a feed is published, "updates/"; empty: none
  std::string manifestName;  // below "client/"
  std::string channel;       // a release channel folder; empty: none checked
  std::string releaseKey;    // the channel's public key as hex, as the build setting writes it
  ProgressOutput progress;   // where a long run reports how far it got
};

struct CheckReport {
  std::vector<std::string> checked;  // one line per part that was read
  std::vector<std::string> faults;
  // Worth knowing, but no fault: what the launcher never asks for.
  std::vector<std::string> notes;
};

CheckReport checkMirror(const CheckOptions& options);

}  // namespace halvek::publish
