// Signed releases as the publisher makes them with the native tool: a key pair,
// an archive named by its digest that other tools read, and a record whose
// signature other tools verify; or a refusal that leaves the channel alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/chunk_map.h"
#include "base/digest.h"
#include "base/two_level_map.h"
#include "base/hex.h"
#include "release/release_record.h"
#include "release/unpack.h"
#include "support/launcher_process.h"
#include "support/publishing.h"

namespace halvek::publish {
namespace {

namespace fs = std::filesystem;
using halvek::testing::LauncherRun;
using halvek::testing::readFile;
using halvek::testing::runLauncher;

std::string toolPath() { return halvek::testing::publishToolPath(); }

// Paths are relative to the folder, missing parents are made, and an existing file is replaced.
// The unnamed stream closes with its statement, so a tool started next reads the whole content.
void put(const fs::path& folder, const std::string& path, const std::string& content) {
  fs::create_directories((folder / path).parent_path());
  std::ofstream(folder / path, std::ios::binary) << content;
}

// Every file below a folder with its content: what a refusal must leave as it was.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  // Keys are relative paths, so trees under different roots compare equal when their files do.
  // Folders themselves are not recorded: an empty folder and a missing one both give an empty map.
  std::map<std::string, std::string> contents;
  if (!fs::exists(folder)) return contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) contents[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
  }
  return contents;
}

// Bytes that deflate cannot shorten: a chain of digests, as bytes.
std::string noise() {
  // The chain starts from a fixed text, so every run gets the same bytes. 64 digests of 32 bytes
  // each make 2048 bytes.
  std::string bytes;
  std::string hex = base::sha256Text("noise");
  for (int i = 0; i < 64; ++i, hex = base::sha256Text(hex)) {
    // Two hex digits make one byte: the 64 digits of a digest become 32 bytes, without the
    // regularity of hex text that deflate could use.
    for (std::size_t at = 0; at < hex.size(); at += 2) bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

// Every test starts with a new key pair and a small client, and runs the built tool as a separate
// process. The channel folder is not made here, so the first release has to create it.
class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(toolPath())) << toolPath() << " is not built";
    auto made = runLauncher(toolPath(), {"keygen", key_.string()});
    ASSERT_EQ(made.status, 0u) << made.standardError;
    // The public key is the first line that keygen prints, taken without its newline.
    publicKey_ = made.standardOutput.substr(0, made.standardOutput.find('\n'));
    // The files take different ways through the archive: a real program and a run of one letter
    // deflate, while the noise, an empty file and a four-byte file are stored. The last name needs
    // more than ASCII.
    put(client_, "Main.exe", readFile(halvek::testing::fakeClientPath()));
    put(client_, "Data/Local/Eng/text.bmd", std::string(5000, 't'));
    put(client_, "Data/noise.bin", noise());  // does not deflate
    put(client_, "Data/empty.att", "");
    put(client_, "fonts/Шрифт.ttf", "font");
  }

  // An empty client path stands for client_. The version is signed and passed on unchecked, so
  // tests can ask for 0. The news has Cyrillic letters and the characters <, > and &, which the
  // record writes as escapes.
  LauncherRun release(std::int64_t version, const fs::path& channel, const std::string& entry = "Main.exe",
                      const fs::path& client = {}) {
    return runLauncher(toolPath(), {"release", "--key", key_.string(), "--version", std::to_string(version),
                                    "--entry", entry, "--news", "Новое <b>&", (client.empty() ? client_ : client).string(),
                                    channel.string()});
  }

  // The only archive in a channel.
  fs::path archiveIn(const fs::path& channel) {
    // This fits a channel with one archive. With none or several the expectation records a failure
    // and the test goes on, with an empty path or the first archive found.
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(channel)) {
      if (entry.path().extension() == ".zip") archives.push_back(entry.path());
    }
    EXPECT_EQ(archives.size(), 1u);
    return archives.empty() ? fs::path() : archives.front();
  }

  LauncherRun tool(const std::string& program, const std::vector<std::string>& arguments) {
    return runLauncher(program, arguments);
  }

  // folder_ must stay the first member: the paths below are built from it, and it is destroyed
  // after them.
  halvek::testing::TemporaryFolder folder_;
  fs::path key_ = folder_.path() / "release.key";
  fs::path client_ = folder_.path() / "client";
  fs::path channel_ = folder_.path() / "channel";
  std::string publicKey_;
};

