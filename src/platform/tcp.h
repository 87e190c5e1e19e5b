// A TCP/IPv4 client connection with a connect limit and one deadline for all
// reads and writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/common/system_pointer.h"

namespace halvek::platform {

class TcpConnection {
 public:
  // address is dotted IPv4 text.
  static Result<TcpConnection> connect(const std::string& address, std::uint16_t port,
                                       std::chrono::milliseconds limit);

  TcpConnection(TcpConnection&&) noexcept = default;
  TcpConnection& operator=(TcpConnection&&) noexcept = default;
  ~TcpConnection() = default;  // closes the socket

  void setDeadline(std::chrono::steady_clock::time_point deadline);
  // Reads what has arrived, at least one byte; 0 means end of stream.
  Result<std::size_t> readSome(std::span<std::uint8_t> buffer);
  Result<void> writeAll(std::span<const std::uint8_t> bytes);

  struct Socket;

 private:
  explicit TcpConnection(SystemPointer<Socket> socket) : socket_(std::move(socket)) {}
  SystemPointer<Socket> socket_;
};

// Defined where Socket is, by each system's half.
void destroy(TcpConnection::Socket* socket) noexcept;

}  // namespace halvek::platform
