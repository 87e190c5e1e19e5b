// The in-process HTTPS mirror, seen by a plain HTTP/1.1 client of its own
// (Boost.Beast over OpenSSL, verifying the test CA and the address), so these
// tests show what the mirror puts on the wire, independent of the launcher.
#include <gtest/gtest.h>

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "support/https_mirror.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"

namespace halvek::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// answered and complete are separate because an answer can break off: a body cut short has the
// first without the second, and a connection closed before the headers has neither.
struct Fetched {
  bool answered = false;  // a status line and headers came
  int status = 0;
  http::response_header<> head;
  std::string body;
  bool complete = false;  // the body ended as its framing said it would
};

// One TLS connection to the mirror; requests on it share the connection.
class TlsClient {
 public:
  // Connects and shakes hands at once, throwing on failure, so a constructed client has a verified
  // connection. Verification is set up before the handshake, which is where the certificate is
  // checked against the test CA and the address.
  explicit TlsClient(std::uint16_t port) {
    tls_.load_verify_file(testCaCertificate());
    stream_.set_verify_mode(ssl::verify_peer);
    stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    stream_.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
    stream_.handshake(ssl::stream_base::client);
  }

  // Sends one request and reads one answer on the shared connection. Failures are returned in
  // Fetched instead of thrown, since several tests expect them. Redirects are not followed.
  Fetched get(const std::string& target, const Headers& headers = {}) {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request.set(name, value);
    Fetched fetched;
    beast::error_code error;
    http::write(stream_, request, error);
    if (error) return fetched;
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default limit on body size, which would otherwise make a large answer look
    // like a broken one.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // buffer_ belongs to the client, not to this call: a read may take in bytes beyond this
    // answer, and the next get needs them.
    http::read(stream_, buffer_, parser, error);
    // The parser keeps what arrived before an error, so the status, headers and partial body of a
    // cut answer can still be examined.
    fetched.answered = parser.is_header_done();
    if (fetched.answered) {
      fetched.status = static_cast<int>(parser.get().result_int());
      fetched.head = parser.get().base();
      fetched.body = parser.get().body();
    }
    // With a declared length, a connection that closes early is a read error here; this is how a
    // short body is told from a whole one.
    fetched.complete = !error;
    return fetched;
  }

 private:
  // The order of these members matters: stream_ is built from io_ and tls_, so both must be
  // declared before it and outlive it.
  asio::io_context io_;
  ssl::context tls_{ssl::context::tls_client};
  ssl::stream<tcp::socket> stream_{io_, tls_};
  beast::flat_buffer buffer_;
};

