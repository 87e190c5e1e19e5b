// Which leftovers a download takes over: a name with the whole digest only
// for its own object; a name of an earlier launcher, with the digest's first
// 16 hex digits, only where no other object of the sync shares them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "support/launcher_process.h"
#include "sync/reuse.h"

namespace halvek::sync {
namespace {

namespace fs = std::filesystem;

// Two digests that share their first 16 hex digits, as a planted collision:
// A of real content, B with A's start and another rest.
const base::Digest a = *base::Digest::fromText(base::sha256Text("object A"));
const base::Digest b = *base::Digest::fromText(a.text().substr(0, 16) + std::string(48, 'e'));

class Reuse : public ::testing::Test {
 protected:
  std::string folder() const { return dir.path().string(); }
  fs::path leave(const std::string& name) const {
    std::ofstream(dir.path() / name) << "kept bytes";
    return dir.path() / name;
  }
  // The name of the leftover taken for the object, or empty when none is.
  std::string taken(Leftovers& leftovers, const base::Digest& hash) const {
    auto file = leftovers.take(folder(), hash);
    if (!file) return {};
    std::string name = fs::path(file->path()).filename().string();
    file->leave();
    return name;
  }

  testing::TemporaryFolder dir;
};

TEST_F(Reuse, AWholeDigestNameIsTakenForItsOwnObjectOnly) {
  const std::string ofA = ".halvek-" + a.text() + "-1";
  leave(ofA);
  Leftovers leftovers;
  leftovers.gather(folder());
  leftovers.expect(folder(), a);
  leftovers.expect(folder(), b);
  EXPECT_EQ(taken(leftovers, b), "");
  EXPECT_EQ(taken(leftovers, a), ofA);
}

TEST_F(Reuse, AnEarlierLaunchersNameIsTakenOnlyWhereItsDigitsAreNoOtherObjectsToo) {
  const std::string earlier = ".halvek-" + a.text().substr(0, 16) + "-7";
  leave(earlier);
  {
    // A alone wants the folder: the name can only be of A.
    Leftovers leftovers;
    leftovers.gather(folder());
    leftovers.expect(folder(), a);
    EXPECT_EQ(taken(leftovers, a), earlier);
  }
  {
    // A and B both: neither takes it over, and it stays while they are wanted.
    Leftovers leftovers;
    leftovers.gather(folder());
    leftovers.expect(folder(), a);
    leftovers.expect(folder(), b);
    EXPECT_EQ(taken(leftovers, b), "");
    EXPECT_EQ(taken(leftovers, a), "");
    leftovers.removeUnwanted({Leftovers::placeFor(folder(), b)});
    EXPECT_TRUE(fs::exists(dir.path() / earlier));
  }
}

TEST_F(Reuse, TheCleanUpKeepsWhatWantedObjectsMayContinueAndRemovesTheRest) {
  const fs::path ofA = leave(".halvek-" + a.text() + "-1");
  const fs::path ofB = leave(".halvek-" + b.text() + "-2");
  const fs::path earlierOfA = leave(".halvek-" + a.text().substr(0, 16) + "-3");
  const fs::path other = leave(".halvek-" + std::string(16, '0') + "-4");
  const fs::path older = leave(".halvek-123");  // an older launcher's, with no digest in it
  const fs::path players = leave("notes.txt");
  Leftovers leftovers;
  leftovers.gather(folder());
  leftovers.removeUnwanted({Leftovers::placeFor(folder(), a)});
  EXPECT_TRUE(fs::exists(ofA));
  EXPECT_FALSE(fs::exists(ofB));
  EXPECT_TRUE(fs::exists(earlierOfA));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(players));
}

}  // namespace
}  // namespace halvek::sync
