/*
 * Reads the proxy settings from environment variables, trying the names for each setting in a
 * fixed order.
 */
#include "platform/common/proxy_variables.h"

#include <initializer_list>

#include "platform/environment.h"

namespace halvek::platform {
namespace {

std::optional<std::string> firstVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = environmentVariable(name);
    // An empty variable counts as unset, so an empty https_proxy does not hide a filled all_proxy.
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

ProxyVariables proxyVariables() {
  return ProxyVariables{
      .proxy = firstVariable({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
      .noProxy = firstVariable({"no_proxy", "NO_PROXY"}).value_or(""),
  };
}

}  // namespace halvek::platform