std::string gunzip(const std::string& packed) {
  z_stream z{};
  // 15 is the largest window and adding 16 makes zlib accept the gzip format alone, so a body in
  // zlib or bare deflate form fails.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // A fixed 1 MiB of room: content that unpacks to more would miss Z_STREAM_END and fail the test.
  std::string plain(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(plain.data());
  z.avail_out = static_cast<uInt>(plain.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  plain.resize(z.total_out);
  inflateEnd(&z);
  return plain;
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The first term repeats after 256 bytes; the second changes every 512, so that blocks differ
  // from their neighbours. Byte 0 is 0, while byte 512 is 0 ^ 1 = 1. A piece sent twice or out of
  // place therefore shows, though the whole pattern repeats after 128 KiB.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  return bytes;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class HttpsMirrorTest : public ::testing::Test {
 protected:
  // The mirror is already running when the body writes these files, so it has to find them at
  // request time. big, manifest and ready are declared after mirror but are initialized before the
  // body runs. On the way out the mirror is destroyed before the folder.
  HttpsMirrorTest() : root(folder.path() / "mirror"), mirror(root) {
    writeFile(root / "client" / "o" / "big", big);
    writeFile(root / "client" / "manifest-windows.json", manifest);
    writeFile(root / "updates" / "ready.json", ready);
  }

  TemporaryFolder folder;
  std::filesystem::path root;
  HttpsMirror mirror;
  // Larger than the mirror's read buffer, so it is sent in several pieces.
  const std::string big = patterned(600 * 1024 + 17);
  const std::string manifest = R"({"files": []})";
  // The spaces are legal JSON padding and compress well, which gives the gzip test a packed body
  // smaller than the plain one.
  const std::string ready = std::string(R"({"version": 20270101, "sha256": ""})") + std::string(400, ' ');
};

TEST_F(HttpsMirrorTest, ServesFilesByteForByteOnOneKeptConnection) {
  EXPECT_EQ(mirror.base(), "https://127.0.0.1:" + std::to_string(mirror.port()) + "/client/");
  EXPECT_EQ(mirror.updatesBase(), mirror.url("/updates/"));

  TlsClient client(mirror.port());
  // The second round shows that the first answer ended exactly at its declared length; a stray
  // byte would spoil the next status line on the same connection.
  for (int round = 0; round < 2; ++round) {
    Fetched object = client.get("/client/o/big");
    ASSERT_TRUE(object.complete);
    EXPECT_EQ(object.status, 200);
    EXPECT_EQ(object.head[http::field::content_length], std::to_string(big.size()));
    // Compared inside EXPECT_TRUE so that a failure doesn't print two bodies of 600 KiB.
    EXPECT_TRUE(object.body == big) << "the object's bytes differ";
  }
  Fetched record = client.get("/updates/ready.json");
  ASSERT_TRUE(record.complete);
  EXPECT_EQ(record.status, 200);
  EXPECT_EQ(record.body, ready);

  EXPECT_EQ(mirror.requestCount("/client/o/big"), 2u);
  EXPECT_EQ(mirror.requestCount("/updates/ready.json"), 1u);
  EXPECT_EQ(mirror.requests().size(), 3u);
}

TEST_F(HttpsMirrorTest, MissingFilesAndPathsOutsideTheRootAre404) {
  // The file really exists one level above the root, so a 404 for the paths with ".." means they
  // were refused, not that nothing was there.
  writeFile(folder.path() / "outside.txt", "secret");
  TlsClient client(mirror.port());
  // Several of these would reach a real file if handed to the file system: "/client//o/big" and
  // "/client/./o/big" both lead to big. Paths must match as written, and a folder is no file.
  for (const char* target : {"/client/missing", "/client/o/", "/client/o", "/client//o/big",
                             "/client/../../outside.txt", "/../outside.txt", "/client/./o/big"}) {
    Fetched fetched = client.get(target);
    ASSERT_TRUE(fetched.complete) << target;
    EXPECT_EQ(fetched.status, 404) << target;
    EXPECT_EQ(fetched.body, "") << target;
  }
  // The query is no part of the file's path.
  EXPECT_EQ(client.get("/client/o/big?any=query").status, 200);
}

// The rules change between requests on one open connection, so the mirror must look them up for
// each request and not once per connection.
TEST_F(HttpsMirrorTest, RulesAnswerInPlaceOfTheFileAndChangeWhileRunning) {
  const std::string path = "/client/manifest-windows.json";
  mirror.setRule(path, {.status = 503, .body = "busy"});
  TlsClient client(mirror.port());
  Fetched busy = client.get(path, {{"Authorization", "Basic dXNlcjpwYXNz"}});
  ASSERT_TRUE(busy.complete);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "busy");

  mirror.setRule(path, {.status = 500});
  // A rule with an error status and no body of its own answers with an empty body, not with the
  // file.
  EXPECT_EQ(client.get(path).status, 500);
  EXPECT_EQ(client.get(path).body, "");

  mirror.setRule(path, {.body = "other bytes"});
  EXPECT_EQ(client.get(path).body, "other bytes");

  mirror.clearRule(path);
  Fetched file = client.get(path);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, manifest);

  // The rule for any path covers the others, not a path with a rule of its own.
  mirror.setRules({{"*", {.status = 502}}, {"/client/o/big", {}}});
  // The empty rule for big still counts as its own: it shields the path from "*" and, with the
  // default status and no body, lets the file through.
  EXPECT_EQ(client.get(path).status, 502);
  EXPECT_EQ(client.get("/client/o/big").status, 200);

  auto seen = mirror.requests(path);
  // One request for the 503, two for the 500, then one each for the other body, the file and the
  // 502 make six.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].header("authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_FALSE(seen[1].hasHeader("Authorization"));
  EXPECT_EQ(seen[0].target, path);
}

