// The proxy as the environment names it, read the same way by every HTTPS
// transport.
#pragma once

#include <optional>
#include <string>

namespace halvek::platform {

struct ProxyVariables {
  // https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY: the first that is set and
  // not empty, as it stands there.
  std::optional<std::string> proxy;
  std::string noProxy;  // no_proxy or NO_PROXY; empty when neither is set
};

ProxyVariables proxyVariables();

}  // namespace halvek::platform
