// The build settings: texts fixed when the executable is built. The shipped
// executable compiles them in; the test kit reads them from the environment
// once at start-up. Only the launcher's top layer reads them; it hands the
// layers below plain config structs.
#pragma once

#include <chrono>
#include <string>

namespace halvek::app {

struct BuildSettings {
  std::string personal;         // "yes" selects personal mode, anything else release mode
  std::string syncBases;        // mirror base URLs separated by "|"
  std::string manifestName;     // manifest file name below each mirror base
  std::string launcherVersion;  // decimal integer
  std::string releaseChannel;   // HTTPS base URL of the signed release channel
  std::string releaseKey;       // hex Ed25519 public key
  std::string syncAuth;         // "user:password" for the mirrors
  std::string gameServer;       // dotted IPv4 of the connect server
  std::string extraCaFile;      // test kit only: PEM trust anchors beside the system roots
  // Test kit only: seconds the update record may take; empty: the shipped limit.
  std::string readyRecordLimitSeconds;
  // How long a request may receive nothing before it ends; shorter in tests.
  std::chrono::seconds stallLimit{60};
};

const BuildSettings& settings();

// Byte for byte "yes".
inline bool personalMode(const BuildSettings& settings) { return settings.personal == "yes"; }


}  // namespace halvek::app

namespace halvek::app {

// The values given to CMake; the settings unit decides whether to use them as they are.
const BuildSettings& shippedSettings();

}  // namespace halvek::app
