/*
 * Cuts local files into chunk records one after another, reading each through a wrapper that turns
 * a set stop flag into a read error, so that a stop also reaches the middle of a file.
 */
#include "delta/source_cuts.h"

#include <utility>

#include "platform/files.h"

namespace halvek::delta {
namespace {

// A file's bytes until the stop is set.
class StoppableReader final : public base::ByteReader {
 public:
  StoppableReader(base::ByteReader& in, const std::atomic<bool>* stop) : in_(in), stop_(stop) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Looked at before each read, so a stop takes effect at the next buffer.
    if (stop_ && stop_->load(std::memory_order_relaxed)) return fail("the cut was stopped");
    return in_.read(buffer);
  }

 private:
  base::ByteReader& in_;
  const std::atomic<bool>* stop_;
};

}  // namespace

SourceChunks cutSources(const std::vector<std::string>& paths, const std::atomic<bool>* stop) {
  // One slot for each path from the start: a skipped file leaves its slot empty, and the indexes
  // still match paths.
  SourceChunks cut(paths.size());
  for (std::size_t source = 0; source < paths.size(); ++source) {
    auto in = platform::InputFile::open(paths[source]);
    if (!in) continue;  // gone or unreadable: nothing from it
    StoppableReader reader(*in, stop);
    if (auto records = base::chunkRecords(reader)) cut[source] = std::move(*records);
  }
  return cut;
}

}  // namespace halvek::delta
