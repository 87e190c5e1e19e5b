// WinHTTP behind the HTTPS interface. The session is the connection pool; each
// request gets its own connect and request handles, closed with its body. Gzip
// is asked for and decoded here with zlib, the same way on every Windows
// version (and under wine), instead of relying on WinHTTP's optional decoder.
//
// Requests sent ahead run on threads of the transport, each a blocking
// request whose body is read into memory. The transport itself bounds the
// requests in flight: eight at a time (HTTP/1.1, one request per connection;
// wine's WinHTTP has no HTTP/2 and does not bound its connections), or the
// cap on streams once an answer came over HTTP/2, where WinHTTP multiplexes
// them on one connection (Windows 10 1809 and later). TLS sessions: WinHTTP
// hands every handshake to Schannel, whose process-wide session cache resumes
// the session of an earlier connection to the same host (for ten hours by
// default), so nothing is set here for it.
#include "platform/https.h"

#include <windows.h>
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/ahead_key.h"
#include "platform/common/content_length.h"
#include "platform/common/deadline.h"
#include "platform/common/proxy_variables.h"
#include "platform/windows/system_library.h"
#include "platform/windows/wide.h"

namespace halvek::platform {

using Clock = std::chrono::steady_clock;

namespace {

// WinHTTP's procedures, bound on first use from System32 (see system_library.h).
struct WinHttpProcedures {
  decltype(&::WinHttpCloseHandle) closeHandle;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpCrackUrl) crackUrl;
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpOpenRequest) openRequest;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&::WinHttpQueryHeaders) queryHeaders;
  decltype(&::WinHttpQueryOption) queryOption;
  decltype(&::WinHttpReadData) readData;
  decltype(&::WinHttpReceiveResponse) receiveResponse;
  decltype(&::WinHttpSendRequest) sendRequest;
  decltype(&::WinHttpSetOption) setOption;
  decltype(&::WinHttpSetStatusCallback) setStatusCallback;
  decltype(&::WinHttpSetTimeouts) setTimeouts;
};

// Null when winhttp.dll or one of these is missing: then no request goes out.
const WinHttpProcedures* winHttpProcedures() {
  static std::once_flag once;
  static WinHttpProcedures table{};
  static bool complete = false;
  std::call_once(once, [] {
    HMODULE module = windows::loadSystemLibrary(L"winhttp.dll");
    complete = windows::bindProcedure(table.closeHandle, module, "WinHttpCloseHandle") &&
           windows::bindProcedure(table.connect, module, "WinHttpConnect") &&
           windows::bindProcedure(table.crackUrl, module, "WinHttpCrackUrl") &&
           windows::bindProcedure(table.open, module, "WinHttpOpen") &&
           windows::bindProcedure(table.openRequest, module, "WinHttpOpenRequest") &&
           windows::bindProcedure(table.queryDataAvailable, module, "WinHttpQueryDataAvailable") &&
           windows::bindProcedure(table.queryHeaders, module, "WinHttpQueryHeaders") &&
           windows::bindProcedure(table.queryOption, module, "WinHttpQueryOption") &&
           windows::bindProcedure(table.readData, module, "WinHttpReadData") &&
           windows::bindProcedure(table.receiveResponse, module, "WinHttpReceiveResponse") &&
           windows::bindProcedure(table.sendRequest, module, "WinHttpSendRequest") &&
           windows::bindProcedure(table.setOption, module, "WinHttpSetOption") &&
           windows::bindProcedure(table.setStatusCallback, module, "WinHttpSetStatusCallback") &&
           windows::bindProcedure(table.setTimeouts, module, "WinHttpSetTimeouts");
  });
  return complete ? &table : nullptr;
}

// Only where a session exists, which the transport opens only with the table.
const WinHttpProcedures& api() { return *winHttpProcedures(); }

// The default argument takes the error code at the call, before anything in the body can overwrite
// it. A caller that makes other system calls first must save the code and pass it in.
std::string winhttpError(const char* what, DWORD code = ::GetLastError()) {
  wchar_t* buffer = nullptr;
  // WinHTTP keeps the texts of its own codes in winhttp.dll, hence the module flag; other codes
  // fall back to the system's table. The system allocates the text and writes its address into
  // buffer, which is why a pointer to the pointer is passed and LocalFree follows.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) {
    std::wstring_view view(buffer, n);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    text = windows::narrow(view);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "ошибка " + std::to_string(code);
  return std::string(what) + ": " + text;
}

