// The update feed against real HTTPS test mirrors on 127.0.0.1: which bases
// are asked, in which order, what counts as failure, and which records pass.
#include "selfupdate/update_feed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/mirror_process.h"
#include "support/mirror_suite.h"

namespace halvek::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::MirrorProcess;
using testing::MirrorRule;

const std::string readyPath = "/updates/ready.json";
// Ends in /client/ so that updateBases keeps it and a connection is really tried.
const std::string unreachable = "https://127.0.0.1:1/client/";
// The shape of a digest that passes: 64 lower-case hexadecimal characters. It has to stay above
// recordText, which is built from it, because objects at namespace scope in one file are
// initialised in the order of their definition.
const std::string digestA(64, 'a');
const std::string recordText = R"({"version": 7, "sha256": ")" + digestA + R"("})";

// Writes the version and both digests into one line, with separators even where a digest is empty.
// "version 5  " with its two spaces therefore means that neither digest was given.
std::string outcome(const Result<ReadyInfo>& info) {
  if (!info) return info.error().message;
  return "version " + std::to_string(info->Version) + " " + info->SHA256 + " " + info->MacOS.SHA256;
}

TEST(UpdateBases, AreTheMirrorsEndingInClientWithUpdatesInstead) {
  struct Case {
    std::string bases, auth;
    std::vector<std::string> expected;
  };
  // A piece counts only if it ends in exactly "/client/", in lower case and with the last slash;
  // that ending becomes "/updates/" and what stands before it is kept. Empty pieces between "|"
  // are dropped. A space in front therefore survives into the result, while one behind spoils the
  // ending. Any credentials empty the whole list.
  const Case cases[] = {
      {"https://a.example/client/", "", {"https://a.example/updates/"}},
      {"https://a.example/x/client/", "", {"https://a.example/x/updates/"}},
      {"https://a.example/client|https://b.example/client/", "", {"https://b.example/updates/"}},
      {"https://a.example/CLIENT/|https://b.example/client/x|https://c.example/", "", {}},
      {"|https://a.example/client/||https://b.example/client/", "", {"https://a.example/updates/", "https://b.example/updates/"}},
      // Pieces are not trimmed.
      {" https://a.example/client/ ", "", {}},
      {" https://a.example/client/", "", {" https://a.example/updates/"}},
      {"", "", {}},
      {"https://a.example/client/", "user:secret", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updateBases(c.bases, c.auth), c.expected) << c.bases << " / " << c.auth;
  }
}

TEST(NeedUpdate, OnlyAStrictlyNewerBuildWithAUsableDigest) {
  const std::int64_t current = 20261219;
  struct Case {
    std::int64_t current, version;
    std::string digest;
    bool due;
  };
  // Three things must hold together: a current version above 0, an offered version greater than
  // it, and a digest of 64 lower-case characters. The rows with 0 and -5 are refused although the
  // offered version is greater.
  const Case cases[] = {
      {current, current, digestA, false},
      {current, current + 1, digestA, true},
      {current, current - 1, digestA, false},
      {current, current + 1, "", false},
      {current, current + 1, std::string(64, 'A'), false},
      {0, current + 1, digestA, false},
      {-5, 1, digestA, false},
  };
  for (const Case& c : cases) {
    ReadyInfo info{.Version = c.version, .SHA256 = c.digest, .MacOS = {}};
    EXPECT_EQ(needUpdate(c.current, info, c.digest), c.due) << c.current << " " << c.version << " " << c.digest;
  }
}

// Both mirrors and the transport live for the whole suite, so only the rules are reset between
// tests. The mirrors' request logs run on, which is why tests that look at a shared path compare
// counts with those taken earlier.
class UpdateFeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    transport = new platform::HttpsTransport(testing::testTransport());
    a = new MirrorProcess();
    b = new MirrorProcess();
    for (MirrorProcess* m : {a, b}) {
      fs::create_directories(m->root() / "updates");
      // This file is what a mirror serves when no rule covers the path, so a mirror without rules
      // answers with version 7. The temporary stream closes at the end of the statement, and the
      // file is complete before the first request.
      std::ofstream(m->root() / "updates" / "ready.json", std::ios::binary) << recordText;
    }
  }
  static void TearDownTestSuite() {
    delete a;
    delete b;
    delete transport;
  }
  void SetUp() override {
    // Removes what the previous test set; a 404 left over on one mirror would change which base
    // answers in the next.
    a->setRules({});
    b->setRules({});
  }

  // The channel the launcher would make of these mirror settings.
  static UpdateChannel channelOf(const std::string& bases, const std::string& auth = "") {
    return {.transport = *transport, .bases = updateBases(bases, auth)};
  }
  static Result<ReadyInfo> fetch(const std::string& bases, const std::string& auth = "") {
    return fetchReady(channelOf(bases, auth));
  }

  static inline MirrorProcess* a = nullptr;
  static inline MirrorProcess* b = nullptr;
  // Shared by every request of the suite, as the launcher's pooled transport is.
  static inline platform::HttpsTransport* transport = nullptr;
};

