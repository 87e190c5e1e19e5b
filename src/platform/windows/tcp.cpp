/*
 * Connects to a numeric IPv4 address and moves bytes over a non-blocking socket, with polling to
 * bound the waits. Reads and writes try the socket call first, poll when it reports
 * WSAEWOULDBLOCK, and then try again. connect is bounded by its own limit, reads and writes by the
 * deadline kept in Socket.
 */
#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/common/deadline.h"
#include "platform/windows/wide.h"

namespace halvek::platform {

using Clock = std::chrono::steady_clock;

namespace {

// Winsock is started once for the process, on the first connection.
void ensureWinsock() {
  // A function-local static is initialised once even when several threads connect together.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

Error socketError(const char* what) {
  return Error{std::string(what) + ": " + windows::errorText(static_cast<unsigned long>(::WSAGetLastError()))};
}

// Success means that the socket has something to report, which may be an error; the caller learns
// which from its next socket call.
Result<void> waitFor(SOCKET s, short events, Clock::time_point deadline) {
  WSAPOLLFD p{s, events, 0};
  int r = ::WSAPoll(&p, 1, pollTimeoutMs(deadline));
  if (r > 0) return {};
  if (r == 0) return fail("время ожидания истекло");
  return fail(socketError("poll"));
}

}  // namespace

struct TcpConnection::Socket {
  SOCKET s = INVALID_SOCKET;
  // Until setDeadline is called, reads and writes have no practical time limit.
  Clock::time_point deadline = Clock::time_point::max();
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

void destroy(TcpConnection::Socket* socket) noexcept { delete socket; }

Result<TcpConnection> TcpConnection::connect(const std::string& address, std::uint16_t port,
                                             std::chrono::milliseconds limit) {
  ensureWinsock();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = ::htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    return fail("не адрес IPv4: " + address);
  }
  SystemPointer<Socket> socket(new Socket);
  // Not inheritable, so a child process started meanwhile cannot hold the connection open.
  socket->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket->s == INVALID_SOCKET) return fail(socketError("socket"));
  u_long nonBlocking = 1;
  ::ioctlsocket(socket->s, FIONBIO, &nonBlocking);
  // On a non-blocking socket WSAEWOULDBLOCK means that the connection is under way, not that it
  // failed.
  if (::connect(socket->s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return fail(socketError("connect"));
    if (auto waited = waitFor(socket->s, POLLWRNORM, Clock::now() + limit); !waited) {
      return fail(waited.error());
    }
    // The poll also ends when the connection is refused; SO_ERROR tells the two apart. Its value
    // is put back as the last error because socketError reads it from there.
    int error = 0;
    int length = sizeof error;
    ::getsockopt(socket->s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error != 0) {
      ::WSASetLastError(error);
      return fail(socketError("connect"));
    }
  }
  return TcpConnection(std::move(socket));
}

void TcpConnection::setDeadline(Clock::time_point deadline) { socket_->deadline = deadline; }

// Returns as soon as some bytes arrive, possibly fewer than the buffer holds. Zero means that the
// peer closed its side, or that the buffer was empty. Data already waiting is returned even after
// the deadline.
Result<std::size_t> TcpConnection::readSome(std::span<std::uint8_t> buffer) {
  for (;;) {
    int n = ::recv(socket_->s, reinterpret_cast<char*>(buffer.data()),
                   static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30)), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return fail(socketError("read"));
    if (auto waited = waitFor(socket_->s, POLLRDNORM, socket_->deadline); !waited) {
      return fail(waited.error());
    }
  }
}

// Sends the whole span or fails; after a failure part of it may already have gone out.
Result<void> TcpConnection::writeAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    int n = ::send(socket_->s, reinterpret_cast<const char*>(bytes.data()),
                   static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
    if (n >= 0) {
      // send may take only a part: if 60 of 100 bytes go, the loop continues with the last 40.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return fail(socketError("write"));
    if (auto waited = waitFor(socket_->s, POLLWRNORM, socket_->deadline); !waited) {
      return fail(waited.error());
    }
  }
  return {};
}

}  // namespace halvek::platform
