// The user cache folder from the XDG variables: an absolute XDG_CACHE_HOME
// wins; a relative or empty one is ignored in favour of $HOME/.cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system_paths.h"

namespace halvek::platform {
namespace {

// Sets or unsets one variable for the scope of a case.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(UserCacheFolder, FollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> expected;  // nothing: an error
  };
  const Case cases[] = {
      {"/var/cache/player", "/home/player", "/var/cache/player"},
      {"relative/cache", "/home/player", "/home/player/.cache"},
      {"", "/home/player", "/home/player/.cache"},
      {std::nullopt, "/home/player", "/home/player/.cache"},
      {"relative/cache", std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedVariable xdg("XDG_CACHE_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    Result<std::string> folder = userCacheFolder();
    const std::string label = "XDG_CACHE_HOME=" + c.xdg.value_or("(unset)") + " HOME=" + c.home.value_or("(unset)");
    if (c.expected) {
      ASSERT_TRUE(folder) << label << ": " << folder.error().message;
      EXPECT_EQ(*folder, *c.expected) << label;
    } else {
      EXPECT_FALSE(folder) << label;
    }
  }
}

}  // namespace
}  // namespace halvek::platform