TEST_F(Release, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndPrintsThePublicKey) {
  // The comparison is exact: one more bit for the group or others fails it, and so does a missing
  // one for the owner.
  EXPECT_EQ(fs::status(key_).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  const std::string seed = readFile(key_);
  // 64 hex digits of the seed and one character after them, which is why the checks below cut the
  // text at 64.
  EXPECT_EQ(seed.size(), 65u);
  EXPECT_TRUE(base::hexDigest(seed.substr(0, 64))) << seed;
  EXPECT_TRUE(base::hexDigest(publicKey_)) << publicKey_;
  EXPECT_NE(seed.substr(0, 64), publicKey_);

  // Never over an existing file, a key least of all.
  auto again = runLauncher(toolPath(), {"keygen", key_.string()});
  EXPECT_EQ(again.status, 1u);
  // The refusal must leave the first key byte for byte, since a lost private key cannot be made
  // again from the public one.
  EXPECT_EQ(readFile(key_), seed);
  auto other = runLauncher(toolPath(), {"keygen", (folder_.path() / "other.key").string()});
  ASSERT_EQ(other.status, 0u) << other.standardError;
  // A second run draws another key, so the key is not a fixed one.
  EXPECT_NE(other.standardOutput.substr(0, 64), publicKey_);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"client", "other.key", "release.key"})) << "no temporary file left";
}

