#include "control/control_server.h"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace halvek::control {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Enough to keep the page answered while others stall; the handlers, which
// may block, never run on these.
constexpr int poolThreads = 4;
constexpr std::size_t readChunk = 4096;
// How long a handler thread waits for more work before it ends: a flood's
// threads go soon after it, a page's steady requests keep one or two.
constexpr auto workerLinger = std::chrono::seconds(10);

HttpRequest requestOf(const http::request<http::empty_body>& message) {
  HttpRequest request{std::string(message.method_string()), std::string(message.target()), {}};
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

http::response<http::string_body> answerOf(HttpResponse&& response, bool keepAlive) {
  http::response<http::string_body> answer;
  answer.version(11);
  answer.result(static_cast<unsigned>(response.status));
  for (auto& [name, value] : response.headers) answer.insert(name, value);
  answer.body() = std::move(response.body);
  answer.keep_alive(keepAlive);
  const bool bodiless = response.status / 100 == 1 || response.status == 204 || response.status == 304;
  // These statuses carry no body and no length at all.
  if (!bodiless) answer.prepare_payload();
  return answer;
}

// Accept failures that pass: a connection that went before it was taken, or
// a shortage that frees itself.
bool passing(const ErrorCode& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::interrupted || error == asio::error::try_again ||
         error == asio::error::would_block || error == asio::error::no_descriptors ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error == asio::error::timed_out ||
         error == boost::system::errc::too_many_files_open_in_system;
}

// The threads that run the handlers, started as requests need them and
// reused, at most one for each request in flight: a flood of quick requests
// costs no thread churn, and no request waits for another's long action.
// Shared by the strands that hand it tasks and by its workers: queue and
// counts under mutex; a task, once taken, is its worker's alone.
class Workers : public std::enable_shared_from_this<Workers> {
 public:
  explicit Workers(std::size_t most) : most_(std::max<std::size_t>(most, 1)) {}

  // Throws what starting a thread throws when the task needs a new one and
  // it cannot start; the task is then dropped. The task must not throw.
  void run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Each idle worker takes one queued task; beyond them a task needs a thread.
    if (tasks_.size() <= idle_ || count_ >= most_) return ready_.notify_one();
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (...) {
      tasks_.pop_back();
      throw;
    }
    ++count_;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool given = ready_.wait_for(lock, workerLinger, [this] { return !tasks_.empty(); });
      --idle_;
      if (!given) {
        --count_;
        return;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // its captures go outside the lock
      lock.lock();
    }
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t count_ = 0;
};

class Connection;

// Where a connection is, as the cap sees it: only a running one is spared.
enum class Phase { waiting, running, writing };

// Shared by the accepting thread, the pool and the handler threads: the
// registry only under mutex; context, acceptor, handler, limits and workers
// are set before serving and then only used.
struct Core : std::enable_shared_from_this<Core> {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::shared_ptr<const RequestHandler> handler;
  ServerLimits limits;
  std::shared_ptr<Workers> workers;

  std::mutex mutex;
  std::list<std::shared_ptr<Connection>> open;

  void admit(tcp::socket socket);
};

// Owned by its strand: its handlers alone touch the stream, buffers and
// flags, one at a time, while the handler thread only reads the request it was
// given. The registry fields are Core's, under Core::mutex.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {}

  asio::any_io_executor executor() { return stream_.get_executor(); }

  void start() {
    stream_.expires_after(core_.limits.headerRead);
    readHeader();
  }

  // Idempotent; every way out of a connection ends here.
  void close() {
    if (closed_) return;
    closed_ = true;
    {
      std::lock_guard lock(core_.mutex);
      if (registered_) {
        registered_ = false;
        core_.open.erase(slot_);  // not the last owner: the caller holds one
      }
    }
    ErrorCode ignored;
    stream_.socket().close(ignored);
  }

 private:
  friend struct Core;

  // False once the cap has let this connection go; its close is on the way.
  bool enter(Phase phase, bool admitted = false) {
    std::lock_guard lock(core_.mutex);
    if (!registered_) return false;
    phase_ = phase;
    admitted_ = admitted_ || admitted;
    // Stamped when a request or its answer begins, never when an answer
    // ends: the peer may have seen that answer and connected anew before the
    // end is handled here, and the newcomer must count as the younger.
    if (phase != Phase::waiting) since_ = Clock::now();
    return true;
  }

  void readHeader() {
    // The body, if any, is never read: the parser stops after the header.
    parser_.emplace();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](ErrorCode error, std::size_t) { self->onHeader(error); });
  }

  void onHeader(ErrorCode error) {
    if (error) return close();
    stream_.expires_never();
    if (!enter(Phase::running)) return close();
    const auto& message = parser_->get();
    // A body left unread would be taken for the next request.
    keepAlive_ = message.keep_alive() && parser_->is_done();
    head_ = message.method() == http::verb::head;
    HttpRequest request = requestOf(message);
    try {
      // The core comes along so that the context outlives the answer's post.
      core_.workers->run([self = shared_from_this(), core = core_.shared_from_this(), request = std::move(request)] {
        self->handle(request);
      });
      return;
    } catch (const std::exception& problem) {
      try {
        HttpResponse response;
        errorAnswer(response, 503, std::string("Не удалось запустить задачу: ") + problem.what());
        return write(std::move(response));
      } catch (const std::exception&) {
        // Not even this answer fits: the connection goes without one.
      }
    }
    close();
  }

  // On a worker, for this request alone; nothing may escape it.
  void handle(const HttpRequest& request) {
    try {
      HttpResponse response;
      try {
        (*core_.handler)(response, request);
      } catch (const std::exception& problem) {
        response = {};
        errorAnswer(response, 500, std::string("Ошибка при обработке запроса: ") + problem.what());
      } catch (...) {
        response = {};
        errorAnswer(response, 500, "Ошибка при обработке запроса");
      }
      asio::post(stream_.get_executor(),
                 [self = shared_from_this(), response = std::move(response)]() mutable { self->write(std::move(response)); });
    } catch (...) {
      // Not even memory for the answer: the cap may take the connection back.
      std::lock_guard lock(core_.mutex);
      phase_ = Phase::waiting;
    }
  }

  void write(HttpResponse response) {
    if (!enter(Phase::writing, response.admitted)) return close();
    answer_ = answerOf(std::move(response), keepAlive_);
    serializer_.emplace(answer_);
    // A peer that never takes its answer holds nothing past the idle limit.
    stream_.expires_after(core_.limits.idle);
    auto done = [self = shared_from_this()](ErrorCode error, std::size_t) { self->onWritten(error); };
    if (head_) {
      http::async_write_header(stream_, *serializer_, std::move(done));
    } else {
      http::async_write(stream_, *serializer_, std::move(done));
    }
  }

  void onWritten(ErrorCode error) {
    if (error) return close();
    serializer_.reset();
    answer_ = {};
    if (!enter(Phase::waiting)) return close();
    if (!keepAlive_) return closeGently();
    if (buffer_.size() > 0) {
      stream_.expires_after(core_.limits.headerRead);
      return readHeader();
    }
    // Idle: wait for the next request to begin.
    stream_.expires_after(core_.limits.idle);
    stream_.async_read_some(buffer_.prepare(readChunk), [self = shared_from_this()](ErrorCode error, std::size_t n) {
      if (error) return self->close();
      self->buffer_.commit(n);
      self->stream_.expires_after(self->core_.limits.headerRead);
      self->readHeader();
    });
  }

  // Half-closes and lets the peer read the last answer before the socket goes,
  // so that unread request bytes do not turn the close into a reset.
  void closeGently() {
    ErrorCode ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::milliseconds(500));
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(readChunk), [self = shared_from_this()](ErrorCode error, std::size_t) {
      if (error) return self->close();
      self->drain();
    });
  }

  Core& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> answer_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool keepAlive_ = false;
  bool head_ = false;
  bool closed_ = false;

  // Core's, under Core::mutex.
  bool registered_ = false;
  Phase phase_ = Phase::waiting;
  bool admitted_ = false;  // a request on it passed the gates
  Clock::time_point since_ = Clock::now();  // of the latest request, answer or the connection's start
  std::list<std::shared_ptr<Connection>>::iterator slot_;
};

