/*
 * Serves files and scripted failures over HTTPS from a small pool of threads, each running its own
 * io_context. The accept loop deals every new socket to one of these loops, where a coroutine does
 * the handshake and then reads requests one after another. Each request is first matched to a
 * rule, counted and recorded under the state's mutex; the answer is then written without the lock
 * from a private copy of that rule. The way an answer ends tells the connection whether to read
 * on, close properly, break off or reset. Shutting down stops the loops and joins their threads
 * before the state they share is destroyed.
 */
#include "support/https_mirror.h"

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <zlib.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvek::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;

struct HttpsMirror::State {
  std::filesystem::path root;
  HttpsMirrorOptions options;

  // Guards the rules, arrivals, requests, counters and log, which the loops' threads and the
  // test's thread share. It has to be declared before the loops: destroying them destroys
  // suspended answers, whose guards lock it once more.
  mutable std::mutex mutex;
  MirrorRules rules;
  std::string rulesText;  // of the rules file, as last seen
  std::vector<RecordedRequest> requests;
  // Requests per path under the rules in force, for rules that fail only the first ones.
  std::map<std::string, int, std::less<>> arrivals;
  int connections = 0;  // accepted so far
  int answering = 0;    // requests arrived and not yet answered in full
  int peakAnswering = 0;  // the most requests in flight at once so far
  std::ofstream log;

  // Declared before the io_contexts: connections still open when they go
  // hold TLS sessions made from this context.
  ssl::context tls{ssl::context::tls_server};
  // One io_context per thread, connections dealt out in turn: a connection's
  // coroutine stays on its thread, with no hand-over between threads at every
  // write of a large body.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Touched by the accept loop alone, so it needs no lock.
  std::size_t nextLoop = 0;
  // Optional because it needs a loop to live on, and the loops are made in the constructor's body.
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;

  // Takes in a request: the rule that answers it, and the record of it.
  MirrorRule arrive(RecordedRequest& request);
  void answered();
  void reloadRules();  // with the mutex held
};

namespace {

// 256 KiB, the most that is read from a file and written at a time. A part of 600000 bytes goes
// out as 262144, 262144 and 75712.
constexpr std::size_t fileChunk = 256 << 10;

// What becomes of the connection after an answer: read the next request, shut TLS down, break off
// without a close_notify, or send a TCP reset.
enum class Ending { keepOpen, close, drop, reset };

// Nothing when the file cannot be opened. An empty file gives an empty string, as the state of the
// output stream is not looked at.
std::optional<std::string> readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// The file that a URL path names below the root; no way out of it.
std::optional<std::filesystem::path> fileFor(const std::filesystem::path& root, std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::filesystem::path file = root;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    // An empty segment is refused too, so "/a//b" and "/a/" name no file. Nothing is
    // percent-decoded here; a segment is looked up as it is spelled.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    file /= std::string(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::error_code error;
  // The overload with an error code makes a missing file a plain "no" in place of an exception. A
  // folder is no regular file and is refused as well.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

std::string gzip(std::string_view plain) {
  z_stream z{};
  // 15 is the largest window; the 16 added to it asks zlib for a gzip header and trailer in place
  // of its own format.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound is asked for after the init, so it takes in the gzip wrapper, and one deflate call
  // with Z_FINISH has room for the whole result.
  std::string packed(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  int status = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  // Checked only after deflateEnd, so that zlib's memory is released on failure too.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return packed;
}

// Suspends only the calling coroutine; the other connections on the same thread go on.
asio::awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> writePiece(Stream& stream, bool chunked, const char* data, std::size_t size) {
  if (size == 0) co_return;  // an empty chunk would end a chunked body
  if (chunked) {
    co_await asio::async_write(stream, http::make_chunk(asio::buffer(data, size)), asio::use_awaitable);
  } else {
    co_await asio::async_write(stream, asio::buffer(data, size), asio::use_awaitable);
  }
}

// Streams the first `count` bytes of the file, one buffer at a time, so a
// large object never sits in memory.
asio::awaitable<void> writeFile(Stream& stream, bool chunked, const std::filesystem::path& file,
                                std::uint64_t from, std::uint64_t count) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, fileChunk)));
  while (count > 0) {
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    // A short read means the file shrank after its size was taken. The head has already gone out,
    // so the exception ends the connection rather than the answer.
    if (!in.read(buffer.data(), static_cast<std::streamsize>(size))) {
      throw std::runtime_error("file changed while it was served: " + file.string());
    }
    co_await writePiece(stream, chunked, buffer.data(), size);
    count -= size;
  }
}

