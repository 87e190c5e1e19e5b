// What a mirror serves, as the launcher expects it: the one description that
// the test mirrors, the publishing tool's tests and the sync tests build on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvek::testing::mirror {

// Every mirror base ends like this; its sibling for launcher updates replaces
// the final "client/" by "updates/".
inline constexpr std::string_view baseSuffix = "/client/";
inline constexpr std::string_view updatesSuffix = "/updates/";

// Below the base.
inline constexpr std::string_view manifestName = "manifest-windows.json";
inline constexpr std::uint64_t manifestLimit = 32ull << 20;
inline std::string objectName(std::string_view digest) { return "o/" + std::string(digest); }

// Below the updates sibling.
inline constexpr std::string_view readyRecordName = "ready.json";
inline constexpr std::uint64_t readyRecordLimit = 64ull << 10;
inline constexpr std::string_view launcherName = "Halvek.exe";
inline constexpr std::uint64_t launcherLimit = 64ull << 20;

// The updates sibling of a base, or empty when the base does not end "/client/".
inline std::string updatesBase(std::string_view base) {
  if (!base.ends_with(baseSuffix)) return {};
  return std::string(base.substr(0, base.size() - baseSuffix.size())) + std::string(updatesSuffix);
}

}  // namespace halvek::testing::mirror

namespace halvek::testing::client {

// What an installed client holds in its folder, and how it is started.
inline constexpr std::string_view executableName = "Main.exe";
inline constexpr std::uint16_t machineX64 = 0x8664;
inline constexpr std::string_view requiredData[] = {
    "Data/Local/Eng/*.bmd",
    "Data/World1/*",
    "fonts/*.ttf",
};
inline constexpr std::string_view firstArgument = "connect";
inline std::string serverArgument(std::string_view server) { return "/u" + std::string(server); }
inline constexpr std::string_view portArgument = "/p44406";

}  // namespace halvek::testing::client
