// libcurl behind the HTTPS interface. One multi handle, driven by one thread of
// the transport, carries every transfer: it owns the connection cache (shared,
// HTTP/2 multiplexed) and the caller pulls each body through a bounded buffer.
// One share handle holds the TLS sessions, so that every new connection to a
// mirror resumes the session of an earlier one instead of a full handshake.
#include "platform/https.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/common/ahead_key.h"
#include "platform/common/content_length.h"
#include "platform/common/proxy_variables.h"

namespace halvek::platform {
namespace {

// A body buffer above this makes the transfer pause until the reader catches up.
constexpr std::size_t pauseAbove = 1 << 20;

void initialiseCurlOnce() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// What the loop thread and the reader share for one request.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  bool headersDone = false;
  bool gzipEncoded = false;
  bool decoding = true;  // curl decodes a gzip body (not for identityEncoding)
  long status = 0;
  curl_off_t contentLength = -1;
  std::string contentRange;
  std::optional<std::string> invalidLength;  // as declared, when it is no length
  bool done = false;
  bool paused = false;
  // Sent ahead and not yet taken over: the body may grow only to aheadLimit,
  // and one that would grow beyond it ends the transfer as overflowed.
  bool ahead = false;
  bool overflowed = false;
  std::size_t aheadLimit = 0;
  CURLcode result = CURLE_OK;
  long connectsMade = 0;  // by this transfer; 0 when it went out on a kept connection
  long headerBytes = 0;   // of answers received
  std::string buffered;  // received, not yet read
  std::size_t readOffset = 0;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  std::lock_guard lock(t->mutex);
  if (startsWithNoCase(line, "http/")) {
    t->gzipEncoded = false;  // a new header block (after a 1xx answer)
    t->contentRange.clear();
  } else if (startsWithNoCase(line, "content-range:")) {
    std::string_view value = line.substr(std::string_view("content-range:").size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    t->contentRange = std::string(value);
  } else if (startsWithNoCase(line, "content-encoding:")) {
    t->gzipEncoded = line.find("gzip") != std::string_view::npos;
  } else if (startsWithNoCase(line, "content-length:")) {
    // curl takes "12abc" for 12 and a length beyond 2^63 for none at all.
    std::string_view declared = line.substr(std::string_view("content-length:").size());
    if (!parseContentLength(declared)) {
      t->invalidLength = std::string(declared);
      return 0;  // ends the transfer
    }
  } else if (line == "\r\n" || line == "\n") {
    // Read here, on the loop thread, which alone may touch the easy handle.
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &t->contentLength);
    if (t->status >= 200) {
      t->headersDone = true;
      t->changed.notify_all();
    }
  }
  return size * count;
}

bool isFolder(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

CURLcode addExtraAnchors(CURL*, void* context, void* anchors) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  for (X509* anchor : *static_cast<std::vector<X509*>*>(anchors)) X509_STORE_add_cert(store, anchor);
  return CURLE_OK;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::lock_guard lock(t->mutex);
  if (t->ahead && t->buffered.size() + size * count > t->aheadLimit) {
    t->overflowed = true;
    return 0;  // ends the transfer; the get() that wants it sends its own
  }
  if (t->buffered.size() - t->readOffset > pauseAbove) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the unpause
  }
  t->buffered.append(data, size * count);
  t->headersDone = true;
  t->changed.notify_all();
  return size * count;
}

// A failed request that the server cannot have processed, so one more try on a
// new connection is safe: not one byte of an answer came, and either it went
// out on a connection kept from earlier requests (which the server closed as
// it was sent: nginx after its keepalive_requests, any server on a restart) or
// HTTP/2 gave it up (a stream above a GOAWAY's last id, or REFUSED_STREAM;
// curl does not tell these apart from other stream errors). curl retries some
// of these itself, but on another pooled connection that may be just as spent,
// and an HTTP/2 connection after GOAWAY not at all.
bool safeToSendAgain(const Transfer& t) {
  if (t.headerBytes != 0 || !t.buffered.empty() || t.invalidLength) return false;
  switch (t.result) {
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return t.connectsMade == 0;
    default:
      return false;
  }
}