// Either bytes or file is the source. Until a range is applied, size is the whole body; afterwards
// it is the length of the part that starts at from.
struct Body {
  std::optional<std::string> bytes;  // in memory; else the file
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::uint64_t from = 0;  // where the bytes sent begin (a 206)
};

// "bytes=A-" or "bytes=A-B", the forms of Range a download sends: the first
// byte and, for a closed range, the last.
struct AskedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};
// Nothing means that the whole body is sent. That covers "bytes=-500", which has no first number,
// and "bytes=0-1,5-6", whose text after the first dash is not all digits.
std::optional<AskedRange> askedRange(const RecordedRequest& request) {
  const std::string value = request.header("Range");
  if (!value.starts_with("bytes=")) return std::nullopt;
  const auto dash = value.find('-', 6);
  if (dash == std::string::npos) return std::nullopt;
  auto number = [](const std::string& digits) -> std::optional<std::uint64_t> {
    // Nineteen digits fit into 64 bits, so stoull cannot overflow and throw.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoull(digits);
  };
  auto first = number(value.substr(6, dash - 6));
  if (!first) return std::nullopt;
  if (dash + 1 == value.size()) return AskedRange{*first, std::nullopt};
  auto last = number(value.substr(dash + 1));
  if (!last || *last < *first) return std::nullopt;  // not a range a static server honours: the whole
  return AskedRange{*first, *last};
}

// What a connection knows of itself.
struct ConnectionFacts {
  int number = 0;
  bool resumed = false;
};

// A request counts as in flight from its arrival to the end of its answer.
struct Answering {
  HttpsMirror::State& state;
  // Runs on every way out of the answer, be it a co_return, a failed write or the destruction of a
  // suspended coroutine, so the count taken in arrive is given back once.
  ~Answering() { state.answered(); }
};

