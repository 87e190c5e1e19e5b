#pragma once
#include <string>
#include "base/result.h"
namespace halvek::release {
Result<void> unpack(const std::string& archive, const std::string& destination, const std::string& entry);
}