TEST_F(Release, PublishesAnArchiveNamedByItsDigestAndASignedRecordThatNamesIt) {
  auto result = release(3, channel_);
  ASSERT_EQ(result.status, 0u) << result.standardError;
  const fs::path archive = archiveIn(channel_);
  const std::string digest = base::sha256Text(readFile(archive));
  EXPECT_EQ(archive.filename().string(), digest + ".zip");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(channel_)) names.insert(entry.path().filename().string());
  std::set<std::string> expected{digest + ".zip", "release.json"};
  // The size of the archive depends on the fake client as built, so whether a map belongs beside
  // it is worked out from the archive instead of being assumed.
  if (fs::file_size(archive) >= base::twoLevelMapFrom) expected.insert(digest + ".zip.chunks");
  EXPECT_EQ(names, expected);

  // Other readers of ZIP take it whole, with every file and nothing else.
  auto unzip = tool("/usr/bin/unzip", {"-t", archive.string()});
  EXPECT_EQ(unzip.status, 0u) << unzip.standardOutput << unzip.standardError;
  // The upper 16 bits of external_attr hold the Unix mode, here a regular file with 0644, and 1980
  // is the earliest year a ZIP entry can hold. Fixed values for both keep the archive independent
  // of the machine and the time. Method 8 is deflate and 0 is stored; a deflated entry must be
  // smaller than its file.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "  assert i.create_system == 3 and (i.external_attr >> 16) == 0o100644, i\n"
      "  assert i.date_time == (1980, 1, 1, 0, 0, 0), i\n"
      "  assert i.compress_type in (0, 8) and i.compress_size <= i.file_size or i.file_size == 0, i\n"
      "  assert i.compress_type == 0 or i.compress_size < i.file_size, i\n"
      "  print(i.filename, i.compress_type)\n";
  auto listed = tool("/usr/bin/python3", {"-c", script, archive.string()});
  // The list below is in byte order, where capitals come before small letters: Data/Local before
  // Data/empty.att, and Main.exe before fonts.
  ASSERT_EQ(listed.status, 0u) << listed.standardError;
  EXPECT_EQ(listed.standardOutput,
            "Data/Local/Eng/text.bmd 8\nData/empty.att 0\nData/noise.bin 0\nMain.exe 8\nfonts/Шрифт.ttf 0\n");

  // The record: the launcher's exact form, signed as pure Ed25519 over its bytes.
  auto record = nlohmann::json::parse(readFile(channel_ / "release.json"));
  // The record carries the message in base64, and the signature covers the decoded bytes, not the
  // JSON around them. A change in spacing or field order inside the message would therefore break
  // the signature.
  auto message = base::base64Decode(record["Message"].get<std::string>());
  auto signature = base::base64Decode(record["Signature"].get<std::string>());
  ASSERT_TRUE(message && signature);
  EXPECT_EQ(signature->size(), 64u);
  const std::string bytes(message->begin(), message->end());
  EXPECT_EQ(bytes, R"({"Version":3,"SHA256":")" + digest +
                       R"(","Entry":"Main.exe","News":"Новое \u003cb\u003e\u0026"})");
  auto decoded = release::decodeRelease(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Version, 3);
  EXPECT_EQ(decoded->SHA256, digest);
  EXPECT_EQ(decoded->Entry, "Main.exe");
  EXPECT_EQ(decoded->News, "Новое <b>&");

  // The launcher's own unpack takes the archive whole.
  const fs::path unpacked = folder_.path() / "unpacked";
  // The target folder is made first and is empty, so the comparison after unpacking shows both
  // missing and additional files.
  fs::create_directory(unpacked);
  auto unpackedOk = release::unpack(archive.string(), unpacked.string(), "Main.exe");
  ASSERT_TRUE(unpackedOk) << unpackedOk.error().message;
  EXPECT_EQ(contentsOf(unpacked), contentsOf(client_));

  // The launcher's own check takes the record with the printed key.
  const std::string recordText = readFile(channel_ / "release.json");
  std::vector<std::uint8_t> key = release::releaseKeyBytes(publicKey_);
  // The text is checked as it lies in the channel, with the key keygen printed: the same two
  // things a launcher has.
  auto launcherView = release::verify(
      std::span(reinterpret_cast<const std::uint8_t*>(recordText.data()), recordText.size()), key);
  ASSERT_TRUE(launcherView) << launcherView.error().message;
  EXPECT_EQ(launcherView->SHA256, digest);

  const fs::path der = folder_.path() / "public.der";
  const fs::path pem = folder_.path() / "public.pem";
  const fs::path signed_ = folder_.path() / "message";
  const fs::path sig = folder_.path() / "signature";
  {
    // The inner block closes the file before openssl reads it. The prefix has 24 hex digits, so 12
    // bytes come before the 32 of the key and the file is 44 bytes long.
    std::ofstream out(der, std::ios::binary);
    const std::string hex = "302a300506032b6570032100" + publicKey_;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.put(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  std::ofstream(signed_, std::ios::binary) << bytes;
  std::ofstream(sig, std::ios::binary).write(reinterpret_cast<const char*>(signature->data()), 64);
  auto converted = tool("/usr/bin/openssl", {"pkey", "-pubin", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
  ASSERT_EQ(converted.status, 0u) << converted.standardError;
  // With -rawin openssl takes the file as the message itself and not as a finished digest, which
  // is what pure Ed25519 signs.
  auto verified = tool("/usr/bin/openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", pem.string(), "-rawin", "-in",
                                            signed_.string(), "-sigfile", sig.string()});
  EXPECT_EQ(verified.status, 0u) << verified.standardOutput << verified.standardError;
  // The same check fails for other bytes: it is a real verification.
  std::ofstream(signed_, std::ios::binary) << bytes << " ";
  auto tampered = tool("/usr/bin/openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", pem.string(), "-rawin", "-in",
                                            signed_.string(), "-sigfile", sig.string()});
  EXPECT_NE(tampered.status, 0u);

  // The same client gives the same bytes, whenever and wherever it is published.
  fs::path copy = folder_.path() / "copy";
  fs::copy(client_, copy, fs::copy_options::recursive);
  // The copy differs in folder and file time, and the release in version and channel. Equal
  // archives show that none of these gets into the bytes; the version belongs to the record alone.
  fs::last_write_time(copy / "Main.exe", fs::file_time_type::clock::now() - std::chrono::hours(30));
  fs::path elsewhere = folder_.path() / "elsewhere";
  // Version 1 works here because this channel is new. On channel_, which is at 3, it would be
  // refused.
  auto second = release(1, elsewhere, "Main.exe", copy);
  ASSERT_EQ(second.status, 0u) << second.standardError;
  EXPECT_EQ(readFile(archiveIn(elsewhere)), readFile(archive));

  // A later release on the same channel keeps the earlier archive and replaces the record.
  put(client_, "Data/Local/Eng/text.bmd", "changed");
  auto later = release(4, channel_);
  ASSERT_EQ(later.status, 0u) << later.standardError;
  // The earlier archive stays, so a launcher that has already read the old record can still fetch
  // what it names.
  EXPECT_TRUE(fs::exists(archive));
  auto laterRecord = nlohmann::json::parse(readFile(channel_ / "release.json"));
  auto laterMessage = base::base64Decode(laterRecord["Message"].get<std::string>());
  auto laterRelease = release::decodeRelease(std::string(laterMessage->begin(), laterMessage->end()));
  ASSERT_TRUE(laterRelease);
  EXPECT_EQ(laterRelease->Version, 4);
  EXPECT_TRUE(fs::exists(channel_ / (laterRelease->SHA256 + ".zip")));
  EXPECT_NE(laterRelease->SHA256, digest);
}

TEST_F(Release, AnArchiveAlreadyThereIsKeptOnlyWhenItsContentIsRight) {
  auto first = release(1, channel_);
  ASSERT_EQ(first.status, 0u) << first.standardError;
  const fs::path archive = archiveIn(channel_);
  const std::string bytes = readFile(archive);
  EXPECT_NE(first.standardOutput.find("(" + std::to_string(bytes.size()) + " bytes written, 0 bytes reused)"),
            std::string::npos)
      << first.standardOutput;

  // An unchanged client gives the same archive and so the same name. The file is kept and only the
  // record is new, hence 0 bytes written.
  auto same = release(2, channel_);
  ASSERT_EQ(same.status, 0u) << same.standardError;
  EXPECT_NE(same.standardOutput.find("0 bytes written, " + std::to_string(bytes.size()) + " bytes reused"),
            std::string::npos)
      << same.standardOutput;

  // Damaged in place, its size unchanged: written again.
  std::string damaged = bytes;
  // XOR with a value other than zero is sure to change the byte while the size stays, so the
  // damage shows only to a tool that reads the content.
  damaged[damaged.size() / 2] ^= 0x55;
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << damaged;
  auto repaired = release(3, channel_);
  ASSERT_EQ(repaired.status, 0u) << repaired.standardError;
  EXPECT_NE(repaired.standardOutput.find("repaired"), std::string::npos) << repaired.standardOutput;
  EXPECT_EQ(readFile(archive), bytes);
  std::size_t files = 0;
  // The iterator does not go into replaced/, which counts as one entry however many records it
  // holds. All three releases share one archive, so the total is 3, or 4 with a map.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(channel_)) ++files;
  const std::size_t map = fs::file_size(archive) >= base::twoLevelMapFrom ? 1 : 0;
  EXPECT_EQ(files, 3u + map)
      << "the archive, its map when it has one, the record and replaced/ with the records it replaced, no temporary file";
}

TEST_F(Release, AnArchiveFromTheMapSizeOnHasItsChunkMapBeside) {
  ASSERT_EQ(release(1, channel_).status, 0u);
  EXPECT_EQ(fs::exists(archiveIn(channel_).string() + ".chunks"),
            fs::file_size(archiveIn(channel_)) >= base::twoLevelMapFrom);

  // A fixed seed gives the same bytes in every run, and random bytes keep the archive at least as
  // large as the file.
  std::mt19937 random(7);
  std::string large(3 << 19, '\0');  // 1.5 MiB that does not deflate
  for (auto& c : large) c = static_cast<char>(random());
  put(client_, "Data/large.bin", large);
  ASSERT_EQ(release(2, channel_).status, 0u);
  fs::path archive;
  for (const auto& entry : fs::directory_iterator(channel_)) {
    // Two archives lie in the channel now. Only the new one, with the 1.5 MiB file in it, is
    // expected to be above 1 MiB, so the size tells them apart.
    if (entry.path().extension() == ".zip" && fs::file_size(entry.path()) > (1 << 20)) archive = entry.path();
  }
  ASSERT_FALSE(archive.empty());
  const std::string bytes = readFile(archive.string() + ".chunks");
  const std::string digest = archive.stem().string();
  // The map is decoded against the size of the archive and the digest in its name; the stem of the
  // file name is that digest.
  auto map = base::decodeTwoLevelMap({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                     fs::file_size(archive), *base::Digest::fromText(digest));
  ASSERT_TRUE(map) << (map ? "" : map.error().message);
  auto checked = runLauncher(toolPath(), {"check", "--quiet", "--channel", channel_.string(), "--release-key", publicKey_});
  EXPECT_EQ(checked.status, 0u) << checked.standardOutput;
}

// Each release says what a player who holds the one before fetches, as the
// launcher's release install does it: the new archive's map and the chunks
// the old archive lacks.
TEST_F(Release, SaysWhatAPlayerWithThePreviousReleaseFetches) {
  std::mt19937 random(11);
  std::string large(3 << 19, '\0');  // 1.5 MiB that does not deflate
  for (auto& c : large) c = static_cast<char>(random());
  // The changes add up, since large is shared by all calls and the whole file is written again
  // each time. XOR with 0x5a changes each of the 4096 bytes.
  auto edit = [&](std::size_t at) {
    for (std::size_t i = 0; i < 4096; ++i) large[at + i] ^= 0x5a;
    put(client_, "Data/large.bin", large);
  };
  // The archive the record names.
  auto liveArchive = [&] {
    // Several archives collect in the channel, so the live one is found through the record and not
    // by listing the folder.
    auto record = nlohmann::json::parse(readFile(channel_ / "release.json"));
    const auto bytes = base::base64Decode(record["Message"].get<std::string>()).value_or(base::Bytes{});
    const std::string message(bytes.begin(), bytes.end());
    return channel_ / (nlohmann::json::parse(message)["SHA256"].get<std::string>() + ".zip");
  };
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string said;        // part of the line
    // A range leaves room for where the chunk borders fall. For the large new file about 1.57 MB
    // are new and 0.25 MB are old, so the share is near 1.57 / 1.82 = 0.86, between 0.8 and 0.95.
    double least, most;      // the bytes fetched, as shares of the new archive
  };
  fs::path before;
  // The order matters, because each step is released over the one before it. Both edits stay
  // inside the file: the later one ends at 1048576 + 4096, below 1572864. The last step removes
  // the archive that was live until then, so there is nothing to reuse chunks from.
  const std::vector<Step> steps{
      {"the first release", [] {}, "the channel's first release: a player fetches the whole archive", 1, 1},
      {"the same client again", [] {}, "a player with release 1 fetches 0 bytes (0.0 MB) of ", 0, 0},
      // Its 1.5 MiB are new; the old files' chunks (about 0.25 MB) are not fetched.
      {"a large new file", [&] { put(client_, "Data/large.bin", large); }, "with chunk reuse of the previous archive",
       0.8, 0.95},
      {"a small edit inside it", [&] { edit(1 << 19); }, "with chunk reuse of the previous archive", 0.001, 0.25},
      {"the previous archive pruned", [&] { edit(1 << 20); fs::remove(before); },
       "the whole archive: the previous archive " , 1, 1},
  };
  std::int64_t version = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto result = release(++version, channel_);
    ASSERT_EQ(result.status, 0u) << result.standardError;
    const std::string& out = result.standardOutput;
    EXPECT_NE(out.find(step.said), std::string::npos) << out;
    const auto archiveBytes = static_cast<double>(fs::file_size(liveArchive()));
    const auto at = out.find(" fetches ");
    ASSERT_NE(at, std::string::npos) << out;
    // The skipped text " fetches " has 9 characters, and "the whole archive, " has 19. std::stod
    // stops at the first character that is not part of a number, so "0 bytes (0.0 MB)" reads as 0.
    const std::string figure = out.substr(at + 9);
    const double fetched = figure.starts_with("the whole archive, ")
                               ? std::stod(figure.substr(19))
                               : std::stod(figure);
    EXPECT_GE(fetched, step.least * archiveBytes) << out;
    EXPECT_LE(fetched, step.most * archiveBytes) << out;
    // Set after the release, so in the next step it names the previous archive; the pruning step
    // reads it through its reference.
    before = liveArchive();
  }
}

