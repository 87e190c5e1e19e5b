// Where the bytes of an object that are not found locally come from: closed
// Range requests for it, at a mirror or a release channel alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/https.h"

namespace halvek::delta {

// One answer to a request of bytes first to last of the object, as it came.
struct RangeAnswer {
  int status = 0;
  std::string contentRange;  // the Content-Range value, empty when none
  // The body came content-encoded: its Content-Range counts encoded bytes.
  bool contentDecoded = false;
  std::unique_ptr<platform::HttpBody> body;
};

// Called from several threads at once: one request each.
class RangeSource {
 public:
  virtual ~RangeSource() = default;
  // No answer at all is an error; any answer, whatever its status, is returned
  // with its body open for the plan to judge.
  virtual Result<RangeAnswer> fetchRange(std::uint64_t first, std::uint64_t last) = 0;
};

}  // namespace halvek::delta