// The TLS session cache that every transfer of the transport shares. curl
// takes its locks from any thread that sets a transfer up.
class SessionShare {
 public:
  SessionShare() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockData);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockData);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~SessionShare() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static std::mutex& lockFor(void* user, curl_lock_data data) {
    auto& locks = static_cast<SessionShare*>(user)->locks_;
    return locks[static_cast<std::size_t>(data) % locks.size()];
  }
  static void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) { lockFor(user, data).lock(); }
  static void unlockData(CURL*, curl_lock_data data, void* user) { lockFor(user, data).unlock(); }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace

struct AheadTicket::Entry {
  HttpsTransport::Pool* pool = nullptr;
  std::string key;
  std::shared_ptr<Transfer> transfer;
};

struct HttpsTransport::Pool {
  TransportOptions options;
  std::string proxy;    // "" turns off curl's own reading of the environment
  std::string noProxy;
  // Extra trust anchors, added to each connection's store beside the system
  // roots (which curl loads once and caches).
  std::vector<X509*> extraAnchors;
  // The system roots as a folder of files named by subject hash, when the
  // system has one: OpenSSL then reads only the issuers a handshake asks for,
  // where the one-file bundle (some 140 roots) is parsed whole first, which
  // was most of the start-up cost of a sync that finds nothing to do.
  std::string trustFolder;

  SessionShare sessions;
  CURLM* multi = nullptr;
  std::thread loop;
  // Requests sent ahead that no get() has taken yet, by aheadKey.
  std::mutex aheadMutex;
  std::multimap<std::string, std::shared_ptr<AheadTicket::Entry>> aheadWaiting;
  std::mutex queueMutex;
  std::deque<std::function<void()>> queue;  // run on the loop thread
  bool stopping = false;

  std::shared_ptr<Transfer> start(const HttpRequest& request, long limitMs, bool fresh);
  // start without the wait for the answer's headers; with aheadLimit, as a
  // transfer sent ahead.
  std::shared_ptr<Transfer> launch(const HttpRequest& request, long limitMs, bool fresh,
                                   std::optional<std::size_t> aheadLimit = std::nullopt);

  void detach(const std::shared_ptr<Transfer>& t) {
    post([multi = multi, t] { curl_multi_remove_handle(multi, t->easy); });
  }

  // The transfer sent ahead for this key, now the caller's; null when none
  // is waiting or the one that was has overflowed its limit.
  std::shared_ptr<Transfer> takeAhead(const std::string& key) {
    std::shared_ptr<AheadTicket::Entry> entry;
    {
      std::lock_guard lock(aheadMutex);
      auto it = aheadWaiting.find(key);
      if (it == aheadWaiting.end()) return nullptr;
      entry = std::move(it->second);
      aheadWaiting.erase(it);
    }
    std::shared_ptr<Transfer> t = std::move(entry->transfer);
    std::unique_lock lock(t->mutex);
    t->ahead = false;
    if (t->overflowed) {
      lock.unlock();
      detach(t);
      return nullptr;
    }
    return t;
  }

  void dropAhead(AheadTicket::Entry& entry) {
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(aheadMutex);
      auto [first, end] = aheadWaiting.equal_range(entry.key);
      for (auto it = first; it != end; ++it) {
        if (it->second.get() == &entry) {
          t = std::move(entry.transfer);
          aheadWaiting.erase(it);
          break;
        }
      }
    }
    if (t != nullptr) detach(t);
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(queueMutex);
      queue.push_back(std::move(work));
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(queueMutex);
        if (stopping) return;
        work.swap(queue);
      }
      for (auto& w : work) w();
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        std::lock_guard lock(t->mutex);
        t->done = true;
        t->result = message->data.result;
        curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &t->connectsMade);
        curl_easy_getinfo(t->easy, CURLINFO_HEADER_SIZE, &t->headerBytes);
        t->changed.notify_all();
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

namespace {

class CurlBody final : public HttpBody {
 public:
  CurlBody(HttpsTransport::Pool& pool, std::shared_ptr<Transfer> transfer)
      : pool_(pool), transfer_(std::move(transfer)) {}