TEST_F(Release, RefusesWhatTheLauncherWouldRefuseAndLeavesTheChannelAlone) {
  auto first = release(5, channel_);
  ASSERT_EQ(first.status, 0u) << first.standardError;
  // A release that works comes first, so there is a live record and an archive that a refusal
  // could spoil.
  const auto before = contentsOf(channel_);

  struct Case {
    std::string what;
    std::function<void(const fs::path& client)> change;
    std::int64_t version;
    std::string entry;
    std::string shown;  // part of the refusal
  };
  // Each case has one reason to be refused. Those with a bad client or entry ask for version 6,
  // above the live 5, so the version cannot be what stops them; the version cases leave the client
  // as it is.
  const std::vector<Case> cases{
      {"a name the path rule refuses", [](const fs::path& c) { put(c, "Data/con", "device"); }, 6, "Main.exe",
       "\"Data/con\""},
      {"a name ending in a dot", [](const fs::path& c) { put(c, "Data/dot.", "x"); }, 6, "Main.exe", "\"Data/dot.\""},
      {"a symbolic link", [](const fs::path& c) { fs::create_symlink("Main.exe", c / "link.exe"); }, 6, "Main.exe",
       "\"link.exe\" is a symbolic link (to \"Main.exe\")"},
      {"a FIFO", [](const fs::path& c) { ASSERT_EQ(::mkfifo((c / "Data" / "pipe").c_str(), 0600), 0); }, 6,
       "Main.exe", "\"Data/pipe\" is a special file"},
      {"an entry not in the client", [](const fs::path&) {}, 6, "Bin/Main.exe", "\"Bin/Main.exe\""},
      {"an entry not ending in .exe", [](const fs::path&) {}, 6, "fonts/Шрифт.ttf", ".exe"},
      {"names that differ only in case", [](const fs::path& c) { put(c, "data/noise.BIN", "x"); }, 6, "Main.exe",
       "letter case"},
      {"the current version", [](const fs::path&) {}, 5, "Main.exe", "not above"},
      {"an older version", [](const fs::path&) {}, 4, "Main.exe", "not above"},
      {"version 0", [](const fs::path&) {}, 0, "Main.exe", "at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path client = folder_.path() / "case";
    fs::remove_all(client);
    // Every case changes a new copy, so the link or the pipe of one does not reach the next.
    fs::copy(client_, client, fs::copy_options::recursive);
    c.change(client);
    auto result = release(c.version, channel_, c.entry, client);
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.standardError.find(c.shown), std::string::npos) << result.standardError;
    // The whole content is compared, so an archive written before the refusal would show as well
    // as a changed record.
    EXPECT_EQ(contentsOf(channel_), before);
  }
  // Into a channel not made yet: not even the folder.
  auto fresh = release(0, folder_.path() / "fresh");
  EXPECT_EQ(fresh.status, 1u);
  EXPECT_FALSE(fs::exists(folder_.path() / "fresh"));

  // A record whose version cannot be read stops the release too.
  std::ofstream(channel_ / "release.json", std::ios::binary) << "not json";
  auto unreadable = release(9, channel_);
  EXPECT_EQ(unreadable.status, 1u);
  EXPECT_NE(unreadable.standardError.find("release.json"), std::string::npos) << unreadable.standardError;
}

