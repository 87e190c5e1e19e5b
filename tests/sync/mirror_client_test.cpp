// Mirror failover against two real HTTPS test mirrors on 127.0.0.1.
#include "sync/mirror_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/base64.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"

namespace halvek::sync {
namespace {

std::string base64(std::string_view text) {
  return base::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

using testing::MirrorProcess;
using testing::MirrorRule;

// Both mirrors publish different bytes under this one name, so the body tells which of them
// answered. The name is not the hash of either content: the client hands bytes on without checking
// them.
const std::string digest = std::string(64, 'a');
// The name as request() takes it, relative to a base; objectPath is the same object as a mirror
// records it.
const std::string object = "o/" + digest;
const std::string objectPath = "/client/" + object;
// Nothing is expected to listen on port 1, so connecting fails at once without a real mirror being
// involved.
const std::string unreachable = "https://127.0.0.1:1/client/";

// A failed read and the end of the body both return what came so far. That is enough where the
// whole text is compared afterwards; a test about the failure itself has to read on its own.
std::string readAll(platform::HttpBody& body) {
  std::string text;
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = body.read(buffer);
    if (!n || *n == 0) return text;
    text.append(reinterpret_cast<char*>(buffer), *n);
  }
}

// The path under root mirrors the URL path. The unnamed stream is closed at the end of the
// statement, so the file is complete before a request can ask for it.
void publish(const MirrorProcess& mirror, const std::string& content) {
  std::filesystem::create_directories(mirror.root() / "client" / "o");
  std::ofstream(mirror.root() / "client" / "o" / digest, std::ios::binary) << content;
}

class MirrorRequest : public ::testing::Test {
 protected:
  // Both mirrors serve the whole suite, so requests of earlier tests may already be counted. Tests
  // therefore take a count first and compare the difference.
  static void SetUpTestSuite() {
    a = new MirrorProcess();
    b = new MirrorProcess();
    publish(*a, "from A");
    publish(*b, "from B");
  }
  static void TearDownTestSuite() {
    delete a;
    delete b;
  }
  // Rules would otherwise carry over from the test before.
  void SetUp() override {
    a->setRules({});
    b->setRules({});
  }
  // A new client: at the first of its bases, with nothing pooled.
  static MirrorClient clientOf(const std::string& bases, const std::string& auth = "") {
    return MirrorClient(testing::testMirrorConfig(bases, auth));
  }
  // Success is turned into text as well, "answer 200" for instance, so one comparison covers both
  // outcomes. The body is dropped unread.
  static std::string errorOf(MirrorClient& client, std::string_view name) {
    auto answer = client.request(name);
    return answer ? "answer " + std::to_string(answer->status) : answer.error().message;
  }

