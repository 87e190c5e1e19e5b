// --play and --sync: bring the client up to date and start it, or report.
#pragma once

#include <string_view>

#include "app/process_values.h"

namespace halvek::app {

// What --play says on a terminal when the update failed, the reason between
// them, before it starts the client it has.
inline constexpr std::string_view updateFailedText = "Обновление не удалось: ";
inline constexpr std::string_view currentClientStartedText = "Запускается текущая версия клиента";

// Both end the process with a fatal error where their sequence says so.
int playMode(ProcessValues& values);
int syncMode(ProcessValues& values);

}  // namespace halvek::app
