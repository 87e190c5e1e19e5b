/*
 * Tests a release against the launcher's limits and stops at the first rule it breaks, so the
 * message names one fault even when there are several. checkRelease needs just the plan and the
 * file list, while checkArchiveSize is a separate call because its byte count is known only once
 * the archive exists.
 */
#include "release_check.h"

#include <algorithm>

#include "base/case_fold.h"
#include "base/path_rule.h"
#include "platform/device_name.h"

namespace halvek::publish {

Result<void> checkRelease(const std::vector<ClientFile>& files, const ReleasePlan& plan) {
  if (plan.version < 1) return fail("the version must be at least 1");
  if (plan.current && plan.version <= *plan.current) {
    return fail("version " + std::to_string(plan.version) + " is not above the channel's current release " +
                std::to_string(*plan.current) + ": launchers refuse an older release and the same one again");
  }
  if (!base::valid(plan.entry, platform::namesDevice)) {
    return fail("the entry \"" + plan.entry + "\" is not a path the launcher accepts");
  }
  // The ending is compared without regard to case, so "Main.EXE" passes here. The search below is
  // exact: "main.exe" fails when the folder holds "Main.exe", and an empty file list fails there
  // too.
  if (!base::lowerCase(plan.entry).ends_with(".exe")) {
    return fail("the entry \"" + plan.entry + "\" does not end in \".exe\"");
  }
  // The launcher looks for the entry byte for byte among the unpacked files.
  if (!std::ranges::any_of(files, [&](const ClientFile& file) { return file.path == plan.entry; })) {
    return fail("the entry \"" + plan.entry + "\" is not a file of the client folder");
  }
  if (files.size() > archiveEntryLimit) {
    return fail(std::to_string(files.size()) + " files: the launcher unpacks at most " +
                std::to_string(archiveEntryLimit));
  }
  std::uint64_t total = 0;
  for (const auto& file : files) {
    // Exactly 17'179'869'184 bytes still passes. Testing inside the loop means the total is within
    // the limit before each addition.
    total += static_cast<std::uint64_t>(file.size);
    if (total > unpackedLimit) return fail("the client holds more than 16 GiB, which the launcher refuses to unpack");
  }
  return {};
}

Result<void> checkArchiveSize(std::uint64_t size) {
  if (size > archiveLimit) return fail("the archive is larger than 8 GiB, which the launcher refuses to download");
  return {};
}

}  // namespace halvek::publish
