// Errors are values: one human-readable message, passed up unchanged unless a
// caller deliberately puts context around it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace halvek {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace halvek
