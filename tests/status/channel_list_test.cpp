// The exchange with the connect server over a scripted stream: no network needed.
#include <gtest/gtest.h>

#include <deque>

#include "status/server_status.h"
#include "support/fake_connect_server.h"

namespace halvek::status {
namespace {

using testing::Bytes;
using testing::channelListAnswer;

// Hands out one scripted segment per read; after the last one, the end of the
// stream or, when silent, the error of a deadline.
class ScriptedStream final : public ByteStream {
 public:
  // Segments should not be empty: an empty one makes readSome return 0, which reads as the end of
  // the stream although more segments follow.
  ScriptedStream(std::vector<Bytes> segments, bool silentAtEnd = false)
      : segments_(segments.begin(), segments.end()), silentAtEnd_(silentAtEnd) {}

  // A read never crosses a segment boundary, and what does not fit the buffer stays for the next
  // read. A 4-byte segment read into 3 bytes gives 3, then 1.
  Result<std::size_t> readSome(std::span<std::uint8_t> buffer) override {
    ++reads;
    if (segments_.empty()) {
      if (silentAtEnd_) return fail("i/o timeout");
      return 0;
    }
    Bytes& front = segments_.front();
    std::size_t n = std::min(buffer.size(), front.size());
    std::copy_n(front.begin(), n, buffer.begin());
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) segments_.pop_front();
    return n;
  }

  Result<void> writeAll(std::span<const std::uint8_t> bytes) override {
    // Recorded before the failure check, so written also shows bytes whose write was reported as
    // failed.
    written.insert(written.end(), bytes.begin(), bytes.end());
    if (failWrites) return fail("broken pipe");
    return {};
  }

  Bytes written;
  int reads = 0;
  bool failWrites = false;

 private:
  std::deque<Bytes> segments_;
  bool silentAtEnd_;
};

// The server speaks first: channelList has to receive exactly these bytes before it sends the
// request.
const Bytes greeting{0xC1, 0x04, 0x00, 0x01};
const Bytes request{0xC1, 0x04, 0xF4, 0x06};
constexpr const char* noAnswer = "Нет ответа OpenQARN. Повтори подключение позже.";

std::vector<Bytes> splitIntoSingleBytes(const Bytes& bytes) {
  std::vector<Bytes> out;
  for (auto b : bytes) out.push_back({b});
  return out;
}

TEST(ChannelList, GreetingOffByAnyOneByteFailsBeforeTheRequest) {
  for (std::size_t i = 0; i < greeting.size(); ++i) {
    // Flipping the lowest and the highest bit gives two wrong values per byte, for example 0xC0
    // and 0x41 for 0xC1. The answer behind the greeting is valid, so the greeting alone causes the
    // failure.
    for (std::uint8_t delta : {1, 0x80}) {
      Bytes wrong = greeting;
      wrong[i] ^= delta;
      ScriptedStream stream({wrong, channelListAnswer(1)});
      auto result = channelList(stream);
      ASSERT_FALSE(result) << "byte " << i;
      EXPECT_EQ(result.error().message, noAnswer);
      EXPECT_TRUE(stream.written.empty()) << "byte " << i;
    }
  }
}

TEST(ChannelList, ChannelCounts) {
  // Both edges of the accepted range, 1 to 100, and the first value beyond each. The request is
  // sent in the refused cases too, since the count arrives with the answer.
  const std::pair<unsigned, bool> cases[] = {{1, true}, {3, true}, {100, true}, {0, false}, {101, false}};
  for (auto [count, accepted] : cases) {
    ScriptedStream stream({greeting, channelListAnswer(count)});
    auto result = channelList(stream);
    EXPECT_EQ(stream.written, request);
    if (accepted) {
      ASSERT_TRUE(result) << count;
      EXPECT_EQ(*result, "HALVEK онлайн · каналов: " + std::to_string(count));
    } else {
      ASSERT_FALSE(result) << count;
      EXPECT_EQ(result.error().message, noAnswer);
    }
  }
}

TEST(ChannelList, HeaderFieldsMustMatch) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  const Bytes good = channelListAnswer(2);  // length 15 = 0x000F
  // The length is high byte first at offsets 1 and 2. Against the true 15, the three length cases
  // claim 16, 14 and, with 0x01 in the high byte, 0x010F = 271, while the number of bytes sent
  // stays the same.
  const Case cases[] = {
      {"head 0xC1", 0, 0xC1},        {"code", 3, 0xF5},        {"sub-code", 4, 0x07},
      {"length one more", 2, 0x10},  {"length one less", 2, 0x0E},
      {"length high byte", 1, 0x01},
  };
  for (const auto& c : cases) {
    Bytes answer = good;
    answer[c.offset] = c.value;
    ScriptedStream stream({greeting, answer});
    auto result = channelList(stream);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, noAnswer) << c.what;
  }
}

TEST(ChannelList, AnswerSplitIntoManySegmentsIsAssembled) {
  std::vector<Bytes> segments = splitIntoSingleBytes(greeting);
  auto answer = splitIntoSingleBytes(channelListAnswer(5));
  segments.insert(segments.end(), answer.begin(), answer.end());
  // Every read now yields a single byte, so both the greeting and the answer have to be collected
  // over repeated reads.
  ScriptedStream stream(segments);
  auto result = channelList(stream);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "HALVEK онлайн · каналов: 5");
}

TEST(ChannelList, EntriesCutShortFail) {
  Bytes answer = channelListAnswer(4);
  // The header still announces four channels, but the last entry lacks a byte. It must fail both
  // when the stream ends there and when it falls silent.
  answer.pop_back();
  ScriptedStream stream({greeting, answer});
  EXPECT_FALSE(channelList(stream));

  ScriptedStream silent({greeting, answer}, /*silentAtEnd=*/true);
  EXPECT_FALSE(channelList(silent));

  // Five bytes end right after the sub-code at offset 4, so the answer breaks off inside its
  // header.
  ScriptedStream headerOnly({greeting, Bytes(answer.begin(), answer.begin() + 5)});
  EXPECT_FALSE(channelList(headerOnly));
}

TEST(ChannelList, BytesAfterTheEntriesAreLeftUnread) {
  Bytes answer = channelListAnswer(2);
  ScriptedStream stream({greeting, answer, Bytes{0xDE, 0xAD}});
  auto result = channelList(stream);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "HALVEK онлайн · каналов: 2");
  Bytes rest(8);
  // The extra bytes are a segment of their own, so one read too many in channelList would have
  // taken them. The buffer has room for 8, so getting 2 means both were untouched.
  EXPECT_EQ(*stream.readSome(rest), 2u);  // still there for nobody
}

TEST(ChannelList, SilenceAndEndOfStreamFail) {
  ScriptedStream silentServer({}, /*silentAtEnd=*/true);
  EXPECT_EQ(channelList(silentServer).error().message, noAnswer);
  ScriptedStream closed({});
  EXPECT_EQ(channelList(closed).error().message, noAnswer);
  ScriptedStream silentAfterGreeting({greeting}, true);
  EXPECT_EQ(channelList(silentAfterGreeting).error().message, noAnswer);
  // The request did go out, so this failure lies in waiting for the answer, unlike the two above,
  // which fail on the greeting.
  EXPECT_EQ(silentAfterGreeting.written, request);
}

TEST(ChannelList, AWriteErrorFails) {
  // A complete valid answer is waiting, so the result can fail only because the write error is not
  // ignored.
  ScriptedStream stream({greeting, channelListAnswer(1)});
  stream.failWrites = true;
  EXPECT_EQ(channelList(stream).error().message, noAnswer);
}

}  // namespace
}  // namespace halvek::status
