// The mirror program as the tests of both builds start it, reached through the
// launcher's own HTTPS transport: natively with the test CA as extra trust,
// under wine through the prefix's machine root store alone.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/https.h"
#include "platform/tcp.h"
#include "support/mirror_process.h"

namespace halvek::testing {
namespace {

using namespace std::chrono_literals;

platform::TransportOptions testTrust() {
  platform::TransportOptions options;
#ifndef _WIN32
  options.extraTrustFile = testCaCertificate();
#endif
  return options;
}

// Reads until a read gives 0 bytes, which marks the end of the body. An error is recorded as a
// test failure and the bytes read so far are returned, so the caller's comparison still runs.
std::string readBody(platform::HttpBody& body) {
  std::string bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = body.read(buffer);
    if (!n) {
      ADD_FAILURE() << n.error().message;
      return bytes;
    }
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(MirrorProcess, ServesTheTestCaTrustedThroughTheLaunchersTransport) {
  MirrorProcess mirror({{"/client/busy", {.status = 503}}});
  std::string object(70000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is 1792 + 1, which is 1 in the low byte. A block that is lost or sent twice therefore changes
  // the comparison.
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 7 + i / 251);
  writeFile(mirror.root() / "client" / "o" / "object", object);
  EXPECT_EQ(mirror.base(), "https://127.0.0.1:" + std::to_string(mirror.port()) + "/client/");

  platform::HttpsTransport transport(testTrust());
  auto answer = transport.get({.url = mirror.base() + "o/object",
                               .headers = {{"Authorization", "Basic dXNlcjpwdw=="}}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->contentLength, object.size());
  EXPECT_EQ(readBody(*answer->body), object);

  auto busy = transport.get({.url = mirror.base() + "busy"});
  ASSERT_TRUE(busy) << busy.error().message;
  EXPECT_EQ(busy->status, 503);

  // A rule set while the program runs answers the next request.
  mirror.setRule("/client/o/object", {.status = 404});
  auto gone = transport.get({.url = mirror.base() + "o/object"});
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(gone->status, 404);

  auto seen = mirror.requests("/client/o/object");
  // The answers 200 and 404 for this path both count. The size is asserted because seen[0] is read
  // next.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(mirror.requestCount("/client/busy"), 1u);
  // Two requests for the object and one for the busy path: a repeat by the transport after the 503
  // would make the total larger.
  EXPECT_EQ(mirror.requests().size(), 3u);
}

TEST(MirrorProcess, StopsWhenItsOwnerGoes) {
  // Kept outside the block so that the number outlives the mirror.
  std::uint16_t port = 0;
  {
    MirrorProcess mirror;
    port = mirror.port();
    // Shows that the port was open while the mirror lived; without it, the refused connection
    // below would prove nothing.
    EXPECT_TRUE(platform::TcpConnection::connect("127.0.0.1", port, 5s));
  }
  auto after = platform::TcpConnection::connect("127.0.0.1", port, 5s);
  EXPECT_FALSE(after) << "the mirror still listens on port " << port;
}

}  // namespace
}  // namespace halvek::testing