TEST_F(HttpsMirrorTest, RedirectIsAnAnswerWithItsLocation) {
  const std::string elsewhere = mirror.url("/client/o/big");
  mirror.setRule("/client/moved", {.status = 302, .location = elsewhere});
  TlsClient client(mirror.port());
  Fetched moved = client.get("/client/moved");
  ASSERT_TRUE(moved.complete);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.head[http::field::location], elsewhere);
  EXPECT_EQ(moved.body, "");
  // The redirect is the whole answer; the mirror doesn't fetch or count the target itself.
  EXPECT_EQ(mirror.requestCount("/client/o/big"), 0u);
}

TEST_F(HttpsMirrorTest, CutWithDeclaredLengthLeavesTheAnswerShortAndCloses) {
  // The header still promises all 614417 bytes while 1000 are sent, so closing the connection is
  // what tells the client that the body is short.
  mirror.setRule("/client/o/big", {.cutAfter = 1000});
  TlsClient client(mirror.port());
  Fetched cut = client.get("/client/o/big");
  ASSERT_TRUE(cut.answered);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.head[http::field::content_length], std::to_string(big.size()));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.body, big.substr(0, 1000));
}

TEST_F(HttpsMirrorTest, WithoutDeclaredLengthTheBodyEndsProperlyWhereverItIsCut) {
  TlsClient client(mirror.port());
  mirror.setRule("/client/o/big", {.declareLength = false});
  Fetched whole = client.get("/client/o/big");
  ASSERT_TRUE(whole.complete);
  EXPECT_EQ(whole.head.count(http::field::content_length), 0u);
  EXPECT_TRUE(whole.body == big);

  mirror.setRule("/client/o/big", {.declareLength = false, .cutAfter = 1000});
  Fetched cut = client.get("/client/o/big");
  // Unlike the cut with a declared length, this one is invisible to the client: the framing ends
  // properly after 1000 bytes, complete is true, and the loss shows only by comparing the content.
  ASSERT_TRUE(cut.complete);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.head.count(http::field::content_length), 0u);
  EXPECT_EQ(cut.body, big.substr(0, 1000));

  // The connection goes on.
  EXPECT_EQ(client.get("/updates/ready.json").body, ready);
}

TEST_F(HttpsMirrorTest, GzipOnlyForRequestsThatAcceptIt) {
  mirror.setRule("/updates/ready.json", {.gzip = true});
  TlsClient client(mirror.port());

  Fetched packed = client.get("/updates/ready.json", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(packed.complete);
  EXPECT_EQ(packed.head[http::field::content_encoding], "gzip");
  // The declared length counts the packed bytes on the wire, not the size of the file.
  EXPECT_EQ(packed.head[http::field::content_length], std::to_string(packed.body.size()));
  EXPECT_LT(packed.body.size(), ready.size());
  EXPECT_EQ(gunzip(packed.body), ready);

  // Two ways of not accepting gzip: no header at all, and gzip named with a weight of zero. The
  // rule stays in place, so it is the request that decides.
  for (const Headers& headers : {Headers{}, Headers{{"Accept-Encoding", "gzip;q=0, deflate"}}}) {
    Fetched plain = client.get("/updates/ready.json", headers);
    ASSERT_TRUE(plain.complete);
    EXPECT_EQ(plain.head.count(http::field::content_encoding), 0u);
    EXPECT_EQ(plain.body, ready);
  }

  auto seen = mirror.requests("/updates/ready.json");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].acceptsGzip());
  // gzipped records what the mirror did, acceptsGzip what the client allowed.
  EXPECT_TRUE(seen[0].gzipped);
  EXPECT_FALSE(seen[1].gzipped);
  EXPECT_FALSE(seen[2].gzipped);
}

