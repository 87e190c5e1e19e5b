// Whether the game's connect server answers, and how many channels it offers.
#pragma once

#include <string>

#include "base/result.h"
#include "status/byte_stream.h"

namespace halvek::status {

inline constexpr const char* noConnectionText = "Нет соединения с HALVEK";
inline constexpr const char* noAnswerText = "Нет ответа OpenQARN. Повтори подключение позже.";

// Greeting, channel-list request and answer over any stream; the status line
// or the no-answer error.
Result<std::string> channelList(ByteStream& stream);

// The exchange with the connect server at gameServer (dotted IPv4) and port
// 44406: 5 s to connect, then 5 s for the whole exchange.
Result<std::string> serverStatus(const std::string& gameServer);

}  // namespace halvek::status
