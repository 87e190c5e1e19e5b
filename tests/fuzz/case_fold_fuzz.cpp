// Case folding and lower-casing of arbitrary bytes: comparison is an
// equivalence on what it was given, and lower-casing reaches a fixed point.
#include <algorithm>

#include "base/case_fold.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halvek::fuzz::require;
  namespace base = halvek::base;
  // Two texts: the input split at its first zero byte.
  const std::string_view all = halvek::fuzz::textOf(data, size);
  const std::size_t cut = std::min(all.find('\0'), all.size());
  const std::string_view a = all.substr(0, cut);
  const std::string_view b = all.substr(std::min(cut + 1, all.size()));

  require(base::equalFold(a, a), "fold is reflexive");
  require(base::equalFold(a, b) == base::equalFold(b, a), "fold is symmetric");

  const std::string lower = base::lowerCase(a);
  require(base::lowerCase(lower) == lower, "lower-casing is idempotent");

  // ASCII letters differ only in case for every text.
  std::string upper(a);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  require(base::equalFold(a, upper), "ASCII case does not count");
  return 0;
}
