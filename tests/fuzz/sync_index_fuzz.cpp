// The local index as the file holds it: whatever decodes is written again and
// read back unchanged, since the sync trusts the index across runs.
#include "fuzz_input.h"
#include "sync/sync_index.h"

namespace {

bool sameIndex(const halvek::sync::SyncIndex& a, const halvek::sync::SyncIndex& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.Size != j->second.Size || i->second.MTime != j->second.MTime ||
        i->second.Hash != j->second.Hash) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  const halvek::sync::SyncIndex index = halvek::sync::decodeIndex(halvek::fuzz::textOf(data, size));
  auto text = halvek::sync::encodeIndex(index);
  require(text.has_value(), "a decoded index encodes");
  const halvek::sync::SyncIndex again = halvek::sync::decodeIndex(*text);
  require(sameIndex(index, again), "index decode-encode-decode is the same index");
  auto textAgain = halvek::sync::encodeIndex(again);
  require(textAgain && *textAgain == *text, "index encoding is stable");
  return 0;
}
