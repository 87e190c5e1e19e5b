// The page actions of personal mode: launcher update, server status, repair
// and play. Each runs while the control handler holds the action lock, chains
// the other subsystems and writes the whole answer.
#pragma once

#include <string>

#include "control/http_message.h"

namespace halvek::control {

inline constexpr const char* launcherUpdatedText = "Лаунчер обновлён, перезапуск…";
inline constexpr const char* updateNextStartPhase = "Лаунчер обновится при следующем запуске";
inline constexpr const char* gameStartedPhase = "Игра запущена";
inline constexpr const char* gameClosedText = "Игра закрыта";
inline constexpr const char* clientFoundText = "Локальный клиент найден. Играть →";
inline constexpr const char* launchErrorPrefix = "Ошибка запуска QarnMain: ";

// "update", "status", "play", "repair"; any other route checks the local client.
void personalAction(const std::string& route, const std::string& gameRoot, HttpResponse& response);

}  // namespace halvek::control
