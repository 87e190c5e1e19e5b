// Errors are values: one human-readable message, passed up unchanged unless a
// caller deliberately puts context around it, and a kind set where the error
// is made. Whoever decides whether to keep, retry or fail over reads the kind,
// never the message, which is for people.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace halvek {

enum class ErrorKind {
  other,
  brokeOff,   // no answer came, or the answer broke off or stalled: another try may succeed
  refused,    // the server answered, and not with what was asked
  localDisk,  // a local file could not be written
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// The same error, of another kind: for a layer that knows what a lower one's
// failure means here (a body's read failing is the answer breaking off).
inline Error ofKind(Error error, ErrorKind kind) {
  error.kind = kind;
  return error;
}

}  // namespace halvek
