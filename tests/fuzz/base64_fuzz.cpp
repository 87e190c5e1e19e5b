// Base64 both ways: the input as bytes to encode, and as text to decode.
#include <algorithm>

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
    // Apart from the skipped line breaks the text has the encoding's length.
    const auto kept = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c != '\r' && c != '\n'; }));
    require(kept == again.size(), "decoded text length");
  }
  return 0;
}
