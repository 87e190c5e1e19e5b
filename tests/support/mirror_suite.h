// A suite of in-process tests sharing one HTTPS test mirror that the launcher's
// transport trusts; every test starts with no rules and at the first mirror.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/mirror_process.h"
#include "support/scoped_settings.h"
#include "sync/mirror_client.h"

namespace halvek::testing {

class MirrorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trustTestMirrors();
    mirror = std::make_unique<MirrorProcess>();
  }
  static void TearDownTestSuite() { mirror.reset(); }
  void SetUp() override {
    mirror->setRules({});
    sync::mirrorIndex().store(0);
  }

  static inline std::unique_ptr<MirrorProcess> mirror;
};

}  // namespace halvek::testing