// Each release replaced is kept as a dated copy; prune --channel removes the
// archives (and maps) that neither the live record nor the last N copies name.
TEST_F(Release, PruneOfTheChannelKeepsTheArchivesOfTheLiveAndTheLastRecords) {
  std::vector<std::string> archives;  // by release 1, 2, 3
  for (int version = 1; version <= 3; ++version) {
    // A different text in each version gives each release an archive of its own; equal clients
    // would share one.
    put(client_, "Data/version.txt", "release " + std::to_string(version));
    auto made = release(version, channel_);
    ASSERT_EQ(made.status, 0u) << made.standardError;
    std::set<std::string> now;
    for (const auto& entry : fs::directory_iterator(channel_)) {
      if (entry.path().extension() == ".zip") now.insert(entry.path().filename().string());
    }
    // Archive names are digests and do not tell their release. Taking away the names already known
    // leaves the one just made.
    for (const auto& name : archives) now.erase(name);
    ASSERT_EQ(now.size(), 1u);
    archives.push_back(*now.begin());
  }
  // Three releases replaced two records, 1 and 2; the first had nothing to replace.
  ASSERT_EQ(std::distance(fs::directory_iterator(channel_ / "replaced"), fs::directory_iterator()), 2);
  // An archive this small may have no map of its own, so one is put there to show that it goes
  // with its archive.
  std::ofstream(channel_ / (archives[0] + ".chunks")) << "a map of the first";

  // The live record names archive 3 and the one copy kept names archive 2, so only archive 1 may
  // go. The dry run names it and leaves it in place.
  auto dry = runLauncher(toolPath(), {"prune", "--dry-run", "--keep-records", "1", "--channel", channel_.string()});
  ASSERT_EQ(dry.status, 0u) << dry.standardError;
  EXPECT_NE(dry.standardOutput.find("would remove " + archives[0] + " (channel)"), std::string::npos)
      << dry.standardOutput;
  EXPECT_TRUE(fs::exists(channel_ / archives[0]));

  auto pruned = runLauncher(toolPath(), {"prune", "--keep-records", "1", "--channel", channel_.string()});
  ASSERT_EQ(pruned.status, 0u) << pruned.standardError;
  EXPECT_NE(pruned.standardOutput.find("removed from the channel 1 release archive"), std::string::npos)
      << pruned.standardOutput;
  EXPECT_FALSE(fs::exists(channel_ / archives[0]));
  EXPECT_FALSE(fs::exists(channel_ / (archives[0] + ".chunks")));
  EXPECT_TRUE(fs::exists(channel_ / archives[1]));  // named by the last copy kept
  EXPECT_TRUE(fs::exists(channel_ / archives[2]));  // live
  // The copy of record 1 is gone with its archive, and the copy of record 2 is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(channel_ / "replaced"), fs::directory_iterator()), 1);

  // A damaged copy stops it: its players' archive might go.
  for (const auto& entry : fs::directory_iterator(channel_ / "replaced")) {
    std::ofstream(entry.path(), std::ios::trunc) << "{";
  }
  // Without --keep-records the damaged copy is among those kept. Since it cannot be read, the
  // archive it names is unknown, and the tool removes nothing.
  auto damaged = runLauncher(toolPath(), {"prune", "--channel", channel_.string()});
  EXPECT_EQ(damaged.status, 1u);
  EXPECT_NE(damaged.standardError.find("nothing removed"), std::string::npos) << damaged.standardError;
  EXPECT_TRUE(fs::exists(channel_ / archives[1]));
  // Beyond the copies kept a copy is not read, only removed.
  auto beyond = runLauncher(toolPath(), {"prune", "--keep-records", "0", "--channel", channel_.string()});
  EXPECT_EQ(beyond.status, 0u) << beyond.standardError;
  EXPECT_FALSE(fs::exists(channel_ / archives[1]));
  EXPECT_TRUE(fs::exists(channel_ / archives[2]));
}