TEST_F(HttpsMirrorTest, DelayHoldsTheAnswerBack) {
  mirror.setRule("/client/manifest-windows.json", {.delay = 300ms});
  TlsClient client(mirror.port());
  // Started after the client is connected, so the handshake doesn't count towards the delay. The
  // bound is a lower one, which a slow machine can't break.
  auto start = std::chrono::steady_clock::now();
  Fetched late = client.get("/client/manifest-windows.json");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(late.body, manifest);
}

TEST_F(HttpsMirrorTest, TrickleSendsTheWholeBodyOneByteAtATime) {
  // No file has this path; the rule's body is enough for an answer.
  mirror.setRule("/client/slow", {.body = "abcd", .trickle = 200ms});
  TlsClient client(mirror.port());
  auto start = std::chrono::steady_clock::now();
  Fetched slow = client.get("/client/slow");
  // Four bytes have three pauses between them: 3 x 200 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(slow.body, "abcd");
  EXPECT_TRUE(slow.complete);
}

TEST_F(HttpsMirrorTest, HangUpClosesWithoutAnAnswer) {
  mirror.setRule("/client/manifest-windows.json", {.hangUp = true});
  TlsClient client(mirror.port());
  Fetched nothing = client.get("/client/manifest-windows.json");
  EXPECT_FALSE(nothing.answered);
  // The request is read and recorded before the connection closes, so a test can tell a hang-up
  // from a request that never arrived.
  EXPECT_EQ(mirror.requestCount("/client/manifest-windows.json"), 1u);
}

// Counted per connection: a new connection gets as many again.
TEST_F(HttpsMirrorTest, KeepAliveRequestsEndsAConnectionAsTheNextRequestArrives) {
  // The third request on a connection is the one that gets no answer. Each turn of the loop builds
  // a client of its own, and the second must again get two answers.
  mirror.setRule("*", {.keepAliveRequests = 2});
  for (int connection = 0; connection < 2; ++connection) {
    TlsClient client(mirror.port());
    EXPECT_EQ(client.get("/updates/ready.json").status, 200);
    EXPECT_EQ(client.get("/client/manifest-windows.json").status, 200);
    Fetched third = client.get("/updates/ready.json");
    EXPECT_FALSE(third.answered) << "answered " << third.status;
  }
  // Two per connection, the first and the third request: the unanswered one is counted too.
  EXPECT_EQ(mirror.requestCount("/updates/ready.json"), 4u);
}