// Sole owner of one WinHTTP handle; a move leaves null behind, so each handle is closed once.
// Closing goes through api(), which needs the bound table: a non-null handle can only have come
// from it.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~InternetHandle() {
    if (h_ != nullptr) api().closeHandle(h_);
  }
  InternetHandle(InternetHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      if (h_ != nullptr) api().closeHandle(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// "http://host:port/" as the variables usually hold it; WinHTTP wants "host:port".
std::string proxyHostAndPort(std::string proxy) {
  if (auto scheme = proxy.find("://"); scheme != std::string::npos) proxy.erase(0, scheme + 3);
  if (auto slash = proxy.find('/'); slash != std::string::npos) proxy.erase(slash);
  if (auto at = proxy.rfind('@'); at != std::string::npos) proxy.erase(0, at + 1);
  return proxy;
}

std::string bypassList(std::string noProxy) {
  std::replace(noProxy.begin(), noProxy.end(), ',', ';');
  noProxy.erase(std::remove(noProxy.begin(), noProxy.end(), ' '), noProxy.end());
  return noProxy;
}

void limitTo(HINTERNET request, Clock::time_point deadline, std::chrono::seconds connectLimit,
             std::chrono::seconds stallLimit) {
  // Never 0, which WinHTTP takes for no limit at all.
  int left = remainingMs(deadline, 1);
  int connect = std::min<int>(left, static_cast<int>(connectLimit.count() * 1000));
  // Each wait for data gets at most the stall limit: a server that sends
  // nothing for that long ends the request.
  int receive = std::min<int>(left, static_cast<int>(std::max<std::int64_t>(stallLimit.count(), 1) * 1000));
  api().setTimeouts(request, left, connect, left, receive);
  DWORD responseLimit = static_cast<DWORD>(receive);
  api().setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit, sizeof responseLimit);
}

// Asks twice: first for the size, then for the text. A header that is absent fails the first call
// with another code and gives an empty string, so callers cannot tell it from an empty value.
std::wstring queryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  api().queryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  // Sizes are in bytes. For "gzip" the first call reports 10, with the terminating null, and the
  // second 8, so the resize below leaves four characters.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!api().queryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Told, through the request's context value, when WinHTTP connects anew for
// the request (it does not when it takes a kept connection from its pool).
void CALLBACK noteConnection(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context != 0) *reinterpret_cast<bool*>(context) = true;
}

// The connection broke before any header of an answer came.
bool brokeBeforeAnswer(DWORD code) {
  return code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
}

// The requests in flight at once: a request takes a slot before it is sent
// and gives it back when its body goes.
class RequestSlots {
 public:
  explicit RequestSlots(int limit) : limit_(limit) {}