// check --channel takes the key file release signs with, as well as the hex.
TEST_F(Release, CheckTakesTheKeyFileAsWellAsTheHex) {
  ASSERT_EQ(release(1, channel_).status, 0u);
  auto byFile = runLauncher(toolPath(), {"check", "--quiet", "--channel", channel_.string(), "--key", key_.string()});
  EXPECT_EQ(byFile.status, 0u) << byFile.standardOutput << byFile.standardError;
  auto byHex = runLauncher(toolPath(), {"check", "--quiet", "--channel", channel_.string(), "--release-key", publicKey_});
  // Both forms must give the same report, down to the text.
  EXPECT_EQ(byHex.standardOutput, byFile.standardOutput);

  const fs::path other = folder_.path() / "other.key";
  ASSERT_EQ(runLauncher(toolPath(), {"keygen", other.string()}).status, 0u);
  // The other key is well formed but did not sign this record. That is a fault of the channel,
  // with status 1.
  auto wrong = runLauncher(toolPath(), {"check", "--quiet", "--channel", channel_.string(), "--key", other.string()});
  EXPECT_EQ(wrong.status, 1u);
  EXPECT_NE(wrong.standardOutput.find("FAULT channel release.json: the signature does not verify with this key"),
            std::string::npos)
      << wrong.standardOutput;
  // A file that holds no key is an error in the arguments, with status 2, so a script can tell it
  // from a bad channel.
  auto notAKey = runLauncher(toolPath(), {"check", "--channel", channel_.string(), "--key", (channel_ / "release.json").string()});
  EXPECT_EQ(notAKey.status, 2u);
  EXPECT_NE(notAKey.standardError.find("--key "), std::string::npos) << notAKey.standardError;
}