// `earlier`: how many requests this connection has carried before this one.
asio::awaitable<Ending> answer(HttpsMirror::State& state, Stream& stream, const Request& request, int earlier,
                               ConnectionFacts facts) {
  RecordedRequest record{std::string(request.method_string()), std::string(request.target()), {}, false};
  for (const auto& field : request) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  record.connection = facts.number;
  record.resumedSession = facts.resumed;
  // Also fills in the record's gzipped and inFlight. The guard below comes after this call because
  // it undoes the count that this call adds.
  const MirrorRule rule = state.arrive(record);
  Answering answering{state};
  if (state.options.linkDelay.count() > 0) co_await pause(2 * state.options.linkDelay);
  // With keepAliveRequests 3, the requests with earlier 0, 1 and 2 are answered and the fourth
  // finds the connection broken. It has been recorded by then.
  if (rule.keepAliveRequests > 0 && earlier >= rule.keepAliveRequests) co_return Ending::drop;
  if (rule.delay.count() > 0) co_await pause(rule.delay);
  // Waits for the peak and not the present count, so requests that leave early cannot strand the
  // others. The peak never falls, so once it is reached later requests pass at once. After a
  // minute the answer goes out regardless.
  if (rule.holdUntilInFlight > 0) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < until;) {
      {
        // The lock ends with this block: held across the pause, it would block every thread that
        // needs the state, this one included.
        std::lock_guard lock(state.mutex);
        if (state.peakAnswering >= rule.holdUntilInFlight) break;
      }
      co_await pause(std::chrono::milliseconds(5));
    }
  }
  if (rule.hangUp) co_return Ending::drop;
  // With cutAfter set as well, the reset waits until the cut body has been written.
  if (rule.reset && !rule.cutAfter) co_return Ending::reset;

  int status = rule.status;
  Body body;
  // The first case that fits wins: a method other than GET, the rule's own body with the rule's
  // status, a bare status, the file, and last a 404. The empty strings mark a body in memory, so
  // that no file is opened for it.
  if (request.method() != http::verb::get) {
    status = 405;
    body.bytes.emplace();
  } else if (rule.body) {
    body.bytes = *rule.body;
  } else if (status != 200) {
    body.bytes.emplace();
  } else if (auto file = fileFor(state.root, targetPath(record.target))) {
    body.file = *file;
    body.size = std::filesystem::file_size(*file);
  } else {
    status = 404;
    body.bytes.emplace();
  }
  if (record.gzipped) {
    auto plain = body.bytes ? body.bytes : readWhole(body.file);
    if (!plain) throw std::runtime_error("cannot read " + body.file.string());
    body.bytes = gzip(*plain);
  }
  // Both effects work on single bytes in memory, so a body that would be streamed from its file is
  // loaded first.
  if ((rule.trickle.count() > 0 || rule.corruptAt) && !body.bytes) {
    body.bytes = readWhole(body.file);
    if (!body.bytes) throw std::runtime_error("cannot read " + body.file.string());
  }
  if (body.bytes) body.size = body.bytes->size();
  // The offset counts in the body as it is sent, after gzip and before a range is cut out, so a
  // range that covers this byte gets the same damage. An offset past the end changes nothing.
  if (rule.corruptAt && *rule.corruptAt < body.size) (*body.bytes)[*rule.corruptAt] ^= 0x5a;

  std::string contentRange;
  if (auto range = askedRange(record); range && status == 200 && !record.gzipped && rule.range != "ignore") {
    const std::uint64_t whole = body.size;
    // An empty body always ends here, as any first byte is past its end; whole - 1 below therefore
    // cannot wrap around.
    if (rule.range == "416" || range->first >= whole) {
      status = 416;
      contentRange = "bytes */" + std::to_string(whole);
      body = Body{.bytes = std::string()};
    } else {
      // A closed range past the end is cut at the end, as a static server does.
      const std::uint64_t last = range->last ? std::min(*range->last, whole - 1) : whole - 1;
      // "elsewhere" begins one byte late: "bytes=100-" on 1000 bytes gives "bytes 101-999/1000"
      // with 899 bytes. The min keeps a range of one byte from becoming empty.
      const std::uint64_t begin = rule.range == "elsewhere" ? std::min(range->first + 1, last) : range->first;
      status = 206;
      contentRange = "bytes " + std::to_string(begin) + "-" + std::to_string(last) + "/" + std::to_string(whole);
      body.from = begin;
      body.size = last + 1 - begin;
    }
  }

  const bool cutting = rule.cutAfter.has_value();
  // Counted from the start of the part sent, not of the file.
  const std::uint64_t sent = cutting ? std::min(*rule.cutAfter, body.size) : body.size;
  const bool chunked = !rule.declareLength;
  // A body left short of its declared length can only end with the connection.
  // So does one whose declared length is not its own.
  const bool misdeclared = !chunked && !rule.contentLength.empty();
  // A cut chunked body needs no close: it still gets its last chunk below, so the client sees a
  // complete but shorter body.
  const bool closeAfter = (cutting && !chunked) || misdeclared || !request.keep_alive();

  http::response<http::empty_body> head;
  head.version(11);
  head.result(static_cast<unsigned>(status));
  head.set(http::field::server, "halvek-test-mirror");
  if (!rule.location.empty()) head.set(http::field::location, rule.location);
  if (record.gzipped) head.set(http::field::content_encoding, "gzip");
  if (!contentRange.empty()) head.set(http::field::content_range, contentRange);
  if (chunked) {
    head.chunked(true);
  } else if (misdeclared) {
    head.set(http::field::content_length, rule.contentLength);
  } else {
    head.content_length(body.size);
  }
  head.keep_alive(!closeAfter);
  // The head has an empty body and only its header is written; the body follows by hand, so that
  // it can be cut, trickled or contradict its declared length.
  http::response_serializer<http::empty_body> serializer(head);
  co_await http::async_write_header(stream, serializer, asio::use_awaitable);

  if (rule.trickle.count() > 0) {
    for (std::uint64_t i = 0; i < sent; ++i) {
      if (i > 0) co_await pause(rule.trickle);
      co_await writePiece(stream, chunked, body.bytes->data() + body.from + i, 1);
    }
  } else if (body.bytes) {
    co_await writePiece(stream, chunked, body.bytes->data() + body.from, static_cast<std::size_t>(sent));
  } else {
    co_await writeFile(stream, chunked, body.file, body.from, sent);
  }
  // The client sees a stalled transfer meanwhile: part of the body, silence and an open
  // connection.
  if (cutting && rule.holdAfterCut.count() > 0) co_await pause(rule.holdAfterCut);
  // Comes before the last chunk, so a chunked body that is reset stays visibly unfinished.
  if (cutting && rule.reset) co_return Ending::reset;
  if (chunked) co_await asio::async_write(stream, http::make_chunk_last(), asio::use_awaitable);
  co_return closeAfter ? Ending::close : Ending::keepOpen;
}

