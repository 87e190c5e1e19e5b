// The Ed25519 check on any key, signature and message: the input is the 32
// key bytes, the 64 signature bytes, then the message. No input aborts the
// process inside libgcrypt; a point decodes only from its one canonical
// encoding; and a valid signature has no twin with S raised by the group order.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "release/ed25519_encoding.h"
#include "release/signature.h"

namespace {

namespace ed25519 = halvek::release::ed25519;
using halvek::fuzz::require;

constexpr std::uint8_t groupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

void requireCanonical(ed25519::Encoding encoding) {
  const auto point = ed25519::decodePoint(encoding);
  if (!point) return;
  ed25519::FieldElement again = point->y;
  if ((point->x[0] & 1) != 0) again[31] |= 0x80;
  require(std::equal(again.begin(), again.end(), encoding.begin()), "a point decodes from its own encoding only");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 96) return 0;
  const auto input = halvek::fuzz::bytesOf(data, size);
  const auto key = input.first<32>();
  const auto signature = input.subspan<32, 64>();
  const auto message = input.subspan(96);
  requireCanonical(key);
  requireCanonical(signature.first<32>());

  if (!halvek::release::ed25519Valid(message, signature, key)) return 0;
  require(halvek::release::ed25519KeyUsable(key), "only a usable key verifies");
  require(ed25519::belowGroupOrder(signature.subspan<32, 32>()), "a valid S is below the group order");
  std::vector<std::uint8_t> twin(signature.begin(), signature.end());
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = twin[32 + i] + groupOrder[i] + carry;
    twin[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  require(!halvek::release::ed25519Valid(message, twin, key), "S + L is no second signature");
  return 0;
}
