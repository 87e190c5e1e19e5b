// The sync over HTTP/2 keeps many more requests in flight than it has
// download workers. nginx (the test mirror speaks HTTP/1.1 only) takes the
// sync's requests over HTTP/2 and passes each on to the test mirror on a
// connection of its own, so the mirror, which answers every request late,
// counts the requests in flight as each arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/digest.h"
#include "control/progress.h"
#include "support/chunk_maps.h"
#include "support/launcher_process.h"
#include "support/mirror_process.h"
#include "support/mirror_suite.h"
#include "support/nginx_server.h"
#include "support/publishing.h"
#include "sync/sync_engine.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Http2InFlight, ASyncKeepsMoreRequestsInFlightThanItHasWorkers) {
  auto program = testing::nginxProgram();
  if (!program) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
  testing::TemporaryFolder source, root, prefix;
  constexpr int files = 300;
  for (int i = 0; i < files; ++i) {
    testing::writeFile(source.path(), "Data/f" + std::to_string(i), "file number " + std::to_string(i));
  }
  // Answers wait until more requests are in flight than there are workers,
  // so that a loaded machine's slow requests still overlap.
  testing::MirrorProcess mirror({{"*", testing::MirrorRule{.delay = 100ms, .holdUntilInFlight = 9}},
                                 {"/client/manifest-windows.json", testing::MirrorRule{}}});
  testing::publishClient(source.path(), mirror.root() / "client");
  fs::create_directories(prefix.path() / "www");
  testing::Nginx nginx(*program, prefix.path() / "nginx", prefix.path() / "www", "",
                       "    location /client/ { proxy_pass https://127.0.0.1:" + std::to_string(mirror.port()) +
                           "; }");
  ASSERT_TRUE(nginx.running()) << nginx.errorLog();

  MirrorClient client(testing::testMirrorConfig(nginx.url("/client/")));
  control::ProgressState progress;
  SyncOutcome outcome = syncClient(client, progress, root.path().string(), [](std::string_view) {});
  ASSERT_TRUE(outcome.status) << outcome.status.error().message << "\n" << nginx.errorLog();
  EXPECT_EQ(outcome.count, files);
  EXPECT_EQ(testing::readFile(root.path() / "QarnMain" / "Data" / "f250"), "file number 250");

  for (const auto& line : nginx.accessLog()) {
    std::istringstream fields(line);
    std::string connection, protocol;
    fields >> connection >> protocol;
    EXPECT_EQ(protocol, "HTTP/2.0") << line;
  }
  int peak = 0;
  for (const auto& request : mirror.requests()) peak = std::max(peak, request.inFlight);
  EXPECT_GT(peak, 8);
  EXPECT_LE(peak, platform::HttpsTransport::maxStreamsPerConnection);
}

// The runs of a patch over HTTP/2: more of them in flight at once than the
// eight connections of HTTP/1.1 would carry.
TEST(Http2InFlight, APatchKeepsItsRunsInFlightTogether) {
  auto program = testing::nginxProgram();
  if (!program) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
  testing::TemporaryFolder root, prefix;
  constexpr std::size_t size = 8 << 20;
  constexpr std::size_t edits = 32;  // far apart: a run each
  const std::string oldContent = testing::randomBytes(size, 21);
  std::string newContent = oldContent;
  for (std::size_t i = 0; i < edits; ++i) {
    newContent.replace(i * (size / edits), 512, testing::randomBytes(512, 60 + static_cast<std::uint32_t>(i)));
  }
  testing::MirrorProcess mirror(testing::MirrorRules{});
  auto publish = [&](const std::string& content) {
    testing::TemporaryFolder source;
    testing::writeFile(source.path(), "Data/big.pak", content);
    testing::publishClient(source.path(), mirror.root() / "client");
    testing::writeChunkMaps(mirror.root() / "client" / "o");
  };
  fs::create_directories(prefix.path() / "www");
  testing::Nginx nginx(*program, prefix.path() / "nginx", prefix.path() / "www", "",
                       "    location /client/ { proxy_pass https://127.0.0.1:" + std::to_string(mirror.port()) +
                           "; }");
  ASSERT_TRUE(nginx.running()) << nginx.errorLog();
  MirrorClient client(testing::testMirrorConfig(nginx.url("/client/")));
  control::ProgressState progress;
  publish(oldContent);
  SyncOutcome first = syncClient(client, progress, root.path().string(), [](std::string_view) {});
  ASSERT_TRUE(first.status) << first.status.error().message << "\n" << nginx.errorLog();

  publish(newContent);
  const std::string object = "/client/o/" + base::sha256Text(newContent);
  mirror.setRule(object, testing::MirrorRule{.delay = 200ms, .rangesOnly = true});
  SyncOutcome second = syncClient(client, progress, root.path().string(), [](std::string_view) {});
  ASSERT_TRUE(second.status) << second.status.error().message << "\n" << nginx.errorLog();
  EXPECT_TRUE(testing::readFile(root.path() / "QarnMain" / "Data" / "big.pak") == newContent);

  int peak = 0;
  std::size_t ranged = 0;
  for (const auto& request : mirror.requests(object)) {
    if (!request.hasHeader("Range")) continue;
    ++ranged;
    peak = std::max(peak, request.inFlight);
  }
  EXPECT_GE(ranged, edits);
  EXPECT_GT(peak, platform::HttpsTransport::maxConnectionsPerHost);
}

}  // namespace
}  // namespace halvek::sync
