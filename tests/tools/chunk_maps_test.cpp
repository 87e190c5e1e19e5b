// The chunk maps that halvek-publish writes beside objects: present from
// 128 KiB on, of format 2 and exactly the object's chunks at both levels, made
// again when damaged, proved by "check" (those of format 1 that an earlier
// publisher left too), and counted by "diff" and "client --dry-run" as what
// chunk reuse fetches.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/chunk_map.h"
#include "base/digest.h"
#include "base/two_level_map.h"
#include "support/launcher_process.h"
#include "support/mirror_layout.h"
#include "support/publishing.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using halvek::testing::LauncherRun;
using halvek::testing::readFile;

// The fixed seed makes the bytes the same on every run, so the objects' digests and the places
// where chunks are cut do not vary between runs.
std::string randomText(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(random());
  return text;
}

LauncherRun tool(const std::vector<std::string>& arguments) {
  return halvek::testing::runLauncher(halvek::testing::publishToolPath(), arguments);
}

// Replaces the whole content if the file exists, which lets the tests swap a map or a client file
// in place.
void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// The chunks of some bytes, as the launcher cuts a file it holds.
class TextReader final : public base::ByteReader {
 public:
  // Keeps a reference, not a copy: the text must outlive the reader, so a temporary string must
  // not be passed.
  explicit TextReader(const std::string& text) : text_(text) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // A short last read is normal, and once the text is used up this gives 0 bytes, the end of the
    // input.
    const std::size_t n = std::min(buffer.size(), text_.size() - at_);
    std::memcpy(buffer.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

// A reader runs through its text only once, so each helper makes a fresh one. The result is
// dereferenced without a test: a failure here is a broken test set-up, not a case under test.
std::vector<base::ChunkRecord> chunksOf(const std::string& content) {
  TextReader reader(content);
  return *base::chunkRecords(reader);
}

base::TwoLevelMap twoLevelMapOf(const std::string& content) {
  TextReader reader(content);
  return *base::twoLevelMapOf(reader, content.size(), *base::Digest::fromText(base::sha256Text(content)));
}

// Built here from the chunk records, since publishing writes format 2 and the tests need a map of
// the older format to put beside an object.
std::string formatOneMapOf(const std::string& content) {
  const base::ChunkMap map{.objectSize = content.size(),
                           .objectDigest = *base::Digest::fromText(base::sha256Text(content)),
                           .chunks = chunksOf(content)};
  const auto bytes = base::encodeChunkMap(map);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Each test starts from its own temporary folder with version 1 already published: one file too
// small for a map, one of 3 MiB, and one of exactly the size from which maps are written.
class PublishedMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(halvek::testing::publishToolPath())) << "halvek-publish is not built";
    write(client_ / "Main.exe", "MZ small");
    write(client_ / "Data/big.bin", big_);
    write(client_ / "Data/exact.bin", exact_);
    ASSERT_EQ(publish(1).status, 0u);
  }

  LauncherRun publish(int version) {
    return tool({"client", "--quiet", "--version", std::to_string(version), client_.string(), mirror_.string()});
  }
  // Takes the folder above the mirror, not the mirror itself that publish() writes to.
  LauncherRun check() { return tool({"check", "--quiet", root_.string()}); }

  // An object is named by the SHA-256 of its content, so a test can find it from the bytes alone,
  // and unchanged content keeps its path from one version to the next.
  fs::path object(const std::string& content) const { return mirror_ / "o" / base::sha256Text(content); }
  fs::path map(const std::string& content) const { return object(content).string() + ".chunks"; }

