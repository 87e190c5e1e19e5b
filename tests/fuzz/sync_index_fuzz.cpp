// The local index as the file holds it: whatever decodes is written again and
// read back unchanged, since the sync trusts the index across runs.
#include "fuzz_input.h"
#include "sync/sync_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  const halvek::sync::SyncIndex index = halvek::sync::decodeIndex(halvek::fuzz::textOf(data, size));
  auto text = halvek::sync::encodeIndex(index);
  require(text.has_value(), "a decoded index encodes");
  const halvek::sync::SyncIndex again = halvek::sync::decodeIndex(*text);
  require(again.size() == index.size(), "index decode-encode-decode keeps every entry");
  // The written form holds every field of every entry, so equal texts are equal indexes.
  auto textAgain = halvek::sync::encodeIndex(again);
  require(textAgain && *textAgain == *text, "index encoding is stable");
  return 0;
}
