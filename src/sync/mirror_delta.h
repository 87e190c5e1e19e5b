// An object at the mirrors as the download core asks for it: whole, from an
// offset or by closed ranges, each piece of work at each mirror at most once,
// and its chunk map from beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/chunk_map.h"
#include "delta/range_source.h"
#include "sync/manifest.h"
#include "sync/mirror_client.h"

namespace halvek::sync {

class MirrorObject final : public delta::RangeSource {
 public:
  MirrorObject(MirrorClient& mirrors, const ManifestFile& file);
  Result<delta::RangeAnswer> fetch(delta::ByteRange range, delta::ServerTries& tries) override;
  Result<delta::RangeAnswer> fetchMap(delta::ByteRange range, delta::ServerTries& tries) override;
  void used(const delta::RangeAnswer& answer) override { mirrors_.remember(answer.server); }
  // The object's map from the first mirror that has one of this object: a
  // mirror without one, or with one of another object (a publish behind or
  // ahead), is passed by. A map larger than the object allows is not read.
  std::optional<base::ChunkMap> chunkMap() override;
  // A server of this object (the map's, which the ranges go to first) said
  // that it serves byte ranges.
  bool rangesPromised() const override { return rangesPromised_.load(); }

 private:
  Result<delta::RangeAnswer> request(const std::string& name, delta::ByteRange range, delta::ServerTries& tries);

  MirrorClient& mirrors_;
  const ManifestFile& file_;
  const std::string name_;
  std::atomic<bool> rangesPromised_{false};  // map parts come on several threads
};

}  // namespace halvek::sync
