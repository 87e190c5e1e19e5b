// The object's bytes written into the partial file in order, block by block,
// each block hashed on a helper thread while the file takes it and the next
// block is made: hashing the whole new file is the larger part of a delta write.
#pragma once

#include <cstdint>
#include <future>
#include <vector>

#include "base/progress_sink.h"
#include "base/result.h"
#include "delta/partial_file.h"

namespace halvek::delta {

class HashingWriter {
 public:
  HashingWriter(PartialFile& target, base::ProgressSink& progress) : target_(target), progress_(progress) {}
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;
  // The target's digest holds every byte put when the writer goes.
  ~HashingWriter() { waitForHash(); }

  // Where a block's bytes came from: only those of the wire measure the link.
  enum class Origin { wire, disk };

  // Writes the block after those before it and starts its hash. Returns the
  // buffer of the block before, free again, for the caller to fill anew; a
  // write that failed is of kind localDisk.
  Result<std::vector<std::uint8_t>> put(std::vector<std::uint8_t> block, Origin origin);

 private:
  void waitForHash();

  PartialFile& target_;
  base::ProgressSink& progress_;
  std::vector<std::uint8_t> hashed_;  // the block being hashed
  std::future<void> hashing_;         // of hashed_; last, so that it is waited for first
};

}  // namespace halvek::delta