  void take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return inUse_ < limit_; });
    ++inUse_;
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      --inUse_;
    }
    freed_.notify_one();
  }
  void raiseTo(int limit) {
    {
      std::lock_guard lock(mutex_);
      if (limit <= limit_) return;
      limit_ = limit;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int limit_;
  int inUse_ = 0;
};

class HeldSlot {
 public:
  HeldSlot() = default;
  explicit HeldSlot(RequestSlots& slots) : slots_(&slots) { slots.take(); }
  HeldSlot(HeldSlot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
  HeldSlot& operator=(HeldSlot&&) = delete;
  ~HeldSlot() {
    if (slots_ != nullptr) slots_->give();
  }

 private:
  RequestSlots* slots_ = nullptr;
};

// A body read whole ahead of its reader, with the error that ended it, if any.
class HeldBody final : public HttpBody {
 public:
  HeldBody(std::vector<std::uint8_t> bytes, std::optional<Error> error)
      : bytes_(std::move(bytes)), error_(std::move(error)) {}

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (offset_ == bytes_.size()) {
      if (error_) return fail(*error_);
      return 0;
    }
    std::size_t n = std::min(out.size(), bytes_.size() - offset_);
    std::memcpy(out.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  std::optional<Error> error_;
};

class WinHttpBody final : public HttpBody {
 public:
  WinHttpBody(HeldSlot slot, InternetHandle connection, InternetHandle request, Clock::time_point deadline,
              std::chrono::seconds connectLimit, std::chrono::seconds stallLimit,
              std::optional<std::uint64_t> declaredLength, bool gzip)
      : slot_(std::move(slot)),
        connection_(std::move(connection)),
        request_(std::move(request)),
        deadline_(deadline),
        connectLimit_(connectLimit),
        stallLimit_(stallLimit),
        declaredLength_(declaredLength),
        gzip_(gzip) {
    if (gzip_) {
      stream_ = {};
      inflating_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;  // gzip wrapper only
    }
  }

  ~WinHttpBody() override {
    if (inflating_) inflateEnd(&stream_);
  }

  // Returns decoded bytes, or 0 at the end of the body, so out must have room for at least one
  // byte. A gzip body may need several raw reads before the first output appears, hence the loop:
  // it leaves only with bytes, the end or an error.
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!gzip_) return readRaw(out);
    if (!inflating_) return fail("не удалось распаковать ответ gzip");
    for (;;) {
      // Refilled only once inflate has used up everything, because the new bytes overwrite the old
      // ones in compressed_.
      if (stream_.avail_in == 0 && !rawEnded_) {
        auto n = readRaw(compressed_);
        if (!n) return n;
        if (*n == 0) rawEnded_ = true;
        stream_.next_in = compressed_.data();
        stream_.avail_in = static_cast<uInt>(*n);
      }
      // Tested after the refill on purpose of order: with the input used up, a call made after the
      // gzip trailer still does one raw read, and a network error or early close found there is
      // reported instead of the end.
      if (finished_) return 0;
      stream_.next_out = out.data();
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
      int rc = inflate(&stream_, Z_NO_FLUSH);
      std::size_t produced = static_cast<std::size_t>(stream_.next_out - out.data());
      // The last piece of output can come together with the end of the stream. The flag lets this
      // call return the bytes and the next one return 0.
      if (rc == Z_STREAM_END) finished_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("ответ gzip повреждён");
      if (produced > 0) return produced;
      if (finished_) return 0;
      // Z_BUF_ERROR only means that inflate could not go on with what it had, so it is let through
      // above. It becomes an error here, when no more input will come and the trailer was not
      // reached; a gzip body of no bytes at all ends here too.
      if (rawEnded_ && stream_.avail_in == 0) return fail("ответ gzip оборвался");
    }
  }

 private:
  Result<std::size_t> readRaw(std::span<std::uint8_t> out) {
    if (Clock::now() >= deadline_) return fail("время запроса истекло");
    // Each wait gets only what is left of the limit, and a read takes only what
    // has come: one that waits to fill its buffer restarts its timeout with
    // every byte, and a trickling server would hold it far past the limit.
    limitTo(request_.get(), deadline_, connectLimit_, stallLimit_);
    DWORD available = 0;
    if (!api().queryDataAvailable(request_.get(), &available)) {
      DWORD code = ::GetLastError();
      // The wait was given what was left of the limit; wine reports the socket's code.
      if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return fail("время запроса истекло");
      return fail(winhttpError("чтение ответа", code));
    }
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>({out.size(), available, 1u << 30}));
    if (want > 0 && !api().readData(request_.get(), out.data(), want, &got)) return fail(winhttpError("чтение ответа"));
    rawRead_ += got;
    // WinHTTP ends quietly when the server closes early; a declared length tells.
    if (got == 0 && declaredLength_ && rawRead_ < *declaredLength_) {
      return fail("соединение закрылось до конца ответа");
    }
    return static_cast<std::size_t>(got);
  }

  HeldSlot slot_;  // given back after the handles below are closed
  InternetHandle connection_;
  InternetHandle request_;
  Clock::time_point deadline_;
  std::chrono::seconds connectLimit_;
  std::chrono::seconds stallLimit_;
  std::optional<std::uint64_t> declaredLength_;
  std::uint64_t rawRead_ = 0;

  bool gzip_;
  bool inflating_ = false;
  // rawEnded_ says the network has no more bytes, finished_ that the gzip trailer was seen. Either
  // can come first: the network may end while decoded output is still pending.
  bool rawEnded_ = false;
  bool finished_ = false;
  z_stream stream_{};
  // stream_ keeps a pointer into this buffer between reads, so the object must stay at one
  // address. The declared destructor and the move-only handles already rule out copying and moving
  // it.
  std::array<std::uint8_t, 64 * 1024> compressed_{};
};

}  // namespace

