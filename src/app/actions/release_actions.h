// The page actions of release mode: each fetches and verifies the release
// record anew; repair and play install the archive it names, play also runs
// the client until it ends. The progress record is not written: the page
// does not ask for it in this mode.
#pragma once

#include <string>

#include "control/control_handler.h"
#include "release/install.h"

namespace halvek::app {

inline constexpr const char* checkCompletedText = "Проверка завершена";
// "Версия %d · %s"
std::string releaseStatusText(const release::Release& release);

class ReleaseActions final : public control::PageActions {
 public:
  // releaseFolder: the user cache folder joined with the launcher's name.
  ReleaseActions(release::InstallConfig config, std::string releaseFolder)
      : config_(std::move(config)), releaseFolder_(std::move(releaseFolder)) {}

  void run(const std::string& route, control::HttpResponse& response) override;

 private:
  const release::InstallConfig config_;
  const std::string releaseFolder_;
};

}  // namespace halvek::app
