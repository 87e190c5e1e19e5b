// The probe over real TCP against a fake connect server on a loopback address.
#include <gtest/gtest.h>

#include <chrono>

#include "status/server_status.h"
#include "support/fake_connect_server.h"

namespace halvek::status {
namespace {

using namespace std::chrono_literals;
using testing::channelListAnswer;
using testing::FakeConnectServer;
using testing::Bytes;

TEST(ServerStatus, AnswerInSegmentsOverTheNetwork) {
  Bytes answer = channelListAnswer(7);
  // The answer is 35 bytes, cut into 3, 6 and 26. The first cut falls inside the 7-byte header and
  // the second inside the first channel's entry, so the probe has to join partial reads.
  FakeConnectServer server({.answer = {Bytes(answer.begin(), answer.begin() + 3),
                                       Bytes(answer.begin() + 3, answer.begin() + 9),
                                       Bytes(answer.begin() + 9, answer.end())},
                            .delayBetweenSegments = 50ms});
  auto result = serverStatus(server.address());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "HALVEK онлайн · каналов: 7");
  // Returns only after the probe has closed its connection, so this also shows that nothing
  // followed the four bytes.
  EXPECT_EQ(server.receivedOnFirstConnection(), (Bytes{0xC1, 0x04, 0xF4, 0x06}));
}

TEST(ServerStatus, NothingListeningIsNoConnection) {
  auto result = serverStatus("127.0.0.31");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, noConnectionText);
}

TEST(ServerStatus, ASilentServerFailsAtTheDeadline) {
  // The server accepts and reads but never greets, so connecting succeeds and only the wait for
  // data can fail.
  FakeConnectServer server({.silent = true});
  auto begun = std::chrono::steady_clock::now();
  auto result = serverStatus(server.address());
  auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, noAnswerText);
  // The deadline is the behaviour here, not a speed goal: the probe must wait for it.
  EXPECT_GE(took, 4900ms);
  // The probe speaks only after the greeting.
  EXPECT_TRUE(server.receivedOnFirstConnection().empty());
}

TEST(ServerStatus, CountZeroIsNoAnswer) {
  // A well-formed answer of just the 7-byte header; it shares its text with the deadline.
  FakeConnectServer server({.answer = {channelListAnswer(0)}});
  EXPECT_EQ(serverStatus(server.address()).error().message, noAnswerText);
}

}  // namespace
}  // namespace halvek::status