TEST_F(UpdateFeed, AsksOnlyTheUpdatesFolderBesideEachClientBaseWithoutCredentials) {
  fs::create_directories(a->root() / "x" / "updates");
  std::ofstream(a->root() / "x" / "updates" / "ready.json", std::ios::binary) << recordText;
  // Earlier tests may have asked this mirror already, so the requests are counted from here.
  const std::size_t before = a->requests().size();
  // Two of the three bases drop out, /CLIENT/ for its case and /y/client for the missing slash.
  // What remains is /x/client/, hence a single request, for /x/updates/ready.json.
  EXPECT_EQ(outcome(fetch(a->url("/CLIENT/") + "|" + a->url("/y/client") + "|" + a->url("/x/client/"))),
            outcome(parseReady(recordText)));
  auto seen = a->requests();
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().target, "/x/updates/ready.json");
  EXPECT_FALSE(seen.back().hasHeader("Authorization"));

  // Mirrors that need credentials get no launcher updates, and nothing is asked.
  EXPECT_EQ(outcome(fetch(a->base(), "user:secret")), channelNotConfiguredText);
  EXPECT_EQ(a->requests().size(), before + 1);
}

TEST_F(UpdateFeed, EveryFailureMovesOnAndTheLastBaseDecidesTheError) {
  struct Case {
    const char* what;
    std::function<std::string()> bases;
    // Applies to mirror a alone; b always answers with its file, so a list ending in b succeeds.
    MirrorRule ruleA;
    std::string expected;
  };
  const std::string fine = outcome(parseReady(recordText));
  // The two rows with 404 and an unreachable base in either order show that the last error is
  // returned, not the first or the graver one. The length 18446744073709551616 is 2^64, one more
  // than 64 bits can hold: cut to 64 bits it would become 0, and it must count as a failed request
  // instead.
  const Case cases[] = {
      {"unreachable, then 200", [] { return unreachable + "|" + b->base(); }, {}, fine},
      {"404, then 200", [] { return a->base() + "|" + b->base(); }, {.status = 404}, fine},
      {"404, then unreachable", [] { return a->base() + "|" + unreachable; }, {.status = 404}, "Сервер обновлений недоступен"},
      {"unreachable, then 404", [] { return unreachable + "|" + a->base(); }, {.status = 404}, "Сервер обновлений ответил 404"},
      {"hang-up", [] { return a->base(); }, {.hangUp = true}, "Сервер обновлений недоступен"},
      {"500 alone", [] { return a->base(); }, {.status = 500}, "Сервер обновлений ответил 500"},
      {"a length beyond 64 bits, then 200", [] { return a->base() + "|" + b->base(); },
       {.contentLength = "18446744073709551616"}, fine},
      {"a length beyond 64 bits alone", [] { return a->base(); },
       {.contentLength = "18446744073709551616"}, "Сервер обновлений недоступен"},
  };
  for (const Case& c : cases) {
    a->setRule(readyPath, c.ruleA);
    EXPECT_EQ(outcome(fetch(c.bases())), c.expected) << c.what;
  }
}

TEST_F(UpdateFeed, ARedirectIsAFailureAndItsTargetIsNeverAsked) {
  const std::string elsewhere = "/elsewhere/ready.json";
  // The target is on the other mirror, which is running, so a redirect that was followed would be
  // seen in its request count.
  a->setRule(readyPath, MirrorRule{.status = 301, .location = b->url(elsewhere)});
  EXPECT_EQ(outcome(fetch(a->base())), "Сервер обновлений ответил 301");
  EXPECT_EQ(b->requestCount(elsewhere), 0u);
}