TEST_F(HttpsMirrorTest, ManyConnectionsAtOnce) {
  constexpr int clients = 24, rounds = 3;
  std::vector<std::thread> threads;
  // The threads add to one atomic counter and the result is judged after the joins, so a bad
  // answer shows as a total below 24 x 3 = 72.
  std::atomic<int> right{0};
  for (int i = 0; i < clients; ++i) {
    // Captures by reference, which holds because the threads are joined before the test's locals
    // go.
    threads.emplace_back([&] {
      TlsClient client(mirror.port());
      for (int round = 0; round < rounds; ++round) {
        Fetched object = client.get("/client/o/big");
        if (object.complete && object.status == 200 && object.body == big) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, clients * rounds);
  EXPECT_EQ(mirror.requestCount("/client/o/big"), static_cast<std::size_t>(clients * rounds));
}

TEST(HttpsMirror, AStalledAnswerHoldsUpNoOtherAndEndsWithTheMirror) {
  TemporaryFolder folder;
  writeFile(folder.path() / "client" / "o" / "slow", patterned(5000));
  writeFile(folder.path() / "client" / "o" / "fast", patterned(3000));
  // Held in an optional so that the mirror can be ended in the middle of the test while its folder
  // and the waiting thread live on.
  std::optional<HttpsMirror> mirror(std::in_place, folder.path());
  // Ten minutes is far longer than the test may take: a mirror that waited for this answer at its
  // end would be noticed.
  mirror->setRule("/client/o/slow", {.cutAfter = 10, .holdAfterCut = 10min});

  Fetched stalled;
  // The port is copied when the lambda is made, so the thread doesn't touch the mirror, which is
  // destroyed while the thread still waits. The loop after it goes on once the slow request has
  // been recorded.
  std::thread waiting([&, port = mirror->port()] { stalled = TlsClient(port).get("/client/o/slow"); });
  while (mirror->requestCount("/client/o/slow") == 0) std::this_thread::sleep_for(5ms);

  EXPECT_EQ(TlsClient(mirror->port()).get("/client/o/fast").body, patterned(3000));
  mirror.reset();  // must not wait for the stalled answer
  // stalled is written by the other thread, so it may be read only after this join.
  waiting.join();
  EXPECT_TRUE(stalled.answered);
  EXPECT_FALSE(stalled.complete);
  // The ten bytes sent before the hold reach the client although the answer never finishes.
  EXPECT_EQ(stalled.body, patterned(5000).substr(0, 10));
}

TEST(HttpsMirror, RulesFileAndRequestLogOfTheMirrorProgram) {
  TemporaryFolder folder;
  auto rulesFile = folder.path() / "rules.json";
  auto log = folder.path() / "requests.log";
  writeFile(rulesFile, R"([{"path": "/client/a", "status": 503}])");
  HttpsMirror mirror(folder.path(), {.rulesFile = rulesFile, .requestLog = log});
  TlsClient client(mirror.port());
  EXPECT_EQ(client.get("/client/a").status, 503);

  // The mirror isn't told about the change; it has to notice the new text by the next request,
  // here on a connection already open.
  writeFile(rulesFile, R"([{"path": "/client/a", "body": "now"}])");
  EXPECT_EQ(client.get("/client/a").body, "now");
  writeFile(rulesFile, "[{not json");
  EXPECT_EQ(client.get("/client/a").body, "now");  // a broken text keeps the rules

  // The log is read while the mirror still runs, so a request's line must be in the file by the
  // time its answer has been received.
  std::ifstream lines(log);
  std::vector<RecordedRequest> logged;
  for (std::string line; std::getline(lines, line);) {
    auto request = requestFromJsonLine(line);
    ASSERT_TRUE(request) << request.error().message;
    logged.push_back(*request);
  }
  // One line for each of the three requests, including the one made while the rules file was
  // broken.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].target, "/client/a");
  EXPECT_EQ(logged[0].header("Host"), "127.0.0.1");
}

// At the start there are no earlier rules to keep, so a file that is missing or doesn't parse into
// rules throws, whereas a running mirror carries on with those it has. "{}" is valid JSON but not
// a list.
TEST(HttpsMirror, UnreadableRulesFileFailsAtTheStart) {
  TemporaryFolder folder;
  EXPECT_THROW(HttpsMirror(folder.path(), {.rulesFile = folder.path() / "missing.json"}),
               std::runtime_error);
  writeFile(folder.path() / "bad.json", "{}");
  EXPECT_THROW(HttpsMirror(folder.path(), {.rulesFile = folder.path() / "bad.json"}), std::runtime_error);
}

// The program, natively, with rules given at the start.
TEST(MirrorProgram, ServesRulesGivenAtTheStart) {
  MirrorProcess mirror({{"/client/a", {.status = 302, .location = "https://127.0.0.1/b"}}});
  // Written after the program has started, and served below without a restart.
  writeFile(mirror.root() / "updates" / "ready.json", "{}");
  TlsClient client(mirror.port());
  Fetched moved = client.get("/client/a");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.head[http::field::location], "https://127.0.0.1/b");
  EXPECT_EQ(client.get("/updates/ready.json").body, "{}");
  // The count comes from the mirror in its other process, so it shows that requests find their way
  // back to the test.
  EXPECT_EQ(mirror.requestCount("/client/a"), 1u);
}

}  // namespace
}  // namespace halvek::testing
