// A TCP/IPv4 client connection with a connect limit and one deadline for all
// reads and writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace halvek::platform {

class TcpConnection {
 public:
  // address is dotted IPv4 text.
  static Result<TcpConnection> connect(const std::string& address, std::uint16_t port,
                                       std::chrono::milliseconds limit);

  TcpConnection(TcpConnection&&) noexcept;
  TcpConnection& operator=(TcpConnection&&) noexcept;
  ~TcpConnection();  // closes the socket

  void setDeadline(std::chrono::steady_clock::time_point deadline);
  // Reads what has arrived, at least one byte; 0 means end of stream.
  Result<std::size_t> readSome(std::span<std::uint8_t> buffer);
  Result<void> writeAll(std::span<const std::uint8_t> bytes);

  struct Socket;

 private:
  explicit TcpConnection(std::unique_ptr<Socket> socket);
  std::unique_ptr<Socket> socket_;
};

}  // namespace halvek::platform
