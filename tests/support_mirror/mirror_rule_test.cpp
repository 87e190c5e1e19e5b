// The text forms that carry rules to the mirror program and requests back.
#include <gtest/gtest.h>

#include "support/mirror_rule.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

TEST(MirrorRule, RulesSurviveTheirJsonFormWithEveryField) {
  MirrorRules rules;
  // The explicit length of 10 is needed because the body starts with a zero byte, where a plain C
  // string would end. The bytes 0xff and 0x80 are not valid UTF-8, so the JSON form can't carry
  // them as ordinary text. The contentLength is 2^64, one more than 64 bits hold, and survives
  // because it stays text.
  rules["/client/o/x"] = MirrorRule{.status = 302,
                                    .body = std::string("\x00\xff\x80 bytes\n", 10),
                                    .location = "https://127.0.0.1:1/elsewhere",
                                    .delay = 250ms,
                                    .hangUp = true,
                                    .gzip = true,
                                    .declareLength = false,
                                    .cutAfter = 7,
                                    .holdAfterCut = 1500ms,
                                    .contentLength = "18446744073709551616",
                                    .trickle = 40ms,
                                    .keepAliveRequests = 3};
  // Sets the status alone, to show that fields left out come back at their defaults.
  rules["*"] = MirrorRule{.status = 503};

  auto back = rulesFromJson(rulesToJson(rules));
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->size(), 2u);
  const MirrorRule& full = back->at("/client/o/x");
  EXPECT_EQ(full.status, 302);
  EXPECT_EQ(full.body, std::string("\x00\xff\x80 bytes\n", 10));
  EXPECT_EQ(full.location, "https://127.0.0.1:1/elsewhere");
  EXPECT_EQ(full.delay, 250ms);
  EXPECT_TRUE(full.hangUp);
  EXPECT_TRUE(full.gzip);
  EXPECT_FALSE(full.declareLength);
  EXPECT_EQ(full.cutAfter, 7u);
  EXPECT_EQ(full.holdAfterCut, 1500ms);
  EXPECT_EQ(full.contentLength, "18446744073709551616");
  EXPECT_EQ(full.trickle, 40ms);
  EXPECT_EQ(full.keepAliveRequests, 3);

  const MirrorRule& plain = back->at("*");
  EXPECT_EQ(plain.status, 503);
  // No body and an empty body are different rules, so the optional must come back without a value.
  // The same goes for cutAfter, where 0 would be a cut before the first byte.
  EXPECT_FALSE(plain.body);
  EXPECT_FALSE(plain.cutAfter);
  EXPECT_TRUE(plain.declareLength);
  EXPECT_TRUE(plain.contentLength.empty());
  EXPECT_EQ(plain.trickle, 0ms);
  EXPECT_EQ(plain.keepAliveRequests, 0);
}

// A body given under "body" is taken as text, and keys left out fall back to the defaults: status
// 200 and a declared length.
TEST(MirrorRule, HandWrittenRulesUseTextBodiesAndDefaults) {
  auto rules = rulesFromJson(R"([{"path": "/client/a", "body": "hello"}])");
  ASSERT_TRUE(rules) << rules.error().message;
  const MirrorRule& rule = rules->at("/client/a");
  EXPECT_EQ(rule.status, 200);
  EXPECT_EQ(rule.body, "hello");
  EXPECT_TRUE(rule.declareLength);

  EXPECT_FALSE(rulesFromJson(R"({"path": "/client/a"})"));      // not a list
  EXPECT_FALSE(rulesFromJson(R"([{"status": 503}])"));          // no path
  // The length is even, so it is the digit g that makes the hex invalid.
  EXPECT_FALSE(rulesFromJson(R"([{"path": "/a", "bodyHex": "0g"}])"));
}

// A path's own rule wins over "*", and without either the lookup gives null. Rules are keyed by
// path without the query, which targetPath cuts off.
TEST(MirrorRule, AnyPathRuleStandsInForPathsWithoutTheirOwn) {
  MirrorRules rules{{"/client/a", {.status = 404}}, {"*", {.status = 503}}};
  EXPECT_EQ(findRule(rules, "/client/a")->status, 404);
  EXPECT_EQ(findRule(rules, "/client/b")->status, 503);
  rules.erase("*");
  EXPECT_EQ(findRule(rules, "/client/b"), nullptr);
  EXPECT_EQ(targetPath("/client/a?x=1"), "/client/a");
}

TEST(MirrorRule, RecordedRequestsSurviveTheirLogLine) {
  RecordedRequest request{"GET", "/client/o/x?y", {{"Authorization", "Basic dTpw"}, {"Host", "h"}}, true};
  auto back = requestFromJsonLine(requestToJsonLine(request));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->method, "GET");
  EXPECT_EQ(back->target, "/client/o/x?y");
  EXPECT_EQ(back->headers, request.headers);
  EXPECT_TRUE(back->gzipped);
  // Looked up in lower case although recorded as "Authorization": header names compare without
  // regard to case.
  EXPECT_EQ(back->header("authorization"), "Basic dTpw");
  EXPECT_FALSE(back->hasHeader("Accept-Encoding"));
  // A reader of the log can meet a line before it is finished; that must come back as an error,
  // not as half a request.
  EXPECT_FALSE(requestFromJsonLine(R"({"method": "GET", "targ)"));  // a line still being written
}

TEST(MirrorRule, AcceptEncodingListsGzipWithAWeightAboveZero) {
  struct Case {
    const char* header;
    bool accepts;
  };
  // The pairs probe the edges: names match in any case, spaces around the semicolon are allowed,
  // 0.000 is still a weight of zero, and x-gzip must not match as a part of a word.
  for (const Case& c : {Case{"gzip", true}, Case{"deflate, gzip", true}, Case{"GZIP", true},
                        Case{"gzip;q=0.5, br", true}, Case{"br, gzip ; q=1", true},
                        Case{"gzip;q=0", false}, Case{"gzip; q=0.000", false}, Case{"x-gzip", false},
                        Case{"deflate", false}, Case{"", false}}) {
    RecordedRequest request{"GET", "/", {{"accept-encoding", c.header}}, false};
    EXPECT_EQ(request.acceptsGzip(), c.accepts) << c.header;
  }
  // No header at all counts as not accepting gzip. The extra parentheses keep the macro from
  // splitting the braces at their commas.
  EXPECT_FALSE((RecordedRequest{"GET", "/", {}, false}.acceptsGzip()));
}

}  // namespace
}  // namespace halvek::testing
