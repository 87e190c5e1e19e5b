#include "sync/sync_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "support/launcher_process.h"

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

// Bigger than one written piece: the file holds exactly the text, the pieces
// joined without a seam.
TEST(SyncIndex, StoresABigIndexAsItsText) {
  SyncIndex index;
  for (int i = 0; i < 3000; ++i) {
    index["data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin"] = {i, 1'766'000'000'000'000'000 + i,
                                                                                  std::string(64, 'a' + i % 6)};
  }
  const std::string expected = writtenAsDocument(index);
  ASSERT_GT(expected.size(), 3u * 64 * 1024);
  EXPECT_EQ(encodeIndex(index).value(), expected);

  testing::TemporaryFolder folder;
  const std::string path = (folder.path() / "sync-index.json").string();
  ASSERT_TRUE(storeIndex(path, index));
  std::ifstream in(path, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(loadIndex(path).size(), index.size());
  // An index that cannot be written leaves the file as it was.
  EXPECT_FALSE(storeIndex(path, {{"bad\xFF", {1, 2, "h"}}}));
  in.close();
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), expected);
}

}  // namespace
}  // namespace halvek::sync
