// A suite of in-process tests sharing one HTTPS test mirror. Every test starts
// with no rules, a fresh client of that mirror (its transport trusting the
// test CA, at the first mirror) and a fresh progress record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/progress.h"
#include "platform/https.h"
#include "support/mirror_layout.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"
#include "sync/mirror_client.h"

namespace halvek::testing {

// Transport options under which the test mirrors' certificates are trusted:
// natively through the extra trust file, in the Windows build through the wine
// prefix's root store.
inline platform::TransportOptions testTransport() {
  platform::TransportOptions options;
#ifndef _WIN32
  options.extraTrustFile = testCaCertificate();
#endif
  return options;
}

// A client of the given mirror bases ("a|b") that trusts the test mirrors.
inline sync::MirrorConfig testMirrorConfig(std::string bases, std::string auth = "",
                                           std::string manifestName = std::string(mirror::manifestName)) {
  return sync::MirrorConfig{.bases = std::move(bases),
                            .manifestName = std::move(manifestName),
                            .auth = std::move(auth),
                            .transport = testTransport()};
}

class MirrorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mirror = std::make_unique<MirrorProcess>(); }
  static void TearDownTestSuite() { mirror.reset(); }
  void SetUp() override {
    mirror->setRules({});
    client_ = std::make_unique<sync::MirrorClient>(testMirrorConfig(mirror->base()));
  }
  void TearDown() override { client_.reset(); }

  // The client of mirror->base(); its transport() serves requests elsewhere
  // on the mirror (the updates folder).
  sync::MirrorClient& client() { return *client_; }

  static inline std::unique_ptr<MirrorProcess> mirror;
  // What the code under test reported; read it with progressState.progressText().
  control::ProgressState progressState;

 private:
  std::unique_ptr<sync::MirrorClient> client_;
};

}  // namespace halvek::testing