  // The loop thread detaches the transfer; it keeps it alive until then.
  ~CurlBody() override { pool_.detach(transfer_); }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    std::unique_lock lock(transfer_->mutex);
    transfer_->changed.wait(lock, [&] {
      return transfer_->buffered.size() > transfer_->readOffset || transfer_->done;
    });
    std::size_t available = transfer_->buffered.size() - transfer_->readOffset;
    if (available == 0) {
      if (transfer_->result != CURLE_OK) return fail(curl_easy_strerror(transfer_->result));
      return 0;
    }
    std::size_t n = std::min(available, out.size());
    std::memcpy(out.data(), transfer_->buffered.data() + transfer_->readOffset, n);
    transfer_->readOffset += n;
    if (transfer_->readOffset == transfer_->buffered.size()) {
      transfer_->buffered.clear();
      transfer_->readOffset = 0;
    } else if (transfer_->readOffset >= pauseAbove) {
      // A reader that never quite catches up would otherwise keep the whole body.
      transfer_->buffered.erase(0, transfer_->readOffset);
      transfer_->readOffset = 0;
    }
    if (transfer_->paused && transfer_->buffered.size() - transfer_->readOffset <= pauseAbove / 2) {
      transfer_->paused = false;
      lock.unlock();
      pool_.post([t = transfer_] { curl_easy_pause(t->easy, CURLPAUSE_CONT); });
    }
    return n;
  }

 private:
  HttpsTransport::Pool& pool_;
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace

HttpsTransport::HttpsTransport(TransportOptions options) : pool_(std::make_unique<Pool>()) {
  initialiseCurlOnce();
  pool_->options = std::move(options);
  // The proxy variables are read once, for the life of the transport.
  auto [proxy, noProxy] = proxyVariables();
  pool_->proxy = proxy.value_or("");
  pool_->noProxy = std::move(noProxy);
  if (!pool_->options.extraTrustFile.empty()) {
    std::string pem = readWholeFile(pool_->options.extraTrustFile);
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* anchor = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) pool_->extraAnchors.push_back(anchor);
    BIO_free(in);
  }
  if (const char* folder = curl_version_info(CURLVERSION_NOW)->capath; folder != nullptr && isFolder(folder)) {
    pool_->trustFolder = folder;
  }
  pool_->multi = curl_multi_init();
  curl_multi_setopt(pool_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(pool_->options.idleConnections));
  curl_multi_setopt(pool_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // HTTP/1.1: a few connections, each carrying one request at a time, the
  // rest wait in curl's queue. HTTP/2: one connection, as many streams as the
  // server allows up to the cap (100 is what RFC 9113 asks every server to
  // allow at least, and curl's own default).
  curl_multi_setopt(pool_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxConnectionsPerHost));
  curl_multi_setopt(pool_->multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(maxStreamsPerConnection));
  pool_->loop = std::thread([pool = pool_.get()] { pool->run(); });
}

HttpsTransport::~HttpsTransport() {
  {
    std::lock_guard lock(pool_->queueMutex);
    pool_->stopping = true;
  }
  curl_multi_wakeup(pool_->multi);
  pool_->loop.join();
  // The loop has stopped: what no get() took is detached here.
  for (auto& [key, entry] : pool_->aheadWaiting) curl_multi_remove_handle(pool_->multi, entry->transfer->easy);
  pool_->aheadWaiting.clear();
  curl_multi_cleanup(pool_->multi);
  for (X509* anchor : pool_->extraAnchors) X509_free(anchor);
}

// One transfer of the request, on a connection of its own when `fresh`, with
// what is left of the whole-exchange limit; null when curl cannot make one.
std::shared_ptr<Transfer> HttpsTransport::Pool::start(const HttpRequest& request, long limitMs, bool fresh) {
  auto t = launch(request, limitMs, fresh);
  if (t == nullptr) return nullptr;
  std::unique_lock lock(t->mutex);
  t->changed.wait(lock, [&] { return t->headersDone || t->done; });
  return t;
}

