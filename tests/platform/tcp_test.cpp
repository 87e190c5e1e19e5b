// The TCP client's own failures, worded like every message the launcher shows.
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include "support/mirror_process.h"

namespace halvek::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpConnection, OwnFailuresAreWordedInRussian) {
  auto nowhere = TcpConnection::connect("not-an-address", 1, 1s);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message, "не адрес IPv4: not-an-address");

  // The mirror waits for a TLS greeting that never comes: nothing to read.
  testing::MirrorProcess silent;
  auto connection = TcpConnection::connect("127.0.0.1", silent.port(), 5s);
  ASSERT_TRUE(connection) << connection.error().message;
  connection->setDeadline(std::chrono::steady_clock::now() + 200ms);
  std::uint8_t buffer[16];
  auto read = connection->readSome(buffer);
  ASSERT_FALSE(read) << "read " << *read << " bytes";
  EXPECT_EQ(read.error().message, "время ожидания истекло");
}

}  // namespace
}  // namespace halvek::platform
