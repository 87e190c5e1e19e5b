/*
 * Drives fetch and latest against a live HTTPS mirror and checks which channel addresses are
 * accepted, which URL goes on the wire, and which error text comes back. Tests put files under the
 * mirror's root or set a rule for a path, call through fetchText or latest, then compare the
 * result with the mirror's log of requests. One mirror serves the whole suite: rules are cleared
 * before each test, but published files and logged requests carry over, so counts and positions in
 * the log depend on what ran earlier.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "release/channel.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/publishing.h"
#include "support/release_signing.h"

namespace halvek::release {
namespace {

using testing::MirrorRule;

class Channel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mirror = std::make_unique<testing::MirrorProcess>(); }
  static void TearDownTestSuite() { mirror.reset(); }
  void SetUp() override { mirror->setRules({}); }

  static ChannelConfig config(std::string channel, std::string key = std::string(testing::testReleaseKey)) {
    return {.channel = std::move(channel), .key = std::move(key), .transport = testing::testTransport()};
  }
  static std::string channel() { return mirror->url("/channel/"); }
  static void publish(const std::string& name, const std::string& content) {
    testing::writeFile(mirror->root(), "channel/" + name, content);
  }
  // Passes fetch's error on unchanged, so tests can compare its exact text; bytes that reached the
  // sink before a failure are dropped.
  static Result<std::string> fetchText(const ChannelConfig& c, const std::string& name, std::uint64_t max) {
    MemorySink sink;
    if (auto fetched = fetch(c, name, sink, max); !fetched) return fail(fetched.error());
    return std::string(sink.bytes().begin(), sink.bytes().end());
  }

  static inline std::unique_ptr<testing::MirrorProcess> mirror;
};

TEST_F(Channel, OnlyAnHttpsChannelWithAHostAndNothingElseIsAsked) {
  publish("release.json", "x");
  const std::string hostAndPort = mirror->url("").substr(std::string("https://").size());
  // Several of these carry the mirror's real host and port, so one accepted by mistake would reach
  // it and show in the request count below.
  for (const std::string& bad : {std::string(), std::string("not a url"), "http://" + hostAndPort + "/channel/",
                                 "https://user@" + hostAndPort + "/channel/", "https://user:pw@" + hostAndPort + "/channel/",
                                 channel() + "?a=1", channel() + "#top", std::string("https:///channel/")}) {
    SCOPED_TRACE(bad);
    auto fetched = fetchText(config(bad), "release.json", 10);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, channelNotConnectedText);
  }
  // Must stay ahead of the upper-case fetch, which does request this path, and of the later tests
  // that fetch release.json, since the count spans the suite.
  EXPECT_EQ(mirror->requestCount("/channel/release.json"), 0u);
  auto upper = fetchText(config("HTTPS://" + hostAndPort + "/channel/"), "release.json", 10);
  EXPECT_TRUE(upper) << upper.error().message;
}

TEST_F(Channel, TheRequestUrlTakesOneTrailingSlashAway) {
  publish("release.json", "1");
  // Only one slash is taken off, so "/channel//" still asks for "/channel//release.json"; this
  // rule gives that doubled path an answer.
  mirror->setRule("/channel//release.json", MirrorRule{.body = "1"});
  const std::string bare = mirror->url("/channel");
  for (const std::string& c : {bare, bare + "/", bare + "//"}) {
    auto fetched = fetchText(config(c), "release.json", 10);
    ASSERT_TRUE(fetched) << c << ": " << fetched.error().message;
  }
  // Counted from the end: the last three entries are the loop's fetches, in its order.
  auto seen = mirror->requests();  // this suite's earlier tests included
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 3].target, "/channel/release.json");
  EXPECT_EQ(seen[seen.size() - 2].target, "/channel/release.json");
  EXPECT_EQ(seen[seen.size() - 1].target, "/channel//release.json");
}

TEST_F(Channel, AnswersAndLimits) {
  const std::uint64_t max = releaseRecordLimit;
  publish("exact", std::string(max, 'x'));
  publish("over", std::string(max + 1, 'x'));
  mirror->setRule("/channel/missing", MirrorRule{.status = 404});
  mirror->setRule("/channel/moved", MirrorRule{.status = 302, .location = mirror->url("/channel/exact")});
  // Sets no body, only withholds the length; the content is the file published under the same name
  // below.
  mirror->setRule("/channel/unsized", MirrorRule{.declareLength = false});
  mirror->setRule("/channel/declared-over", MirrorRule{.body = "small", .contentLength = std::to_string(max + 1)});
  mirror->setRule("/channel/cut", MirrorRule{.body = std::string(1000, 'x'), .cutAfter = 10});
  publish("unsized", std::string(max + 1, 'x'));
  struct Case {
    const char* name;
    std::string error;  // empty: fetched whole
  };
  // The limit is inclusive: exactly max bytes pass. One byte more fails in two ways: a declared
  // length over max gives the unavailable text, even when the body is really "small", while
  // without a declared length the excess shows only as bytes arrive and gives the too-large text.
  const Case cases[] = {
      {"exact", ""},
      {"missing", updateUnavailableText},
      {"moved", updateUnavailableText},
      {"declared-over", updateUnavailableText},
      {"over", updateUnavailableText},
      {"unsized", fileTooLargeText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fetched = fetchText(config(channel()), c.name, max);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << fetched.error().message;
      EXPECT_EQ(fetched->size(), max);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().message, c.error);
    }
  }
  EXPECT_EQ(mirror->requestCount("/channel/exact"), 1u);  // the redirect was not followed
  // A body cut short fails with the transport's own text.
  auto cut = fetchText(config(channel()), "cut", max);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().message, updateUnavailableText);
  EXPECT_NE(cut.error().message, fileTooLargeText);
  EXPECT_FALSE(cut.error().message.empty());
}

TEST_F(Channel, FilesAreAskedForUnencodedAndOneEncodedAllTheSameArrivesAsItCame) {
  const std::string plain(4 << 20, 'z');
  publish("archive.zip", plain);
  mirror->setRule("/channel/archive.zip", MirrorRule{.gzipUnasked = true});
  auto fetched = fetchText(config(channel()), "archive.zip", releaseArchiveLimit);
  ASSERT_TRUE(fetched) << fetched.error().message;
  // The encoded body, not 4 MiB decoded from it.
  ASSERT_GE(fetched->size(), 2u);
  // 4 MiB is 4194304 bytes, so the result must stay under 41943; a run of one letter gzips far
  // below that, while a decoded body would be a hundred times over.
  EXPECT_LT(fetched->size(), plain.size() / 100);
  // The two bytes that open every gzip stream.
  EXPECT_EQ(fetched->substr(0, 2), "\x1f\x8b");
  const auto requests = mirror->requests("/channel/archive.zip");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_TRUE(requests[0].gzipped);
}

TEST_F(Channel, NoAnswerKeepsTheTransportsText) {
  // Relies on nothing listening on port 1 of the loopback address, so there is no HTTP status to
  // turn into the unavailable text.
  auto fetched = fetchText(config("https://127.0.0.1:1/channel/"), "release.json", 10);
  ASSERT_FALSE(fetched);
  EXPECT_FALSE(fetched.error().message.empty());
  EXPECT_NE(fetched.error().message, updateUnavailableText);
}

TEST_F(Channel, LatestFetchesAndVerifiesTheRecord) {
  const std::string digest(64, 'b');
  publish("release.json", testing::signedRecord(testing::releaseMessage(9, digest, "Client/Main.exe", "Патч")));
  auto release = latest(config(channel()));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->Version, 9);
  EXPECT_EQ(release->News, "Патч");
  // The same published record under a different key: it arrives as before, but is refused as
  // invalid.
  auto otherKey = latest(config(channel(), std::string(64, '1')));
  ASSERT_FALSE(otherKey);
  EXPECT_EQ(otherKey.error().message, invalidReleaseText);
  auto noChannel = latest(config(""));
  ASSERT_FALSE(noChannel);
  EXPECT_EQ(noChannel.error().message, channelNotConnectedText);
}

}  // namespace
}  // namespace halvek::release