asio::awaitable<void> serveConnection(HttpsMirror::State* state, tcp::socket socket) {
  Stream stream(beast::tcp_stream(std::move(socket)), state->tls);
  try {
    // Set before the link's delay, which therefore counts against the 30 seconds. The limit is
    // lifted after the handshake, so an idle kept-alive connection may stay open.
    stream.next_layer().expires_after(std::chrono::seconds(30));
    if (state->options.linkDelay.count() > 0) co_await pause(2 * state->options.linkDelay);
    co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
    stream.next_layer().expires_never();
    ConnectionFacts facts{.resumed = SSL_session_reused(stream.native_handle()) == 1};
    {
      // Numbers start at 1 and are given after the handshake, so a connection that fails it takes
      // none.
      std::lock_guard lock(state->mutex);
      facts.number = ++state->connections;
    }
    // Outlives the single request: bytes read beyond one request are the start of the next.
    beast::flat_buffer buffer;
    for (int earlier = 0;; ++earlier) {
      Request request;
      co_await http::async_read(stream, buffer, request, asio::use_awaitable);
      Ending ending = co_await answer(*state, stream, request, earlier, facts);
      if (ending == Ending::drop) co_return;  // no close_notify: the connection just breaks
      if (ending == Ending::reset) {
        // A zero linger makes the close send a reset in place of a FIN.
        auto& socket = stream.next_layer().socket();
        socket.set_option(asio::socket_base::linger(true, 0));
        socket.close();
        co_return;
      }
      if (ending == Ending::close) break;
    }
    // Keeps a client that never answers the close_notify from holding the connection open.
    stream.next_layer().expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::use_awaitable);
  } catch (const std::exception&) {
    // The client closed, the handshake failed or a limit ran out: the
    // connection ends, and the mirror goes on with the others.
  }
}

