/*
 * Checks the path from key text and a signed JSON record to an accepted Release, and the text form
 * a Release is stored in. Key text becomes bytes through releaseKeyBytes, the Ed25519 check is
 * tried alone first, and then verify is run on whole records: an outer JSON object whose Message
 * and Signature are Base64, with the release's own JSON inside Message. Records are mostly signed
 * here with the test key, so a refusal can be pinned on the one thing a case changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "release/release_record.h"
#include "release/signature.h"
#include "support/launcher_process.h"
#include "support/release_signing.h"

namespace halvek::release {
namespace {

using testing::releaseMessage;
using testing::signedRecord;

// Decoding stops quietly at the first character that is no hex digit, so a mistyped constant gives
// fewer bytes, not an error.
std::vector<std::uint8_t> fromHex(std::string_view hex) { return releaseKeyBytes(hex); }

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Has the shape verify demands of SHA256, 64 lower-case hex digits; the cases with 63 digits or
// with capitals are refused.
const std::string digest(64, 'a');

TEST(Ed25519, RfcTestVectorsVerifyAndAChangedByteDoesNot) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    const auto key = fromHex(v.key);
    const auto message = fromHex(v.message);
    auto signature = fromHex(v.signature);
    EXPECT_TRUE(ed25519Valid(message, signature, key));
    // Byte 10 lies in R, the first 32 of the 64 bytes. The same XOR below puts the bit back, so
    // the longer message and the cut signature each fail for their own reason alone.
    signature[10] ^= 1;
    EXPECT_FALSE(ed25519Valid(message, signature, key));
    signature[10] ^= 1;
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(ed25519Valid(longer, signature, key));
    EXPECT_FALSE(ed25519Valid(message, std::span(signature).first(63), key));
  }
}

TEST(ReleaseRecord, ARecordSignedByOpenSslIsAccepted) {
  const std::string folder = testing::fixturePath("openssl-release");
  const std::string message = testing::readFile(folder + "/message");
  const std::string signature = testing::readFile(folder + "/signature");
  const std::string der = testing::readFile(folder + "/public.der");
  ASSERT_EQ(der.size(), 44u);  // the SubjectPublicKeyInfo prefix, then the 32 key bytes
  // Dropping 12 of the 44 bytes leaves the 32 of the raw key. The size has to be asserted first,
  // since substr throws when the text is shorter than 12.
  const auto key = bytesOf(std::string_view(der).substr(12));

  // Passing the signature read from the fixture keeps signedRecord from signing with the test key,
  // which would not match this public key.
  auto release = verify(bytesOf(signedRecord(message, bytesOf(signature))), key);
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->Version, 7);
  EXPECT_EQ(release->Entry, "Game/Main.exe");
  EXPECT_EQ(release->News, "Signed by OpenSSL <b>");
  // The same record under another key is refused.
  EXPECT_FALSE(verify(bytesOf(signedRecord(message, bytesOf(signature))), fromHex(testing::testReleaseKey)));
}

TEST(ReleaseRecord, VerifyAcceptsOnlySignedRecordsThatPassEveryRule) {
  const auto key = fromHex(testing::testReleaseKey);
  const std::string good = releaseMessage(3, digest, "Game/Main.exe", "news");
  const std::string base64Good = base::base64Encode(bytesOf(good));
  struct Case {
    const char* name;
    std::string data;
    bool accepted;
  };
  // Cases that break a rule of the inner record still carry a valid signature over it, so it is
  // the content check that refuses them. The version beyond range is 2^63, one more than a signed
  // 64-bit integer holds.
  const Case cases[] = {
      {"a good record", signedRecord(good), true},
      {"keys in lower case and an extra key",
       R"({"message":")" + base64Good + R"(","signature":")" +
           base::base64Encode(testing::ed25519Sign(good)) + R"(","Extra":1})",
       true},
      {"Base64 wrapped with CR LF", [&] {
         std::string wrapped = base64Good;
         // The literal puts four characters into the JSON text, the escapes \r\n, which the JSON
         // parser turns into a real CR LF inside the Base64. Raw line breaks would make the JSON
         // string itself invalid.
         wrapped.insert(8, "\\r\\n");
         return R"({"Message":")" + wrapped + R"(","Signature":")" + base::base64Encode(testing::ed25519Sign(good)) +
                R"("})";
       }(),
       true},
      {"white space after the record", signedRecord(good) + " \n", true},
      {"text after the record", signedRecord(good) + "x", false},
      {"signed over the Base64 text instead of the bytes", signedRecord(good, testing::ed25519Sign(base64Good)),
       false},
      {"not Base64", R"({"Message":"!!!!","Signature":"AAAA"})", false},
      {"the signature's unused low bits set", [&] {
         // 64 bytes end in one byte and "==": the symbol before holds four bits no byte takes.
         std::string text = base::base64Encode(testing::ed25519Sign(good));
         // 64 bytes encode to 88 characters, so index 85 is the last symbol before "==".
         char& last = text[text.size() - 3];
         // That symbol can only be A, Q, g or w (values 0, 16, 32, 48) when its low four bits are
         // clear. Taking the next letter sets the lowest bit, and a lenient decoder would still
         // yield the same 64 bytes.
         last = last == 'A' ? 'B' : last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x';
         return R"({"Message":")" + base64Good + R"(","Signature":")" + text + R"("})";
       }(),
       false},
      {"not JSON", "release", false},
      {"no signature", R"({"Message":")" + base64Good + R"("})", false},
      {"version 0", signedRecord(releaseMessage(0, digest, "Main.exe")), false},
      {"version as text", signedRecord(R"({"Version":"3","SHA256":")" + digest + R"(","Entry":"Main.exe"})"), false},
      {"version beyond 64 bits",
       signedRecord(R"({"Version":9223372036854775808,"SHA256":")" + digest + R"(","Entry":"Main.exe"})"), false},
      {"digest in capitals", signedRecord(releaseMessage(3, std::string(64, 'A'), "Main.exe")), false},
      {"digest too short", signedRecord(releaseMessage(3, std::string(63, 'a'), "Main.exe")), false},
      {"a backslash in Entry", signedRecord(releaseMessage(3, digest, "Game\\Main.exe")), false},
      {"Entry ending in .ex", signedRecord(releaseMessage(3, digest, "Game/Main.ex")), false},
      {"Entry leaving its folder", signedRecord(releaseMessage(3, digest, "../Main.exe")), false},
      {"Entry in capitals", signedRecord(releaseMessage(3, digest, "Game/MAIN.EXE")), true},
      {"Entry named otherwise", signedRecord(releaseMessage(3, digest, "Game/Other.exe")), true},
      {"inner record followed by text", signedRecord(good + "x"), false},
      {"inner keys in lower case",
       signedRecord(R"({"version":4,"sha256":")" + digest + R"(","entry":"Main.exe","news":"n"})"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = verify(bytesOf(c.data), key);
    EXPECT_EQ(release.has_value(), c.accepted);
    if (!release) {
      // Each refusal gives the same text, whichever rule was broken.
      EXPECT_EQ(release.error().message, invalidReleaseText);
    }
  }
  auto release = verify(bytesOf(signedRecord(good)), key);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->Version, 3);
  EXPECT_EQ(release->SHA256, digest);
  EXPECT_EQ(release->News, "news");
}

TEST(ReleaseRecord, KeysOfTheWrongLengthRefuseEveryRecord) {
  const std::string data = signedRecord(releaseMessage(3, digest, "Main.exe"));
  const std::string key(testing::testReleaseKey);
  // The newline ends the decoding after 64 digits, so the key still has its 32 bytes.
  EXPECT_TRUE(verify(bytesOf(data), releaseKeyBytes(key + "\n")));
  EXPECT_TRUE(verify(bytesOf(data), releaseKeyBytes(key + "zz")));
  // These give 0, 31, 31 and 0 bytes: the 63rd digit has no partner and is dropped, and a leading
  // "x" stops the decoding at once.
  for (const std::string& bad : {std::string(), key.substr(0, 62), key.substr(0, 63), "x" + key}) {
    SCOPED_TRACE(bad);
    auto release = verify(bytesOf(data), releaseKeyBytes(bad));
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, invalidReleaseText);
  }
}

TEST(ReleaseRecord, KeyTextDecodesDigitPairsUpToTheFirstNonDigit) {
  EXPECT_EQ(releaseKeyBytes("0aFf"), (std::vector<std::uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(releaseKeyBytes("0aF"), (std::vector<std::uint8_t>{0x0a}));
  // The "g" ends the decoding for good; the digit after it is not picked up again.
  EXPECT_EQ(releaseKeyBytes("0ag0"), (std::vector<std::uint8_t>{0x0a}));
  EXPECT_TRUE(releaseKeyBytes("").empty());
}

TEST(ReleaseRecord, InstalledFormIsCompactOrderedAndEscaped) {
  const Release release{.Version = 12, .SHA256 = digest, .Entry = "A/Main.exe", .News = "<b>&</b> \"x\""};
  auto text = encodeRelease(release);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"Version":12,"SHA256":")" + digest +
                       R"(","Entry":"A/Main.exe","News":"\u003cb\u003e\u0026\u003c/b\u003e \"x\""})");
  auto back = decodeRelease(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Version, 12);
  EXPECT_EQ(back->News, release.News);
  EXPECT_FALSE(decodeRelease("not json"));
  // A second JSON value after a complete one makes the whole text invalid, not just the rest
  // ignored.
  EXPECT_FALSE(decodeRelease(*text + "{}"));
}

}  // namespace
}  // namespace halvek::release