struct AheadTicket::Entry {
  HttpsTransport::Pool* pool = nullptr;
  std::string key;
  HttpRequest request;
  std::size_t bodyLimit = 0;
  // Guarded by the pool's aheadMutex.
  enum class State { queued, running, ready, dropped } state = State::queued;
  // Ready: the answer with its body held, or the failure; none when the body
  // outgrew its limit.
  std::optional<std::expected<HttpAnswer, HttpFailure>> outcome;
};

struct HttpsTransport::Pool {
  TransportOptions options;
  InternetHandle session;
  RequestSlots slots{maxConnectionsPerHost};

  std::mutex aheadMutex;
  std::condition_variable aheadChanged;
  std::multimap<std::string, std::shared_ptr<AheadTicket::Entry>> aheadWaiting;  // not taken by a get()
  std::deque<std::shared_ptr<AheadTicket::Entry>> aheadJobs;                    // not started
  int idleThreads = 0;
  bool stopping = false;
  std::vector<std::thread> aheadThreads;  // last: joined before the rest goes

  static constexpr std::size_t maxAheadThreads = 64;

  std::expected<HttpAnswer, HttpFailure> sendNow(const HttpRequest& request);
  void runAhead();
  std::optional<std::expected<HttpAnswer, HttpFailure>> takeAhead(const std::string& key);
  void dropAhead(AheadTicket::Entry& entry);
};

namespace {

// The answer with its body read into memory up to the limit; none past it.
std::optional<std::expected<HttpAnswer, HttpFailure>> heldWhole(std::expected<HttpAnswer, HttpFailure> got,
                                                                std::size_t limit) {
  if (!got) return got;
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 16 * 1024> buffer{};
  std::optional<Error> error;
  for (;;) {
    auto n = got->body->read(buffer);
    if (!n) {
      error = n.error();
      break;
    }
    if (*n == 0) break;
    if (bytes.size() + *n > limit) return std::nullopt;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  got->body = std::make_unique<HeldBody>(std::move(bytes), std::move(error));
  return got;
}

}  // namespace

void HttpsTransport::Pool::runAhead() {
  std::unique_lock lock(aheadMutex);
  for (;;) {
    ++idleThreads;
    aheadChanged.wait(lock, [&] { return stopping || !aheadJobs.empty(); });
    --idleThreads;
    if (stopping) return;
    std::shared_ptr<AheadTicket::Entry> entry = std::move(aheadJobs.front());
    aheadJobs.pop_front();
    if (entry->state != AheadTicket::Entry::State::queued) continue;  // taken or dropped meanwhile
    entry->state = AheadTicket::Entry::State::running;
    lock.unlock();
    auto outcome = heldWhole(sendNow(entry->request), entry->bodyLimit);
    lock.lock();
    if (entry->state == AheadTicket::Entry::State::running) {
      entry->outcome = std::move(outcome);
      entry->state = AheadTicket::Entry::State::ready;
      aheadChanged.notify_all();
    }
  }
}

std::optional<std::expected<HttpAnswer, HttpFailure>> HttpsTransport::Pool::takeAhead(const std::string& key) {
  std::unique_lock lock(aheadMutex);
  auto it = aheadWaiting.find(key);
  if (it == aheadWaiting.end()) return std::nullopt;
  std::shared_ptr<AheadTicket::Entry> entry = std::move(it->second);
  aheadWaiting.erase(it);
  using State = AheadTicket::Entry::State;
  if (entry->state == State::queued) {
    entry->state = State::dropped;  // not started: the caller sends it now
    return std::nullopt;
  }
  aheadChanged.wait(lock, [&] { return entry->state == State::ready; });
  entry->state = State::dropped;
  return std::move(entry->outcome);
}

void HttpsTransport::Pool::dropAhead(AheadTicket::Entry& entry) {
  std::lock_guard lock(aheadMutex);
  auto [first, end] = aheadWaiting.equal_range(entry.key);
  for (auto it = first; it != end; ++it) {
    if (it->second.get() == &entry) {
      aheadWaiting.erase(it);
      break;
    }
  }
  entry.state = AheadTicket::Entry::State::dropped;
  entry.outcome.reset();  // a held body goes now, not with the last reference
}

HttpsTransport::HttpsTransport(TransportOptions options) : pool_(std::make_unique<Pool>()) {
  pool_->options = std::move(options);
  // The proxy variables are read once, for the life of the transport.
  auto [proxy, noProxy] = proxyVariables();
  std::wstring proxyName, bypass;
  if (proxy) {
    proxyName = windows::widen(proxyHostAndPort(*proxy));
    bypass = windows::widen(bypassList(noProxy));
  }
  if (winHttpProcedures() == nullptr) return;
  // Without a proxy variable the connection is direct; the proxy settings of the system are not
  // consulted. The final 0 leaves the session synchronous, which the blocking calls in get() and
  // readRaw() rely on.
  pool_->session = InternetHandle(api().open(
      L"Halvek", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME,
      proxy && !bypass.empty() ? bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0));
  if (!pool_->session) return;
  HINTERNET s = pool_->session.get();
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  api().setOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;  // where the system has it; harmless elsewhere
  api().setOption(s, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  DWORD unlimited = INFINITE;
  api().setOption(s, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &unlimited, sizeof unlimited);
  DWORD tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | 0x00002000 /* TLS 1.3 */;
  // A system that does not know TLS 1.3 refuses the whole set of flags, so TLS 1.2 is then set
  // alone.
  if (!api().setOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls)) {
    tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    api().setOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls);
  }
}

