#include "sync/sync_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"

namespace halvek::sync {
namespace {

// The index as the general JSON writer puts it: the written form the index
// file has always had.
std::string writtenAsDocument(const SyncIndex& index) {
  std::vector<std::pair<std::string, base::OrderedValue>> members;
  for (const auto& [key, entry] : index) {
    members.emplace_back(key, base::OrderedValue{{"s", entry.Size}, {"m", entry.MTime}, {"h", entry.Hash}});
  }
  return base::write(base::sortedObject(std::move(members))).value();
}

TEST(SyncIndex, EncodesAsTheDocumentWriterDoes) {
  const SyncIndex index = {
      {"main.exe", {17, 1'700'000'000'123'456'789, std::string(64, 'a')}},
      {"data/\xD0\xB6.bin", {0, -1, "not a digest <&> \"\\\n"}},
      {"z", {INT64_MAX, INT64_MIN, ""}},
      {"data/a b.bmd", {8'589'934'592, 0, std::string(64, 'f')}},
  };
  auto text = encodeIndex(index);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, writtenAsDocument(index));
  const SyncIndex back = decodeIndex(*text);
  EXPECT_EQ(back.size(), index.size());
  EXPECT_EQ(back.at("z").MTime, INT64_MIN);
  EXPECT_EQ(back.at("data/\xD0\xB6.bin").Hash, "not a digest <&> \"\\\n");

  EXPECT_EQ(encodeIndex({}).value(), "{}");
  // A text that is not UTF-8 (a stray byte kept by lower-casing) cannot be written.
  EXPECT_FALSE(encodeIndex({{"bad\xFF", {1, 2, "h"}}}));
}

}  // namespace
}  // namespace halvek::sync
