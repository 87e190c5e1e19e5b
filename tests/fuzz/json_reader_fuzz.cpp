// The JSON reader against nlohmann-json on the same bytes: the same values in
// the same order, and the same verdict at the same byte, whether the reader
// has the whole text or a source that hands it out in pieces. The first byte
// picks the piece size and whether only white space may follow the value.
#include "fuzz_input.h"
#include "json_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = (data[0] & 1) != 0 ? halvek::base::Rest::whiteSpaceOnly : halvek::base::Rest::ignored;
  const std::size_t piece = (data[0] >> 1) + 1;
  const std::string_view text = halvek::fuzz::textOf(data + 1, size - 1);
  const halvek::fuzz::JsonTrace reference = halvek::fuzz::referenceTrace(text, rest);
  halvek::fuzz::require(halvek::fuzz::readerTrace(text, rest) == reference, "the reader agrees with nlohmann-json");
  halvek::fuzz::require(halvek::fuzz::readerTrace(text, rest, piece) == reference,
                        "the reader agrees with nlohmann-json, in pieces");
  return 0;
}