HttpsTransport::~HttpsTransport() {
  {
    std::lock_guard lock(pool_->aheadMutex);
    pool_->stopping = true;
  }
  pool_->aheadChanged.notify_all();
  for (auto& thread : pool_->aheadThreads) thread.join();
}

AheadTicket::AheadTicket(AheadTicket&& other) noexcept = default;
AheadTicket& AheadTicket::operator=(AheadTicket&& other) noexcept {
  if (this != &other) {
    if (entry_ != nullptr) entry_->pool->dropAhead(*entry_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}
AheadTicket::~AheadTicket() {
  if (entry_ != nullptr) entry_->pool->dropAhead(*entry_);
}

AheadTicket HttpsTransport::sendAhead(const HttpRequest& request, std::size_t bodyLimit) {
  if (!pool_->session) return {};
  auto entry = std::make_shared<AheadTicket::Entry>();
  entry->pool = pool_.get();
  entry->key = aheadKey(request);
  entry->request = request;
  entry->bodyLimit = bodyLimit;
  std::lock_guard lock(pool_->aheadMutex);
  if (pool_->idleThreads == 0 && pool_->aheadThreads.size() < Pool::maxAheadThreads) {
    try {
      pool_->aheadThreads.emplace_back([pool = pool_.get()] { pool->runAhead(); });
    } catch (const std::system_error&) {
      if (pool_->aheadThreads.empty()) return {};  // no thread at all: the get() sends it
    }
  }
  pool_->aheadWaiting.emplace(entry->key, entry);
  pool_->aheadJobs.push_back(entry);
  pool_->aheadChanged.notify_all();
  return AheadTicket(std::move(entry));
}

std::expected<HttpAnswer, HttpFailure> HttpsTransport::get(const HttpRequest& request) {
  if (auto taken = pool_->takeAhead(aheadKey(request)); taken && *taken) return std::move(**taken);
  return pool_->sendNow(request);
}

std::expected<HttpAnswer, HttpFailure> HttpsTransport::Pool::sendNow(const HttpRequest& request) {
  using Kind = HttpFailure::Kind;
  const auto deadline = Clock::now() + request.wholeExchangeLimit;
  if (!session) return std::unexpected(HttpFailure{Kind::noAnswer, winhttpError("сеанс WinHTTP")});

  std::wstring url = windows::widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!api().crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
    return std::unexpected(HttpFailure{Kind::invalidRequest, "неверный адрес: " + request.url});
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // WinHTTP neither asks for gzip nor decodes it by itself: both are done here.
  std::wstring headers = request.identityEncoding ? L"Accept-Encoding: identity\r\n" : L"Accept-Encoding: gzip\r\n";
  for (const auto& [name, value] : request.headers) headers += windows::widen(name + ": " + value + "\r\n");

  HeldSlot slot(slots);
  InternetHandle connection, handle;
  bool connectedAnew = false;
  // One try of the request; the error code when no answer came.
  auto send = [&]() -> std::expected<void, DWORD> {
    handle = InternetHandle();
    connection = InternetHandle(api().connect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return std::unexpected(::GetLastError());
    handle = InternetHandle(api().openRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!handle) return std::unexpected(::GetLastError());
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api().setOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    api().setOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    connectedAnew = false;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&connectedAnew);
    api().setOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    api().setStatusCallback(handle.get(), noteConnection, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
    limitTo(handle.get(), deadline, options.tlsHandshakeLimit, options.stallLimit);
    if (!api().sendRequest(handle.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                           WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !api().receiveResponse(handle.get(), nullptr)) {
      return std::unexpected(::GetLastError());
    }
    return {};
  };
  auto sent = send();
  if (!sent && !connection) return std::unexpected(HttpFailure{Kind::invalidRequest, winhttpError("соединение", sent.error())});
  if (!sent && !handle) return std::unexpected(HttpFailure{Kind::invalidRequest, winhttpError("запрос", sent.error())});
  // A kept connection that broke before any header of an answer: the server
  // closed it as the request went out (after its limit of requests on one
  // connection, or on a restart) or refused the HTTP/2 stream, and has not
  // processed the request, so it goes again. WinHTTP cannot be told to take a
  // new connection (wine's pool is one for the whole process), so the request
  // is sent again until a try goes out on a new connection, which is the last
  // try: each failed kept connection leaves the pool, and the pool is bounded.
  for (int kept = 0; !sent && brokeBeforeAnswer(sent.error()) && !connectedAnew && kept < options.idleConnections &&
                     Clock::now() < deadline;
       ++kept) {
    sent = send();
  }
  if (!sent) return std::unexpected(HttpFailure{Kind::noAnswer, winhttpError("отправка запроса", sent.error())});
  DWORD_PTR noContext = 0;  // the flag above does not outlive this call
  api().setOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &noContext, sizeof noContext);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!api().queryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(HttpFailure{Kind::noAnswer, winhttpError("код ответа")});
  }
  std::optional<std::uint64_t> length;
  if (std::string declared = windows::narrow(queryHeader(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH));
      !declared.empty()) {
    // A length that cannot be read would leave the end of the body unknown.
    length = parseContentLength(declared);
    if (!length) return std::unexpected(HttpFailure{Kind::noAnswer, invalidContentLengthText(declared)});
  }
  std::wstring encoding = queryHeader(handle.get(), WINHTTP_QUERY_CONTENT_ENCODING);
  bool gzip = !request.identityEncoding && encoding.find(L"gzip") != std::wstring::npos;

  HttpAnswer answer;
  answer.status = static_cast<int>(status);
  answer.contentRange = windows::narrow(queryHeader(handle.get(), WINHTTP_QUERY_CONTENT_RANGE));
  answer.gzipDecoded = gzip;
  // A decoded gzip body has no known length any more.
  if (!gzip) answer.contentLength = length;
  DWORD protocol = 0;
  DWORD protocolSize = sizeof protocol;
  if (api().queryOption(handle.get(), WINHTTP_OPTION_HTTP_PROTOCOL_USED, &protocol, &protocolSize) &&
      (protocol & WINHTTP_PROTOCOL_FLAG_HTTP2) != 0) {
    slots.raiseTo(maxStreamsPerConnection);  // streams of one connection from here on
  }
  answer.body = std::make_unique<WinHttpBody>(std::move(slot), std::move(connection), std::move(handle), deadline,
                                              options.tlsHandshakeLimit, options.stallLimit, length, gzip);
  return answer;
}

}  // namespace halvek::platform
