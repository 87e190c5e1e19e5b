// Ed25519 verified as RFC 8032 has it strictly: no second signature from an
// S beyond the group order, no key that is no canonical point or of small
// order, and no input that makes libgcrypt abort the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/ed25519_encoding.h"
#include "release/release_record.h"
#include "release/signature.h"
#include "support/release_signing.h"

namespace halvek::release {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex) { return releaseKeyBytes(hex); }
Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The first key of RFC 8032's test vectors (the test signing key) and its signature of "".
const std::string testKey(testing::testReleaseKey);
const std::string emptySignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
const std::string groupOrder = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// The signature with S raised by k times the group order (S < L, so it stays within 256 bits for k <= 8).
Bytes withSPlusMultipleOfL(Bytes signature, unsigned k) {
  const Bytes order = fromHex(groupOrder);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + k * order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(carry, 0u);
  return signature;
}

ed25519::Encoding encoding(const Bytes& bytes) { return std::span<const std::uint8_t, 32>(bytes.data(), 32); }

Bytes withS(Bytes signature, std::string_view sHex) {
  const Bytes s = fromHex(sHex);
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  return signature;
}

TEST(Ed25519Strict, SBeyondTheGroupOrderIsNoSecondSignature) {
  const Bytes key = fromHex(testKey);
  const Bytes good = fromHex(emptySignature);
  ASSERT_TRUE(ed25519Valid({}, good, key));
  for (unsigned k : {1u, 2u, 8u}) {
    SCOPED_TRACE("S + " + std::to_string(k) + "L");
    EXPECT_FALSE(ed25519Valid({}, withSPlusMultipleOfL(good, k), key));
  }
  // A record the publisher signed, with S + L: the launcher refuses it.
  const std::string message = testing::releaseMessage(3, std::string(64, 'a'), "Main.exe");
  const Bytes signature = testing::ed25519Sign(message);
  ASSERT_TRUE(verify(bytesOf(testing::signedRecord(message, signature)), key));
  auto forged = verify(bytesOf(testing::signedRecord(message, withSPlusMultipleOfL(signature, 1))), key);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message, invalidReleaseText);
}