TEST_F(Release, WrongArgumentsAreUsageErrors) {
  // The release cases lack, in turn, the key, the version, the entry and the channel, and one has
  // a version that is no number. The keygen cases have no path and one path too many.
  const std::vector<std::vector<std::string>> cases{
      {"release", "--version", "1", "--entry", "Main.exe", client_.string(), channel_.string()},
      {"release", "--key", key_.string(), "--entry", "Main.exe", client_.string(), channel_.string()},
      {"release", "--key", key_.string(), "--version", "1", client_.string(), channel_.string()},
      {"release", "--key", key_.string(), "--version", "x", "--entry", "Main.exe", client_.string(), channel_.string()},
      {"release", "--key", key_.string(), "--version", "1", "--entry", "Main.exe", client_.string()},
      {"keygen"},
      {"keygen", "a", "b"},
  };
  for (const auto& arguments : cases) {
    auto result = runLauncher(toolPath(), arguments);
    EXPECT_EQ(result.status, 2u) << arguments.size();
    // The usage shown must be that of the command given, which is the first argument of each case.
    EXPECT_NE(result.standardError.find("usage: halvek-publish " + arguments.front()), std::string::npos)
        << result.standardError;
  }
  // Arguments are judged before any work, so no case has made the channel folder.
  EXPECT_FALSE(fs::exists(channel_));
}

}  // namespace
}  // namespace halvek::publish
