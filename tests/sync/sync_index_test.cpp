#include "sync/sync_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "support/launcher_process.h"

namespace halvek::sync {
namespace {

using Model = std::map<std::string, IndexEntry>;

// The index as the general JSON writer puts it: the written form the index
// file has always had.
std::string writtenAsDocument(const Model& index) {
  std::vector<std::pair<std::string, base::OrderedValue>> members;
  for (const auto& [key, entry] : index) {
    members.emplace_back(key, base::OrderedValue{{"s", entry.Size}, {"m", entry.MTime}, {"h", entry.Hash}});
  }
  return base::write(base::sortedObject(std::move(members))).value();
}

SyncIndex indexOf(const std::vector<std::pair<std::string, IndexEntry>>& entries) {
  SyncIndex index;
  for (const auto& [key, entry] : entries) index.put(key, entry);
  return index;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string digestA(64, 'a');
const std::string mixed = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Entries put out of key order, with digests and with "h" texts that are no
// digest (kept as they were read, escapes and all): written sorted, byte for
// byte as the document writer would, and read back the same.
TEST(SyncIndex, EncodesAsTheDocumentWriterDoes) {
  const std::vector<std::pair<std::string, IndexEntry>> entries = {
      {"main.exe", {17, 1'700'000'000'123'456'789, mixed}},
      {"data/\xD0\xB6.bin", {0, -1, "not a digest <&> \"\\\n"}},
      {"z", {INT64_MAX, INT64_MIN, ""}},
      {"data/a b.bmd", {8'589'934'592, 0, std::string(64, 'f')}},
      {"upper", {1, 2, std::string(64, 'A')}},
      {"short", {1, 2, std::string(63, 'a')}},
      {"", {3, 4, digestA}},
  };
  const Model model(entries.begin(), entries.end());
  const SyncIndex index = indexOf(entries);
  EXPECT_EQ(index.size(), model.size());
  auto text = encodeIndex(index);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, writtenAsDocument(model));

  const SyncIndex back = decodeIndex(*text);
  EXPECT_EQ(encodeIndex(back).value(), *text);
  for (const auto& [key, entry] : model) {
    auto found = back.find(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(found->Size, entry.Size) << key;
    EXPECT_EQ(found->MTime, entry.MTime) << key;
    EXPECT_EQ(found->Hash, entry.Hash) << key;
  }
  EXPECT_FALSE(back.find("Main.exe"));  // keys are exact; the caller lower-cases

  EXPECT_EQ(encodeIndex({}).value(), "{}");
  // A text that is not UTF-8 (a stray byte kept by lower-casing) cannot be written.
  EXPECT_FALSE(encodeIndex(indexOf({{"bad\xFF", {1, 2, digestA}}})));
  EXPECT_FALSE(encodeIndex(indexOf({{"good", {1, 2, "bad\xFF"}}})));
}

// Only an entry whose digest is one, with the same size, time and digest, vouches.
TEST(SyncIndex, VouchesOnlyForWhatWasProven) {
  const base::Digest digest = base::Digest::fromText(mixed).value();
  SyncIndex index = indexOf({{"a", {5, 6, mixed}}, {"upper", {5, 6, std::string(64, 'A')}}});
  EXPECT_TRUE(index.vouches("a", 5, 6, digest));
  EXPECT_FALSE(index.vouches("a", 4, 6, digest));
  EXPECT_FALSE(index.vouches("a", 5, 7, digest));
  EXPECT_FALSE(index.vouches("a", 5, 6, base::Digest{}));
  EXPECT_FALSE(index.vouches("b", 5, 6, digest));
  EXPECT_FALSE(index.vouches("upper", 5, 6, base::Digest::fromText(std::string(64, 'a')).value()));

  // Replaced in place, then erased: its digest no longer counts.
  index.put("upper", 5, 6, digest);
  EXPECT_TRUE(index.vouches("upper", 5, 6, digest));
  EXPECT_EQ(index.find("upper")->Hash, mixed);
  index.erase("a");
  EXPECT_FALSE(index.vouches("a", 5, 6, digest));
  EXPECT_FALSE(index.find("a"));
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(encodeIndex(index).value(), R"({"upper":{"s":5,"m":6,"h":")" + mixed + R"("}})");
}

// The read form: of equal keys the last counts, a member that is no object
// drops the entry before it, a field of the wrong type stays zero.
TEST(SyncIndex, DecodesLeniently) {
  const std::string text = R"({"b":{"s":1,"m":2,"h":")" + digestA + R"("},"a":{"s":"x","m":3},)"
                           R"("b":{"s":9,"m":8,"h":")" + mixed + R"("},"c":{"s":1},"c":null,"d":[],)"
                           R"("e":{"s":1},"e":7,"e":{"s":2,"h":5}})";
  const SyncIndex index = decodeIndex(text);
  EXPECT_EQ(encodeIndex(index).value(), R"({"a":{"s":0,"m":3,"h":""},"b":{"s":9,"m":8,"h":")" + mixed +
                                            R"("},"e":{"s":2,"m":0,"h":""}})");
  for (const char* notAnIndex : {"null", "[]", "not json", R"({"a":{}} x)", ""}) {
    EXPECT_TRUE(decodeIndex(notAnIndex).empty()) << notAnIndex;
  }
}

// Many entries read from the file in order, then more added out of order and
// some replaced, as a sync does: the file is written sorted and in pieces
// joined without a seam, and a write that cannot be made leaves it as it was.
TEST(SyncIndex, StoresABigIndexAsItsText) {
  Model model;
  SyncIndex first;
  for (int i = 0; i < 6000; ++i) {
    const std::string key = "data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    const IndexEntry entry{i, 1'766'000'000'000'000'000 + i, std::string(64, static_cast<char>('a' + i % 6))};
    first.put(key, entry);
    model[key] = entry;
  }
  testing::TemporaryFolder folder;
  const std::string path = (folder.path() / "sync-index.json").string();
  ASSERT_TRUE(storeIndex(path, first));
  ASSERT_GT(readWhole(path).size(), 3u * 64 * 1024);
  EXPECT_EQ(readWhole(path), writtenAsDocument(model));

  SyncIndex loaded = loadIndex(path);
  EXPECT_EQ(loaded.size(), model.size());
  for (int i = 5999; i >= 0; i -= 3) {
    const std::string key = "data/new/" + std::to_string(i);
    loaded.put(key, i, -i, base::Digest::fromText(mixed).value());
    model[key] = IndexEntry{i, -i, mixed};
    const std::string known = "data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    loaded.put(known, {1, 2, "odd"});
    model[known] = IndexEntry{1, 2, "odd"};
  }
  loaded.erase("data/d0/f0.bin");
  model.erase("data/d0/f0.bin");
  ASSERT_TRUE(storeIndex(path, loaded));
  const std::string expected = writtenAsDocument(model);
  EXPECT_EQ(readWhole(path), expected);
  EXPECT_EQ(encodeIndex(loaded).value(), expected);

  EXPECT_FALSE(storeIndex(path, indexOf({{"bad\xFF", {1, 2, digestA}}})));
  EXPECT_EQ(readWhole(path), expected);
  EXPECT_TRUE(loadIndex((folder.path() / "missing.json").string()).empty());
}

}  // namespace
}  // namespace halvek::sync