  static inline MirrorProcess* a = nullptr;
  static inline MirrorProcess* b = nullptr;
};

TEST_F(MirrorRequest, ServerErrorMovesOnAndTheAnsweringMirrorIsRemembered) {
  auto client = clientOf(a->base() + "|" + b->base());
  a->setRule(objectPath, MirrorRule{.status = 503});
  auto answer = client.request(object);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(readAll(*answer->body), "from B");
  EXPECT_EQ(client.rememberedMirror(), 1);

  // The next request starts at B; B failing sends it back to A.
  a->setRules({});
  b->setRule(objectPath, MirrorRule{.status = 503});
  // One more request at B, together with the body from A, shows that B was asked first and that
  // the search wraps from index 1 to 0.
  std::size_t askedB = b->requestCount(objectPath);
  answer = client.request(object);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(readAll(*answer->body), "from A");
  EXPECT_EQ(b->requestCount(objectPath), askedB + 1);
  EXPECT_EQ(client.rememberedMirror(), 0);
}

TEST_F(MirrorRequest, ClientErrorsAndRedirectsAreFinal) {
  auto client = clientOf(a->base() + "|" + b->base());
  const std::size_t askedB = b->requestCount(objectPath);
  a->setRule(objectPath, MirrorRule{.status = 404});
  EXPECT_EQ(errorOf(client, object), "Сервер обновлений ответил 404");
  // The redirect points at an object B really has: following it would give 200 and raise B's
  // count.
  a->setRule(objectPath, MirrorRule{.status = 302, .location = b->url(objectPath)});
  EXPECT_EQ(errorOf(client, object), "Сервер обновлений ответил 302");
  EXPECT_EQ(b->requestCount(objectPath), askedB);
  EXPECT_EQ(client.rememberedMirror(), 0);
}

TEST_F(MirrorRequest, UnreachableMirrors) {
  {
    auto client = clientOf(unreachable + "|" + b->base());
    // The unreachable base is passed over, but the 404 behind it is an answer and ends the search.
    b->setRule(objectPath, MirrorRule{.status = 404});
    EXPECT_EQ(errorOf(client, object), "Сервер обновлений ответил 404");
  }
  {
    // A mirror that answered once and is gone since: the failure leaves the
    // remembered mirror where it was.
    auto gone = std::make_unique<MirrorProcess>();
    publish(*gone, "from C");
    auto client = clientOf(unreachable + "|" + gone->base());
    ASSERT_EQ(errorOf(client, object), "answer 200");
    ASSERT_EQ(client.rememberedMirror(), 1);
    gone.reset();
    EXPECT_EQ(errorOf(client, object), "Сервер обновлений недоступен");
    EXPECT_EQ(client.rememberedMirror(), 1);
  }
}

// A server ends a kept-alive connection after so many requests (nginx after
// its keepalive_requests, a CDN on a graceful restart); a request sent on it
// just then was never processed, and goes once more on a new connection
// without counting against the mirror.
TEST_F(MirrorRequest, ARequestOnAKeptConnectionThatTheMirrorEndsIsSentOnceMore) {
  auto client = clientOf(a->base() + "|" + b->base());
  const std::size_t askedB = b->requestCount(objectPath);
  a->setRule("*", MirrorRule{.keepAliveRequests = 1});
  // Each body is read to its end, which lets the connection be kept; the next request may then
  // meet one the mirror has already ended.
  for (int i = 0; i < 6; ++i) {
    auto answer = client.request(object);
    ASSERT_TRUE(answer) << "request " << i << ": " << answer.error().message;
    EXPECT_EQ(readAll(*answer->body), "from A");
  }
  EXPECT_EQ(b->requestCount(objectPath), askedB);
  EXPECT_EQ(client.rememberedMirror(), 0);

  // A mirror that closes every request unanswered gets one more try, not
  // more, and then fails over as it always did.
  a->setRules({});
  {
    auto kept = client.request(object);  // read to its end: its connection is kept
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_EQ(readAll(*kept->body), "from A");
  }
  a->setRule(objectPath, MirrorRule{.hangUp = true});
  const std::size_t askedA = a->requestCount(objectPath);
  auto answer = client.request(object);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(readAll(*answer->body), "from B");
  // One request went out on the kept connection and one on a new one; only then was B asked.
  EXPECT_EQ(a->requestCount(objectPath), askedA + 2);
  EXPECT_EQ(client.rememberedMirror(), 1);
}

TEST_F(MirrorRequest, BasesThatAreNoHttpsUrlEndTheRequest) {
  // A working base follows each bad one. Skipping the bad base would give "answer 200", so the
  // error shows that the request ends there.
  const std::string cases[] = {
      "",
      "http://127.0.0.1/client/|" + b->base(),
      "|" + b->base(),
      "not a url|" + b->base(),
      "https:///client/|" + b->base(),
      "https://user@127.0.0.1/client/|" + b->base(),
      "https://user:pw@127.0.0.1/client/|" + b->base(),
      "ftp://127.0.0.1/client/|" + b->base(),
  };
  const std::size_t askedB = b->requestCount(objectPath);
  for (const auto& text : cases) {
    auto client = clientOf(text);
    EXPECT_EQ(errorOf(client, object), "Канал обновлений не настроен") << text;
  }
  EXPECT_EQ(b->requestCount(objectPath), askedB);
  // The scheme is compared in lower case.
  auto client = clientOf("HTTPS" + b->base().substr(5));
  EXPECT_EQ(errorOf(client, object), "answer 200");
}

TEST_F(MirrorRequest, BasicAuthorizationFromSyncAuth) {
  {
    // Without a colon the value is refused before anything is sent, as B's unchanged count shows.
    auto client = clientOf(b->base(), "user");
    const std::size_t askedB = b->requestCount(objectPath);
    EXPECT_EQ(errorOf(client, object), "Канал обновлений не настроен");
    EXPECT_EQ(b->requestCount(objectPath), askedB);
  }
  // The value is encoded as a whole, further colons included, and a lone colon still makes a
  // header.
  const std::pair<std::string, std::string> cases[] = {
      {"a:b:c", "Basic " + base64("a:b:c")},
      {":", "Basic " + base64(":")},
      {"", ""},
  };
  for (const auto& [auth, header] : cases) {
    auto client = clientOf(b->base(), auth);
    ASSERT_EQ(errorOf(client, object), "answer 200") << auth;
    auto seen = b->requests(objectPath);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().header("Authorization"), header) << auth;
  }
  // The expected headers were built with the same helper, so the helper is held against fixed
  // texts here.
  EXPECT_EQ(base64(":"), "Og==");
  EXPECT_EQ(base64("a:b:c"), "YTpiOmM=");
}

TEST_F(MirrorRequest, TrailingSlashOfTheBaseMakesNoDifference) {
  std::string base = b->base();  // ends "/client/"
  // The base is tried with its final slash and without it; both must lead to the same request
  // path.
  for (const std::string& variant : {base, base.substr(0, base.size() - 1)}) {
    auto client = clientOf(variant);
    std::size_t before = b->requestCount(objectPath);
    EXPECT_EQ(errorOf(client, object), "answer 200") << variant;
    EXPECT_EQ(b->requestCount(objectPath), before + 1) << variant;
  }
  auto client = clientOf(base + "/");  // two slashes: one stays doubled
  std::size_t before = b->requestCount("/client//" + object);
  EXPECT_EQ(errorOf(client, object), "Сервер обновлений ответил 404");
  EXPECT_EQ(b->requestCount("/client//" + object), before + 1);
}

TEST_F(MirrorRequest, GzipIsDecodedAndCutShortBodiesFailTheRead) {
  auto client = clientOf(b->base());
  b->setRule(objectPath, MirrorRule{.gzip = true});
  auto answer = client.request(object);
  ASSERT_TRUE(answer);
  EXPECT_EQ(readAll(*answer->body), "from B");
  EXPECT_TRUE(b->requests(objectPath).back().gzipped);
  // A length on the wire would count compressed bytes, not those the reader gets, so none is
  // reported.
  EXPECT_FALSE(answer->contentLength.has_value());

  // "from B" is declared as 6 bytes and cut after 3, so "fro" arrives before the read fails.
  b->setRule(objectPath, MirrorRule{.cutAfter = 3});
  answer = client.request(object);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->contentLength, 6u);
  std::uint8_t buffer[64];
  std::string got;
  // Declared outside the loop, so that the result that ended it can be examined: 0 would be a
  // normal end, an error is the cut.
  Result<std::size_t> n;
  while ((n = answer->body->read(buffer)) && *n > 0) got.append(reinterpret_cast<char*>(buffer), *n);
  EXPECT_FALSE(n) << "a body short of its declared length must fail the read";
  EXPECT_EQ(got, "fro");
}

}  // namespace
}  // namespace halvek::sync
