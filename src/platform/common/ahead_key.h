// What makes two requests the same one, for a get() that takes over a
// request sent ahead: the URL, the encoding asked for and every header.
#pragma once

#include <string>

#include "platform/https.h"

namespace halvek::platform {

inline std::string aheadKey(const HttpRequest& request) {
  std::string key = request.url;
  key += request.identityEncoding ? "\n1" : "\n0";
  for (const auto& [name, value] : request.headers) key += "\n" + name + ": " + value;
  return key;
}

}  // namespace halvek::platform
