// The page actions of personal mode: launcher update, server status, repair
// and play. Each runs while the control handler holds the action lock, chains
// the other subsystems and writes the whole answer.
#pragma once

#include <string>

#include "app/process_values.h"
#include "control/control_handler.h"

namespace halvek::app {

inline constexpr const char* launcherUpdatedText = "Лаунчер обновлён, перезапуск…";
inline constexpr const char* updateNextStartPhase = "Лаунчер обновится при следующем запуске";
inline constexpr const char* gameStartedPhase = "Игра запущена";
inline constexpr const char* gameClosedText = "Игра закрыта";
inline constexpr const char* clientFoundText = "Локальный клиент найден. Играть →";
inline constexpr const char* launchErrorPrefix = "Ошибка запуска QarnMain: ";

// "update", "status", "play", "repair"; any other route checks the local client.
class PersonalActions final : public control::PageActions {
 public:
  // The values outlive the actions.
  PersonalActions(ProcessValues& values, std::string gameRoot);

  void run(const std::string& route, control::HttpResponse& response) override;

 private:
  void update(control::HttpResponse& response);
  void checkAndPlay(const std::string& route, const std::string& prefix, control::HttpResponse& response);
  Result<void> startRestartTask();

  ProcessValues& values_;
  const std::string gameRoot_;
};

}  // namespace halvek::app