TEST(Ed25519Strict, TheBoundOnSIsL) {
  const std::string justBelow = "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const std::string top = std::string(62, 'f') + "ff";
  struct Case {
    std::string s;
    bool below;
  };
  const Case cases[] = {
      {groupOrder, false},
      {justBelow, true},
      {top, false},
      {std::string(64, '0'), true},
      // Below L in every byte but the top one, which is L's plus one.
      {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000011", false},
      // Above L in a low byte only: still below, as the top bytes decide.
      {"eed3f55c1a631258d69cf7a2def9de14000000000000000000000000000000" "0f", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    const Bytes s = fromHex(c.s);
    EXPECT_EQ(ed25519::belowGroupOrder(encoding(s)), c.below);
  }
  // S = L is refused by the bound, S = L - 1 gets past it and is simply the wrong S.
  const Bytes key = fromHex(testKey);
  EXPECT_FALSE(ed25519Valid({}, withS(fromHex(emptySignature), groupOrder), key));
  EXPECT_FALSE(ed25519Valid({}, withS(fromHex(emptySignature), justBelow), key));
}

using testing::unusableReleaseKeys;

TEST(Ed25519Strict, UnusableKeysVerifyNothing) {
  const Bytes signature = fromHex(emptySignature);
  for (std::string_view hex : unusableReleaseKeys) {
    SCOPED_TRACE(std::string(hex));
    const Bytes key = fromHex(hex);
    EXPECT_FALSE(ed25519KeyUsable(key));
    EXPECT_FALSE(ed25519Valid({}, signature, key));
    EXPECT_FALSE(ed25519Valid(bytesOf("m0"), Bytes(64, 0), key));
    auto release = verify(bytesOf(testing::signedRecord("{}")), key);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, invalidReleaseText);
  }
  // An order-8 key with R of small order and S = 0, which libgcrypt alone accepts for "m0".
  Bytes lax(64, 0);
  const Bytes orderEight = fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  EXPECT_FALSE(ed25519Valid(bytesOf("m0"), lax, orderEight));
  // The keys of RFC 8032's vectors are usable.
  for (const char* hex : {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                          "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                          "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"}) {
    EXPECT_TRUE(ed25519KeyUsable(fromHex(hex))) << hex;
  }
}

TEST(Ed25519Strict, ARefusedKeyNamesTheRuleItBreaks) {
  using enum KeyFault;
  const KeyFault expected[] = {smallOrder,   smallOrder,   smallOrder,   smallOrder,      smallOrder,     smallOrder,
                               smallOrder,   smallOrder,   yNotReduced,  yNotReduced,     yNotReduced,    yNotReduced,
                               yNotReduced,  negativeZero, negativeZero, notOnCurve,      shortCoordinate, shortCoordinate};
  static_assert(std::size(expected) == std::size(unusableReleaseKeys));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(std::string(unusableReleaseKeys[i]));
    EXPECT_EQ(ed25519KeyFault(fromHex(unusableReleaseKeys[i])), expected[i]);
  }
  EXPECT_EQ(ed25519KeyFault(Bytes(31, 1)), length);
  EXPECT_EQ(ed25519KeyFault(fromHex(testKey)), std::nullopt);
}

// R must decode canonically; one of small order is kept, as RFC 8032 and
// libgcrypt both verify it. These signatures of "abc" under the test key have
// S = h a for R the neutral point, so R + hA is S B exactly.
TEST(Ed25519Strict, RDecodesCanonicallyAndMayBeOfSmallOrder) {
  const Bytes key = fromHex(testKey);
  const Bytes abc = bytesOf("abc");
  struct Case {
    const char* what;
    const char* signature;
    bool valid;
  };
  const Case cases[] = {
      {"R the neutral point",
       "0100000000000000000000000000000000000000000000000000000000000000"
       "1b801c940b1ed32cf8ec0851509736fe16c6637b93e6664213cbd155f641a103",
       true},
      {"R the neutral point written as y = p + 1",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
       "03287fc1f9f22ed85b505a63ecef3dc9f42ab5a809c15470f315720d91ce810c",
       false},
      {"R the neutral point with the sign bit on x = 0",
       "0100000000000000000000000000000000000000000000000000000000000080"
       "1ad583cf39c4f611265ed7d5500577de8cdc3d76286d7a540c637ca21560650c",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ed25519Valid(abc, fromHex(c.signature), key), c.valid);
  }
  // Any R at all, S of any size below L: a verdict, never an abort.
  for (std::string_view r : unusableReleaseKeys) {
    for (const std::string& s :
         {std::string(64, '0'), std::string("01") + std::string(62, '0'), emptySignature.substr(64)}) {
      SCOPED_TRACE(std::string(r) + " " + s);
      EXPECT_FALSE(ed25519Valid(abc, fromHex(std::string(r) + s), key));
    }
  }
}

TEST(Ed25519Strict, PointsDecodeAsTheRfcHasThem) {
  // The base point, y = 4/5, and its negative: x is known.
  const Bytes base = fromHex("5866666666666666666666666666666666666666666666666666666666666666");
  auto point = ed25519::decodePoint(encoding(base));
  ASSERT_TRUE(point);
  EXPECT_EQ(Bytes(point->x.begin(), point->x.end()),
            fromHex("1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921"));
  EXPECT_TRUE(ed25519::libgcryptComputesWith(*point));
  const Bytes negative = fromHex("58666666666666666666666666666666666666666666666666666666666666e6");
  auto negated = ed25519::decodePoint(encoding(negative));
  ASSERT_TRUE(negated);
  EXPECT_EQ(negated->y, point->y);
  EXPECT_EQ(Bytes(negated->x.begin(), negated->x.end()),
            fromHex("d32ada709fd2a9364d58da6a9f38d396a3232902ce1d5b3f01ac91322cc9965e"));

  // The unusable keys above, in order: which of them are points at all.
  const bool decodes[] = {true,  true,  true,  true,  true,  true,  true,  true,  false,
                          false, false, false, false, false, false, false, true,  true};
  static_assert(std::size(decodes) == std::size(unusableReleaseKeys));
  for (std::size_t i = 0; i < std::size(unusableReleaseKeys); ++i) {
    SCOPED_TRACE(std::string(unusableReleaseKeys[i]));
    const Bytes key = fromHex(unusableReleaseKeys[i]);
    auto decoded = ed25519::decodePoint(encoding(key));
    EXPECT_EQ(decoded.has_value(), decodes[i]);
    EXPECT_EQ(ed25519::smallOrder(encoding(key)), i < 8);
    if (decoded && i >= 8) {
      EXPECT_FALSE(ed25519::libgcryptComputesWith(*decoded));
    }
  }
}

}  // namespace
}  // namespace halvek::release
