/*
 * Gives blocking-style TCP over IPv4 on a non-blocking socket: each operation is tried first, and
 * poll is entered only when it cannot finish at once. connect has its own time limit, while reads
 * and writes share the deadline kept in the Socket. That deadline is a point in time, so it spans
 * a series of calls rather than restarting with each.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/common/deadline.h"

namespace halvek::platform {

using Clock = std::chrono::steady_clock;

struct TcpConnection::Socket {
  int fd = -1;
  Clock::time_point deadline = Clock::time_point::max();
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

Error systemError(const char* what) { return Error{std::string(what) + ": " + std::strerror(errno)}; }

Result<void> waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The timeout is worked out anew on each pass, so an interrupted poll does not restart the
    // full wait.
    int r = ::poll(&p, 1, pollTimeoutMs(deadline));
    if (r > 0) return {};
    if (r == 0) return fail("время ожидания истекло");
    if (errno != EINTR) return fail(systemError("poll"));
  }
}

}  // namespace

void destroy(TcpConnection::Socket* socket) noexcept { delete socket; }

Result<TcpConnection> TcpConnection::connect(const std::string& address, std::uint16_t port,
                                             std::chrono::milliseconds limit) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    return fail("не адрес IPv4: " + address);
  }
  SystemPointer<Socket> socket(new Socket);
  socket->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket->fd < 0) return fail(systemError("socket"));
  if (::connect(socket->fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return fail(systemError("connect"));
    if (auto waited = waitFor(socket->fd, POLLOUT, Clock::now() + limit); !waited) {
      return fail(waited.error());
    }
    // Writable only means the attempt is over; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      // systemError reads errno, so the socket's own error is put there first.
      errno = error;
      return fail(systemError("connect"));
    }
  }
  return TcpConnection(std::move(socket));
}

void TcpConnection::setDeadline(Clock::time_point deadline) { socket_->deadline = deadline; }

Result<std::size_t> TcpConnection::readSome(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::recv(socket_->fd, buffer.data(), buffer.size(), 0);
    // For a non-empty buffer, 0 means the peer has finished sending.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(systemError("read"));
    if (auto waited = waitFor(socket_->fd, POLLIN, socket_->deadline); !waited) {
      return fail(waited.error());
    }
  }
}

Result<void> TcpConnection::writeAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(socket_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      // send may take only part: if 400 of 1000 bytes go, the next pass offers the other 600.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(systemError("write"));
    if (auto waited = waitFor(socket_->fd, POLLOUT, socket_->deadline); !waited) {
      return fail(waited.error());
    }
  }
  return {};
}

}  // namespace halvek::platform
