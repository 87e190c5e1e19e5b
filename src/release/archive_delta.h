// A release's archive at the channel as the download core asks for it: whole
// or by ranges, and the publisher's chunk map beside it, which lets a new
// archive be made from the chunks of the older ones in the release folder.
// The map is not signed and decides only what is fetched: the signed digest
// of the whole archive decides what is kept.
#pragma once

#include <optional>
#include <string>

#include "base/chunk_map.h"
#include "delta/range_source.h"
#include "release/channel.h"
#include "release/release_record.h"

namespace halvek::release {

// The archive's map from the channel, or nothing when there is none or one
// that is not of the signed archive. The record names no size: the one the
// map's header gives bounds it, and a size beyond any archive's is refused.
std::optional<base::ChunkMap> fetchArchiveMap(const ChannelConfig& channel, const Release& release);

class ChannelArchive final : public delta::RangeSource {
 public:
  ChannelArchive(const ChannelConfig& channel, const Release& release)
      : channel_(channel),
        release_(release),
        file_(channel, base::archiveName(release.SHA256)),
        map_(channel, base::archiveName(release.SHA256) + std::string(base::chunkMapSuffix)) {}
  Result<delta::RangeAnswer> fetch(delta::ByteRange range, delta::ServerTries& tries) override {
    return file_.fetch(range, tries);
  }
  Result<delta::RangeAnswer> fetchMap(delta::ByteRange range, delta::ServerTries& tries) override {
    return map_.fetch(range, tries);
  }
  std::optional<base::ChunkMap> chunkMap() override { return fetchArchiveMap(channel_, release_); }

 private:
  const ChannelConfig& channel_;
  const Release& release_;
  ChannelFile file_;
  ChannelFile map_;
};

}  // namespace halvek::release