asio::awaitable<void> acceptLoop(HttpsMirror::State* state) {
  for (;;) {
    boost::system::error_code error;
    // Chosen before the accept, because the new socket is bound to its loop from the start.
    auto& loop = *state->loops[state->nextLoop++ % state->loops.size()];
    tcp::socket socket =
        co_await state->acceptor->async_accept(loop, asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !state->acceptor->is_open()) co_return;
    if (error) {
      co_await pause(std::chrono::milliseconds(10));  // out of descriptors, say: try again shortly
      continue;
    }
    // Taken before the call, since the order in which arguments are evaluated is open and the
    // socket may already have been moved from.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serveConnection(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

void HttpsMirror::State::reloadRules() {
  auto text = readWhole(options.rulesFile);
  if (!text || *text == rulesText) return;
  // Remembered before parsing, so a text that does not parse is reported once and not at every
  // request.
  rulesText = *text;
  if (auto parsed = rulesFromJson(*text)) {
    rules = std::move(*parsed);
    arrivals.clear();
  } else {
    std::cerr << options.rulesFile.string() << ": " << parsed.error().message << " (rules kept)\n";
  }
}

MirrorRule HttpsMirror::State::arrive(RecordedRequest& request) {
  std::lock_guard lock(mutex);
  if (!options.rulesFile.empty()) reloadRules();
  const std::string_view path = targetPath(request.target);
  const MirrorRule* found = findRule(rules, path);
  MirrorRule rule = found ? *found : MirrorRule{};
  // A request without a Range is answered as if the path had no rule.
  if (rule.rangesOnly && !request.hasHeader("Range")) rule = MirrorRule{};
  if (rule.failFirst > 0) {
    auto [it, fresh] = arrivals.try_emplace(std::string(path), 0);
    // With failFirst 2, the first two requests for the path get the rule and the third gets the
    // plain answer.
    if (++it->second > rule.failFirst) rule = MirrorRule{};
  }
  request.gzipped = !rule.hangUp && (rule.gzipUnasked || (rule.gzip && request.acceptsGzip()));
  request.inFlight = ++answering;
  peakAnswering = std::max(peakAnswering, answering);
  // Recorded before anything is sent, so a request that is dropped or reset is in the list too.
  requests.push_back(request);
  if (log.is_open()) log << requestToJsonLine(request) << '\n' << std::flush;
  return rule;
}

void HttpsMirror::State::answered() {
  std::lock_guard lock(mutex);
  --answering;
}

HttpsMirror::HttpsMirror(std::filesystem::path root, HttpsMirrorOptions options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.root = std::move(root);
  s.options = std::move(options);
  try {
    s.tls.use_certificate_chain_file(testServerCertificate());
    s.tls.use_private_key_file(testServerKey(), ssl::context::pem);
  } catch (const std::exception& e) {
    throw std::runtime_error("test mirror certificate " + testServerCertificate() + ": " + e.what());
  }
  if (!s.options.rulesFile.empty()) {
    auto text = readWhole(s.options.rulesFile);
    if (!text) throw std::runtime_error("cannot read " + s.options.rulesFile.string());
    auto parsed = rulesFromJson(*text);
    if (!parsed) throw std::runtime_error(s.options.rulesFile.string() + ": " + parsed.error().message);
    s.rules = std::move(*parsed);
    s.rulesText = std::move(*text);
  }
  if (!s.options.requestLog.empty()) {
    s.log.open(s.options.requestLog, std::ios::binary | std::ios::app);
    if (!s.log) throw std::runtime_error("cannot write " + s.options.requestLog.string());
  }

  // hardware_concurrency may return 0 when it does not know; the clamp turns that into 4, and 32
  // into 16.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  for (unsigned i = 0; i < threads; ++i) s.loops.push_back(std::make_unique<asio::io_context>(1));
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
  s.acceptor.emplace(*s.loops.front());
  s.acceptor->open(endpoint.protocol());
  s.acceptor->set_option(tcp::acceptor::reuse_address(true));
  s.acceptor->bind(endpoint);
  s.acceptor->listen(asio::socket_base::max_listen_connections);
  // Read back from the socket, as port 0 lets the system choose.
  s.port = s.acceptor->local_endpoint().port();

  // Only queued here: it first runs when the front loop's thread starts. The threads come last,
  // after the steps above that throw on a bad certificate, rules file, log or port.
  asio::co_spawn(*s.loops.front(), acceptLoop(&s), asio::detached);
  for (auto& loop : s.loops) {
    auto work = asio::make_work_guard(*loop);  // a loop without connections yet still runs
    s.threads.emplace_back([loop = loop.get(), work = std::move(work)] { loop->run(); });
  }
}

HttpsMirror::~HttpsMirror() {
  // Stops the loops without waiting for answers. Once the threads are joined, no coroutine runs,
  // and the acceptor can go while its loop still exists.
  for (auto& loop : state_->loops) loop->stop();
  for (auto& thread : state_->threads) thread.join();
  state_->acceptor.reset();
}

std::uint16_t HttpsMirror::port() const { return state_->port; }
const std::filesystem::path& HttpsMirror::root() const { return state_->root; }

std::string HttpsMirror::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}
std::string HttpsMirror::base() const { return url("/client/"); }
std::string HttpsMirror::updatesBase() const { return url("/updates/"); }

void HttpsMirror::setRule(const std::string& path, MirrorRule rule) {
  std::lock_guard lock(state_->mutex);
  state_->rules[path] = std::move(rule);
  // Starts the failFirst counts anew for every path, not just this one.
  state_->arrivals.clear();
}

void HttpsMirror::clearRule(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  // A path without a rule is left alone.
  if (auto it = state_->rules.find(path); it != state_->rules.end()) state_->rules.erase(it);
}

void HttpsMirror::setRules(MirrorRules rules) {
  std::lock_guard lock(state_->mutex);
  state_->rules = std::move(rules);
  state_->arrivals.clear();
}

std::vector<RecordedRequest> HttpsMirror::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> HttpsMirror::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> found;
  for (const auto& request : state_->requests) {
    if (targetPath(request.target) == path) found.push_back(request);
  }
  return found;
}

std::size_t HttpsMirror::requestCount(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      state_->requests, [&](const auto& request) { return targetPath(request.target) == path; }));
}

void HttpsMirror::clearRequests() {
  std::lock_guard lock(state_->mutex);
  // Only the record is emptied; the failFirst counts, the connection numbers and the peak in
  // flight stay.
  state_->requests.clear();
}

}  // namespace halvek::testing
