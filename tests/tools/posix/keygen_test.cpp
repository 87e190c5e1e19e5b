// keygen never hands out a key that the launcher refuses: such a draw is made
// again, and a source that gives nothing else is a fault, not a loop.
#include <gtest/gtest.h>

#include <string_view>

#include <string>
#include "release/signature.h"
#include "common/signing.h"
#include "support/release_signing.h"

namespace halvek::publish {
namespace {

PublicKey keyOf(std::string_view hex) {
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return key;
}

TEST(Keygen, DrawsAgainWhileTheKeyIsOneTheLauncherRefuses) {
  // y = 3 and x = 2: points of the curve with a coordinate below 2^192.
  const std::string_view draws[] = {"0300000000000000000000000000000000000000000000000000000000000000",
                                    "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a",
                                    halvek::testing::testReleaseKey};
  int drawn = 0;
  auto key = generateUsableKey([&]() -> Result<KeyPair> {
    KeyPair pair{};
    pair.publicKey = keyOf(draws[drawn++]);
    return pair;
  });
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(key->publicKey, keyOf(halvek::testing::testReleaseKey));
  EXPECT_TRUE(release::ed25519KeyUsable(key->publicKey));
}

TEST(Keygen, ASourceOfRefusedKeysOnlyIsAFault) {
  int drawn = 0;
  auto key = generateUsableKey([&]() -> Result<KeyPair> {
    ++drawn;
    KeyPair pair{};
    pair.publicKey = keyOf("0300000000000000000000000000000000000000000000000000000000000000");
    return pair;
  });
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().message.find("the launcher cannot use"), std::string::npos) << key.error().message;
  EXPECT_GT(drawn, 1);
}

}  // namespace
}  // namespace halvek::publish