void Core::admit(tcp::socket socket) {
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  std::shared_ptr<Connection> dropped;
  {
    std::lock_guard lock(mutex);
    if (open.size() >= std::max<std::size_t>(limits.connections, 1)) {
      // The one that has waited longest, reading or writing, of those that
      // never passed the gates, else of all; a running action is never cut.
      auto oldest = open.end();
      for (auto at = open.begin(); at != open.end(); ++at) {
        if ((*at)->phase_ == Phase::running) continue;
        if (oldest == open.end()) {
          oldest = at;
          continue;
        }
        const bool stranger = !(*at)->admitted_, oldestStranger = !(*oldest)->admitted_;
        if (stranger != oldestStranger ? stranger : (*at)->since_ < (*oldest)->since_) oldest = at;
      }
      // Every one is running an action: the new one closes as it goes.
      if (oldest == open.end()) return;
      dropped = std::move(*oldest);
      dropped->registered_ = false;
      open.erase(oldest);
    }
    connection->slot_ = open.insert(open.end(), connection);
    connection->registered_ = true;
  }
  if (dropped) asio::post(dropped->executor(), [dropped] { dropped->close(); });
  asio::post(connection->executor(), [connection] { connection->start(); });
}

// A pool thread: a failing completion handler costs its connection only.
void drive(Core& core) {
  for (;;) {
    try {
      core.context.run();
      return;
    } catch (...) {
    }
  }
}

}  // namespace

