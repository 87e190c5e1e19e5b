// --verify of the real test kit against a real HTTPS release channel, in both
// modes: silent success, or the fatal error text and exit status 2.
#include <gtest/gtest.h>

#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_rule.h"
#include "support/publishing.h"
#include "support/release_signing.h"

namespace halvek::testing {
namespace {

// Runs the test kit as a child process against a mirror that this process fills with signed
// release records, and compares status and both output streams exactly. The first test crosses a
// table of channel and key pairs with both values of HALVEK_PERSONAL; the second goes through
// unusable keys. Records are written before the first run, since each run fetches its record from
// the mirror's folder over HTTPS.
TEST(VerifyMode, SilentSuccessOrTheErrorWithStatus2) {
  MirrorProcess mirror;
  const std::string digest(64, 'c');
  writeFile(mirror.root(), "good/release.json", signedRecord(releaseMessage(1, digest, "Main.exe")));
  // Signed like the good record, so version 0 alone is what gets this one refused.
  writeFile(mirror.root(), "bad/release.json", signedRecord(releaseMessage(0, digest, "Main.exe")));
  struct Case {
    const char* name;
    std::string channel;
    std::string key;
    std::string error;  // empty: verified
  };
  const std::string key(testReleaseKey);
  const Case cases[] = {
      {"a signed record", mirror.url("/good/"), key, ""},
      {"a key with a line break after it", mirror.url("/good"), key + "\n", ""},
      {"version 0", mirror.url("/bad/"), key, "Неверная подпись или формат обновления"},
      {"another key", mirror.url("/good/"), std::string(64, 'e'), "Неверная подпись или формат обновления"},
      {"no record", mirror.url("/none/"), key, "Обновление недоступно"},
      {"the shipped empty channel", "", "", "Канал обновлений ещё не подключён"},
  };
  for (const char* personal : {"yes", "no"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", personal " + personal);
      // Built anew for each run, so no channel or key carries over from the case before.
      std::map<std::string, std::string> environment{
          {"HALVEK_PERSONAL", personal}, {"HALVEK_RELEASE_CHANNEL", c.channel}, {"HALVEK_RELEASE_KEY", c.key}};
#ifndef _WIN32
      environment["HALVEK_CA_FILE"] = testCaCertificate();
#endif
      LauncherRun run = runTestkit({"--verify"}, environment);
      EXPECT_EQ(run.standardOutput, "");
      // An empty error text also selects the expected status: 0 with nothing on standard error,
      // otherwise 2 with exactly that text and a line end.
      if (c.error.empty()) {
        EXPECT_EQ(run.status, 0u);
        EXPECT_EQ(run.standardError, "");
      } else {
        EXPECT_EQ(run.status, 2u);
        EXPECT_EQ(run.standardError, c.error + "\n");
      }
    }
  }
  // Three of the six cases name the good channel, each run in two modes: 3 * 2 = 6. The channel
  // without its final slash must therefore reach the same path, and the wrong key is refused only
  // after the record was fetched.
  EXPECT_EQ(mirror.requestCount("/good/release.json"), 6u);
}

// A key that names no usable point is the same refusal, never an abort:
// libgcrypt alone would end the process on some of them.
TEST(VerifyMode, AnUnusableKeyIsTheErrorNotACrash) {
  MirrorProcess mirror;
  // Version 1 with the same digest passes in the test above, which leaves the key as the only
  // reason for refusal.
  writeFile(mirror.root(), "good/release.json", signedRecord(releaseMessage(1, std::string(64, 'c'), "Main.exe")));
  for (std::string_view key : unusableReleaseKeys) {
    SCOPED_TRACE(std::string(key));
    std::map<std::string, std::string> environment{{"HALVEK_PERSONAL", "yes"},
                                                   {"HALVEK_RELEASE_CHANNEL", mirror.url("/good/")},
                                                   {"HALVEK_RELEASE_KEY", std::string(key)}};
#ifndef _WIN32
    environment["HALVEK_CA_FILE"] = testCaCertificate();
#endif
    LauncherRun run = runTestkit({"--verify"}, environment);
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.standardError, "Неверная подпись или формат обновления\n");
    EXPECT_EQ(run.standardOutput, "");
  }
}

}  // namespace
}  // namespace halvek::testing