  // The decoder is given the size and digest of the content, so the map is read as one for that
  // very object; a map it refuses comes back as nullopt.
  std::optional<base::TwoLevelMap> decoded(const std::string& content) const {
    const std::string bytes = readFile(map(content));
    auto result = base::decodeTwoLevelMap({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                       content.size(), *base::Digest::fromText(base::sha256Text(content)));
    return result ? std::optional(std::move(*result)) : std::nullopt;
  }

  // Members are initialised in the order they are declared: folder_ has to stay before client_ and
  // root_, and root_ before mirror_, because each path is built from the one above.
  const std::string big_ = randomText(3 << 20, 1);
  const std::string exact_ = randomText(base::twoLevelMapFrom, 2);
  halvek::testing::TemporaryFolder folder_;
  fs::path client_ = folder_.path() / "client";
  fs::path root_ = folder_.path() / "root";
  fs::path mirror_ = root_ / "client";
};

TEST_F(PublishedMaps, EveryObjectFromTheMapSizeOnHasTheMapOfItsChunks) {
  for (const std::string* content : {&big_, &exact_}) {
    auto stored = decoded(*content);
    ASSERT_TRUE(stored) << map(*content);
    const base::TwoLevelMap made = twoLevelMapOf(*content);
    EXPECT_EQ(stored->coarse, made.coarse);
    EXPECT_EQ(stored->fine, made.fine);
  }
  EXPECT_FALSE(fs::exists(map("MZ small")));
  auto checked = check();
  EXPECT_EQ(checked.status, 0u) << checked.standardOutput;
  EXPECT_EQ(checked.standardOutput.find("chunk map"), std::string::npos) << checked.standardOutput;
}

TEST_F(PublishedMaps, CheckFindsAWrongOrMissingMapAndTheNextPublishMakesItAgain) {
  const std::string good = readFile(map(big_));
  std::string lying = good;
  // Flipping one bit leaves the length as it was, so this map differs from the good one only in
  // what it says about the content.
  lying[base::twoLevelHeaderSize + base::coarseRecordFixed] ^= 1;  // the first coarse chunk's digest
  const std::string formatOne = formatOneMapOf(big_);
  std::string lyingFormatOne = formatOne;
  lyingFormatOne[base::chunkMapHeaderSize + 4] ^= 1;
  // A fault means that check exits with 1. A missing map is reported but is no fault, so that case
  // expects text together with status 0. An empty "reported" means that the output must not
  // mention chunk maps at all.
  const struct {
    const char* what;
    std::string bytes;  // empty: no map
    bool fault;
    const char* reported;
    bool madeAgain;
  } cases[] = {
      {"a chunk's digest wrong", lying, true, "its chunk map lists other chunks than its content has", false},
      {"cut short", good.substr(0, good.size() - 1), true, "chunk map of the wrong length", true},
      {"missing", "", false, "no chunk map, so players holding an older copy download it whole", true},
      {"of format 1, right: proven and kept", formatOne, false, "", false},
      {"of format 1, a chunk's digest wrong", lyingFormatOne, true,
       "its chunk map lists other chunks than its content has", false},
  };
  // SetUp has published version 1, so the cases go on from 2, one version each.
  int version = 2;
  for (const auto& c : cases) {
    if (c.bytes.empty()) {
      fs::remove(map(big_));
    } else {
      write(map(big_), c.bytes);
    }
    // Check has to run before the publish below, which may replace the very map that the case has
    // put in place.
    auto checked = check();
    EXPECT_EQ(checked.status, c.fault ? 1u : 0u) << c.what << "\n" << checked.standardOutput;
    if (*c.reported) {
      EXPECT_NE(checked.standardOutput.find(c.reported), std::string::npos) << c.what << "\n" << checked.standardOutput;
    } else {
      EXPECT_EQ(checked.standardOutput.find("chunk map"), std::string::npos) << c.what << "\n" << checked.standardOutput;
    }
    auto again = publish(version++);
    ASSERT_EQ(again.status, 0u) << c.what << again.standardError;
    EXPECT_EQ(again.standardOutput.find("1 chunk map written") != std::string::npos, c.madeAgain)
        << c.what << "\n" << again.standardOutput;
    // A map made again must equal the first one byte for byte, and a right one that was kept must
    // be untouched. For a faulty map that is not made again, neither branch applies.
    if (c.madeAgain) {
      EXPECT_EQ(readFile(map(big_)), good) << c.what;
    } else if (!c.fault) {
      EXPECT_EQ(readFile(map(big_)), c.bytes) << c.what;
    }
    // Puts the good map back, so that a case whose map was not made again does not leak into the
    // next one.
    write(map(big_), good);
  }
}

TEST_F(PublishedMaps, DiffCountsWhatChunkReuseFetches) {
  std::string edited = big_;
  // XOR with a nonzero value changes each of the 4096 bytes while the file's size stays the same,
  // so diff must report one changed file of the full 3145728 bytes.
  for (std::size_t i = 0; i < 4096; ++i) edited[(1 << 20) + i] ^= 0x5a;
  const fs::path next = folder_.path() / "next";
  fs::copy(client_, next, fs::copy_options::recursive);
  write(next / "Data/big.bin", edited);
  const std::string manifest = (mirror_ / halvek::testing::mirror::manifestName).string();

  // The same edit is compared twice: first as a plain client folder, then, for the empty path, as
  // the manifest of a published mirror.
  for (const fs::path& side : {next, fs::path()}) {
    std::string newSide = side.string();
    if (side.empty()) {  // the edit published, its maps beside its objects
      ASSERT_EQ(tool({"client", "--quiet", "--version", "5", next.string(), (folder_.path() / "m2").string()}).status,
                0u);
      newSide = (folder_.path() / "m2" / halvek::testing::mirror::manifestName).string();
    }
    auto diff = tool({"diff", "--quiet", manifest, newSide});
    ASSERT_EQ(diff.status, 0u) << diff.standardError;
    EXPECT_NE(diff.standardOutput.find("changed: 1 file, " + std::to_string(big_.size()) + " bytes"),
              std::string::npos)
        << diff.standardOutput;
    const auto at = diff.standardOutput.find("with chunk reuse: ");
    ASSERT_NE(at, std::string::npos) << diff.standardOutput;
    // 18 is the length of "with chunk reuse: "; stoull then stops at the first character that is
    // no digit.
    const std::uint64_t fetched = std::stoull(diff.standardOutput.substr(at + 18));
    EXPECT_GT(fetched, 4096u);
    // The fine chunks around the edit, the head and a few coarse chunks' fine records.
    const base::TwoLevelMap map = twoLevelMapOf(edited);
    // A bound and not an exact figure, as the cuts depend on the content. The last term allows
    // 15360 bytes.
    EXPECT_LT(fetched, 4096 + 3 * base::fineChunking.maximum + map.headLength() + 3 * 512 * 10) << diff.standardOutput;
  }
}

// "client --dry-run" prints the count "diff" prints, in its text and in its
// JSON: the two step-1 commands of an update agree.
TEST_F(PublishedMaps, TheDryRunCountsChunkReuseAsDiffDoes) {
  std::string edited = big_;
  for (std::size_t i = 0; i < 4096; ++i) edited[(2 << 20) + i] ^= 0x33;
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> change;
    std::uint64_t least, most;  // the count's bounds
  };
  // Where a file is fetched whole the count is exact, so both bounds are equal: 8 bytes for "MZ
  // other", 3000 for the new file.
  const std::vector<Case> cases{
      {"a small file changed: fetched whole", [](const fs::path& c) { write(c / "Main.exe", "MZ other"); }, 8, 8},
      {"a large file edited inside: the map and the chunks around the edit",
       [&](const fs::path& c) { write(c / "Data/big.bin", edited); }, 4096,
       2 * base::chunking.maximum + base::chunkMapSizeLimit(big_.size())},
      {"a new file: fetched whole", [](const fs::path& c) { write(c / "Data/new.bin", std::string(3000, 'n')); }, 3000,
       3000},
  };
  const std::string manifest = (mirror_ / halvek::testing::mirror::manifestName).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path next = folder_.path() / "next";
    // Each case starts from an unchanged copy of the client; otherwise the change of the case
    // before would be counted too.
    fs::remove_all(next);
    fs::copy(client_, next, fs::copy_options::recursive);
    c.change(next);
    // A missing line gives 0, which is below the least count of every case, so the bounds check
    // fails instead of stoull throwing.
    auto figure = [](const std::string& out) -> std::uint64_t {
      const auto at = out.find("with chunk reuse: ");
      if (at == std::string::npos) return 0;
      return std::stoull(out.substr(at + 18));
    };
    auto diff = tool({"diff", "--quiet", manifest, next.string()});
    ASSERT_EQ(diff.status, 0u) << diff.standardError;
    auto dry = tool({"client", "--quiet", "--dry-run", next.string(), mirror_.string()});
    ASSERT_EQ(dry.status, 0u) << dry.standardError;
    auto json = tool({"client", "--quiet", "--dry-run", "--json", next.string(), mirror_.string()});
    ASSERT_EQ(json.status, 0u) << json.standardError;
    // Only diff's count is held against the bounds; the text and JSON counts of the dry run must
    // equal it, so the bounds hold for them as well.
    const std::uint64_t fetched = figure(diff.standardOutput);
    EXPECT_GE(fetched, c.least) << diff.standardOutput;
    EXPECT_LE(fetched, c.most) << diff.standardOutput;
    EXPECT_EQ(figure(dry.standardOutput), fetched) << dry.standardOutput;
    EXPECT_EQ(nlohmann::json::parse(json.standardOutput)["diff"]["download"]["withChunkReuse"].get<std::uint64_t>(),
              fetched)
        << json.standardOutput;
  }
}

}  // namespace
}  // namespace halvek::publish