struct ControlListener::State {
  std::shared_ptr<Core> core = std::make_shared<Core>();
};

ControlListener::ControlListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
ControlListener::ControlListener(ControlListener&&) noexcept = default;
ControlListener& ControlListener::operator=(ControlListener&&) noexcept = default;
ControlListener::~ControlListener() = default;

Result<ControlListener> ControlListener::open() {
  try {
    auto state = std::make_unique<State>();
    auto& acceptor = state->core->acceptor;
    ErrorCode error;
    acceptor.open(tcp::v4(), error);
    if (!error) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("listen on 127.0.0.1: " + error.message());
    return ControlListener(std::move(state));
  } catch (const std::exception& problem) {
    return fail(std::string("listen on 127.0.0.1: ") + problem.what());
  }
}

std::uint16_t ControlListener::port() const {
  ErrorCode ignored;
  return state_->core->acceptor.local_endpoint(ignored).port();
}

std::string ControlListener::address() const {
  ErrorCode ignored;
  const tcp::endpoint local = state_->core->acceptor.local_endpoint(ignored);
  return local.address().to_string() + ":" + std::to_string(local.port());
}

Error ControlListener::serve(RequestHandler handler, ServerLimits limits) {
  const std::shared_ptr<Core> core = state_->core;
  core->handler = std::make_shared<const RequestHandler>(std::move(handler));
  core->limits = limits;
  core->workers = std::make_shared<Workers>(limits.connections);

  auto work = asio::make_work_guard(core->context);
  std::vector<std::thread> pool;
  std::string startProblem;
  for (int i = 0; i < poolThreads; ++i) {
    try {
      pool.emplace_back([core] { drive(*core); });
    } catch (const std::exception& problem) {
      startProblem = problem.what();  // fewer threads still serve
    }
  }
  if (pool.empty()) return Error{"Не удалось запустить потоки сервера: " + startProblem};

  auto stopWith = [&](Error error) {
    work.reset();
    core->context.stop();
    for (auto& thread : pool) thread.join();
    return error;
  };

  auto pause = std::chrono::milliseconds(5);
  auto backOff = [&pause] {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  };
  for (;;) {
    try {
      tcp::socket socket(asio::make_strand(core->context));
      ErrorCode error;
      core->acceptor.accept(socket, error);
      if (error) {
        if (!passing(error)) return stopWith(Error{"accept: " + error.message()});
        backOff();
        continue;
      }
      pause = std::chrono::milliseconds(5);
      core->admit(std::move(socket));
    } catch (const std::exception&) {
      // Out of memory for this one connection: the next may fare better.
      backOff();
    }
  }
}

}  // namespace halvek::control
