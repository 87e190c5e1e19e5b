// Base64 both ways: the input as bytes to encode, and as text to decode.
#include <algorithm>
#include <iterator>
#include <string>

#include "base/base64.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace base = halvek::base;
  const auto bytes = halvek::fuzz::bytesOf(data, size);

  const std::string encoded = base::base64Encode(bytes);
  require(encoded.size() == (size + 2) / 3 * 4, "encoded length");
  auto back = base::base64Decode(encoded);
  require(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()), "encode-decode");

  const std::string_view text = halvek::fuzz::textOf(data, size);
  if (auto decoded = base::base64Decode(text)) {
    const std::string again = base::base64Encode(*decoded);
    auto twice = base::base64Decode(again);
    require(twice && *twice == *decoded, "decode-encode-decode");
    // One text for each byte string: apart from the skipped line breaks, the
    // text is the encoding of what it decodes to.
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return c != '\r' && c != '\n'; });
    require(kept == again, "decoded text is the encoding of its bytes");
  }
  return 0;
}