std::shared_ptr<Transfer> HttpsTransport::Pool::launch(const HttpRequest& request, long limitMs, bool fresh,
                                                       std::optional<std::size_t> aheadLimit) {
  auto t = std::make_shared<Transfer>();
  t->ahead = aheadLimit.has_value();
  t->aheadLimit = aheadLimit.value_or(0);
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return nullptr;
  t->decoding = !request.identityEncoding;
  for (const auto& [name, value] : request.headers) {
    t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
  }
  if (request.identityEncoding) t->headers = curl_slist_append(t->headers, "Accept-Encoding: identity");
  CURL* e = t->easy;
  const auto& o = options;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (t->decoding) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (fresh) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limitMs);
  // curl's connect limit covers the TLS handshake too.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.tlsHandshakeLimit.count() * 1000));
  // A paused transfer (a reader behind) does not count as stalled: curl skips
  // the check while paused.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stallLimit.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idleConnectionTimeout.count()));
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trustFolder.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, trustFolder.c_str());
  }
  if (!extraAnchors.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, addExtraAnchors);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &extraAnchors);
  }
  if (t->headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (sessions.handle() != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, sessions.handle());

  post([multi = multi, t] { curl_multi_add_handle(multi, t->easy); });
  return t;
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
  CURLU* url = curl_url();
  const bool valid = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  if (!valid) return {};  // the get() reports it
  auto t = pool_->launch(request, static_cast<long>(request.wholeExchangeLimit.count() * 1000), false, bodyLimit);
  if (t == nullptr) return {};
  auto entry = std::make_shared<AheadTicket::Entry>(AheadTicket::Entry{pool_.get(), aheadKey(request), t});
  {
    std::lock_guard lock(pool_->aheadMutex);
    pool_->aheadWaiting.emplace(entry->key, entry);
  }
  return AheadTicket(std::move(entry));
}

std::expected<HttpAnswer, HttpFailure> HttpsTransport::get(const HttpRequest& request) {
  using Kind = HttpFailure::Kind;
  using Clock = std::chrono::steady_clock;
  {
    CURLU* url = curl_url();
    CURLUcode parsed = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0);
    curl_url_cleanup(url);
    if (parsed != CURLUE_OK) {
      return std::unexpected(HttpFailure{Kind::invalidRequest, "неверный адрес: " + request.url});
    }
  }

  const auto deadline = Clock::now() + request.wholeExchangeLimit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  std::shared_ptr<Transfer> t = pool_->takeAhead(aheadKey(request));
  if (t != nullptr) {
    std::unique_lock lock(t->mutex);
    t->changed.wait(lock, [&] { return t->headersDone || t->done; });
  } else {
    t = pool_->start(request, static_cast<long>(request.wholeExchangeLimit.count() * 1000), false);
  }
  for (bool retried = false;; retried = true) {
    if (t == nullptr) return std::unexpected(HttpFailure{Kind::invalidRequest, "не удалось создать запрос curl"});
    std::unique_lock lock(t->mutex);
    if (t->headersDone) break;
    std::string message = t->invalidLength ? invalidContentLengthText(*t->invalidLength)
                                           : std::string(curl_easy_strerror(t->result));
    const bool again = !retried && safeToSendAgain(*t) && left() > 0;
    lock.unlock();
    pool_->detach(t);
    if (!again) return std::unexpected(HttpFailure{Kind::noAnswer, std::move(message)});
    t = pool_->start(request, static_cast<long>(left()), true);
  }
  std::unique_lock lock(t->mutex);
  HttpAnswer answer;
  answer.status = static_cast<int>(t->status);
  answer.contentRange = t->contentRange;
  answer.gzipDecoded = t->gzipEncoded && t->decoding;
  // A decoded gzip body has no known length any more.
  if (t->contentLength >= 0 && !answer.gzipDecoded) {
    answer.contentLength = static_cast<std::uint64_t>(t->contentLength);
  }
  lock.unlock();
  answer.body = std::make_unique<CurlBody>(*pool_, t);
  return answer;
}

}  // namespace halvek::platform