TEST_F(UpdateFeed, EachCallStartsAgainAtTheFirstBase) {
  // One channel serves both calls, so anything it remembered of the first would show in the
  // second.
  const UpdateChannel channel = channelOf(a->base() + "|" + b->base());
  a->setRule(readyPath, MirrorRule{.status = 404});
  // Mirror a answers 404 here, so this success comes from b.
  ASSERT_TRUE(fetchReady(channel));
  a->setRules({});
  const std::size_t askedA = a->requestCount(readyPath);
  const std::size_t askedB = b->requestCount(readyPath);
  ASSERT_TRUE(fetchReady(channel));
  EXPECT_EQ(a->requestCount(readyPath), askedA + 1);
  // The first base works again and is asked first, so b must see no further request although it
  // gave the last good answer.
  EXPECT_EQ(b->requestCount(readyPath), askedB);
}

TEST_F(UpdateFeed, AMirrorThatDoesNotAnswerInFifteenSecondsCountsAsUnreachable) {
  // The delay is well beyond the limit of 15 seconds. The late body says version 1 and the file on
  // b version 7, so the outcome tells which mirror was believed.
  a->setRule(readyPath, MirrorRule{.body = R"({"version": 1})", .delay = std::chrono::seconds(40)});
  EXPECT_EQ(outcome(fetch(a->base() + "|" + b->base())), outcome(parseReady(recordText)));
}

TEST_F(UpdateFeed, RecordRules) {
  const std::string upper(64, 'A');
  const std::string short63(63, 'a');
  // Builds a valid record of exactly the given length: 23 bytes of head, 2 of tail and "p" between
  // them, which makes 65511 for 65536. The total must be at least 25, or the unsigned subtraction
  // wraps around.
  auto padded = [](std::size_t total) {
    std::string head = R"({"version": 3, "pad": ")";
    std::string tail = "\"}";
    return head + std::string(total - head.size() - tail.size(), 'p') + tail;
  };
  struct Case {
    std::string body, expected;
  };
  // Key names match in any case and unknown keys are ignored. The version must be a plain integer
  // from 1 to 9223372036854775807; 2.0 and 1e3 are refused although their values are whole. A
  // digest may be missing or empty, but one of another JSON type spoils the record, while a string
  // of the wrong length or in upper case gets the digest error. The size limit lies between 65536
  // bytes, which pass, and 65537.
  const Case cases[] = {
      {R"({"Version": 5, "SHA256": ")" + digestA + R"(", "MacOS": {"Sha256": ")" + digestA + R"("}, "other": [1]})",
       "version 5 " + digestA + " " + digestA},
      {"  {\"version\": 5}\r\n\t ", "version 5  "},
      {R"({"version": 5, "sha256": ""})", "version 5  "},
      {R"({"version": 9223372036854775807})", "version 9223372036854775807  "},
      {R"({"version": 0})", invalidReadyText},
      {R"({"version": -1})", invalidReadyText},
      {R"({"sha256": ")" + digestA + R"("})", invalidReadyText},
      {R"({"version": "5"})", invalidReadyText},
      {R"({"version": 2.5})", invalidReadyText},
      {R"({"version": 2.0})", invalidReadyText},
      {R"({"version": 1e3})", invalidReadyText},
      {R"({"version": 9223372036854775808})", invalidReadyText},
      {R"({"version": 5} x)", invalidReadyText},
      {R"({"version": 5}{})", invalidReadyText},
      {R"([{"version": 5}])", invalidReadyText},
      {R"({"version": 5, "macos": "x"})", invalidReadyText},
      {R"({"version": 5, "sha256": 5})", invalidReadyText},
      {"", invalidReadyText},
      {R"({"version": 5, "sha256": ")" + upper + R"("})", invalidReadyDigestText},
      {R"({"version": 5, "sha256": ")" + short63 + R"("})", invalidReadyDigestText},
      {R"({"version": 5, "sha256": ")" + digestA + R"(", "macos": {"sha256": ")" + short63 + R"("}})",
       invalidReadyDigestText},
      {padded(65536), "version 3  "},
      {padded(65537), invalidReadyText},
      {padded(70000), invalidReadyText},
  };
  const UpdateChannel channel = channelOf(a->base());
  for (const Case& c : cases) {
    a->setRule(readyPath, MirrorRule{.body = c.body});
    // The body is cut for the failure message because the padded ones run to 70000 bytes.
    EXPECT_EQ(outcome(fetchReady(channel)), c.expected) << c.body.substr(0, 120);
  }
}

}  // namespace
}  // namespace halvek::selfupdate
