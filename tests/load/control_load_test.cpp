// The test kit in its user-interface mode under load from other local
// processes: a thousand idle connections, headers sent slowly, ten thousand
// pings and progress polls while a sync downloads with its eight workers, and
// bursts of actions at once. Throughout, the page is answered; afterwards the
// launcher is back to the threads and descriptors it had at rest, and its
// peak memory stays far below what a leak per request would cost.
#include <gtest/gtest.h>

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "base/digest.h"
#include "control/assets.h"
#include "control/control_server.h"
#include "control/ui_launcher.h"
#include "process_figures.h"
#include "support/mirror_layout.h"
#include "support/mirror_process.h"

namespace halvek::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long cap = static_cast<long>(control::ServerLimits{}.connections);
#ifdef _WIN32
// Wine starts its socket and HTTP services on first use, with threads and
// handles of their own that then stay: measured, one thread and six handles
// after the first connections, two threads and about twenty handles after
// the first sync, and no growth when either is repeated.
constexpr long setupThreads = 2;
constexpr long setupHandles = 8;
constexpr long syncSetupHandles = 24;
#else
// Natively the launcher comes back to exactly what it had.
constexpr long setupThreads = 0;
constexpr long setupHandles = 0;
constexpr long syncSetupHandles = 0;
#endif

// Far above what the launcher needs (measured: natively about 15 MiB at rest
// and 30 MiB after the sync, under wine about 30 and 60 MiB), far below what
// keeping something of each of the requests below would cost.
constexpr long peakLimitKiB = 200 * 1024;

const std::string busy = "Операция уже выполняется\n";

void print(const std::string& what, const Figures& figures) {
  std::printf("[ figures  ] %s: threads %s, %s %s, peak resident %s KiB\n", what.c_str(), shown(figures.threads).c_str(),
#ifdef _WIN32
              "handles",
#else
              "descriptors",
#endif
              shown(figures.handles).c_str(), shown(figures.peakKiB).c_str());
  std::fflush(stdout);
}

// The counts once start-up is over: the browser has been started and its
// waiter has settled, and no request has yet started a handler thread.
Figures atRest(const UiLauncher& launcher, const WatchedProcess& watched) {
  const auto deadline = Clock::now() + 30s;
  while (launcher.browserRecord().empty() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  Figures last = watched.figures();
  for (int steady = 0; steady < 5 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
    const Figures now = watched.figures();
    steady = now.threads == last.threads && now.handles == last.handles ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// Waits for the counts to come back within the slack of those at rest: the
// handler threads of a burst linger for some seconds before they end.
Figures backToRest(const WatchedProcess& watched, const Figures& rest, long handleSlack) {
  auto settled = [&](const Figures& now) {
    const bool threads = !rest.threads || (now.threads && *now.threads <= *rest.threads + setupThreads);
    const bool handles = !rest.handles || (now.handles && *now.handles <= *rest.handles + handleSlack);
    return threads && handles;
  };
  const auto deadline = Clock::now() + 60s;
  Figures now = watched.figures();
  while (!settled(now) && Clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    now = watched.figures();
  }
  return now;
}

void expectAtRest(const Figures& now, const Figures& rest, long handleSlack) {
  if (rest.threads) {
    ASSERT_TRUE(now.threads);
    EXPECT_LE(*now.threads, *rest.threads + setupThreads) << "threads at rest " << *rest.threads;
  } else {
    std::printf("[ figures  ] threads cannot be read here: not compared\n");
  }
  if (rest.handles) {
    ASSERT_TRUE(now.handles);
    EXPECT_LE(*now.handles, *rest.handles + handleSlack) << "at rest " << *rest.handles;
  } else {
    std::printf("[ figures  ] descriptors or handles cannot be read here: not compared\n");
  }
}

void expectPeakBounded(const Figures& figures) {
  if (!figures.peakKiB) {
    std::printf("[ figures  ] the peak of resident memory cannot be read here: not compared\n");
    return;
  }
  // A launcher built with AddressSanitizer keeps freed memory in quarantine
  // and shadow pages beside it: its peak measures the sanitizer, not the
  // launcher. The sanitizer runs set this variable; the plain runs compare.
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    std::printf("[ figures  ] an address-sanitized launcher: the peak is not compared\n");
    return;
  }
  EXPECT_LT(*figures.peakKiB, peakLimitKiB);
}

// Raises this process's own soft limit on descriptors as far as needed and allowed.
bool roomForDescriptors(long needed) {
#ifdef _WIN32
  (void)needed;
  return true;
#else
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  const auto wanted = static_cast<rlim_t>(needed);
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(files.rlim_max, wanted);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  }
  return files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= wanted;
#endif
}

std::string pageInPersonalMode() {
  std::string page(control::pageAsset().bytes);
  return page.replace(page.find("<footer>"), 8, "<footer hidden>");
}

// The page, on a connection of its own, as a browser would load it.
bool pageAnswered(const UiLauncher& launcher) {
  try {
    const HttpReply page = launcher.get("");
    return page.status == 200 && page.body == pageInPersonalMode();
  } catch (const std::exception&) {
    return false;
  }
}

HttpCall actionCall(const UiLauncher& launcher, const std::string& route) {
  return {.method = "POST",
          .target = launcher.prefix() + route,
          .headers = {{"Host", launcher.host()},
                      {"Origin", launcher.origin()},
                      {"X-Halvek", std::string(control::markerValue)},
                      {"Content-Length", "0"}}};
}

// The same request as one piece of text, for connections written to by hand.
std::string rawAction(const UiLauncher& launcher, const std::string& route) {
  std::string text = "POST " + launcher.prefix() + route + " HTTP/1.1\r\n";
  for (const auto& [name, value] : actionCall(launcher, route).headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// Actions sent at one moment, each on a connection opened beforehand; a
// failed exchange comes back with status 0 and its text as the body.
std::vector<std::future<HttpReply>> burst(const UiLauncher& launcher, const std::vector<std::string>& routes) {
  auto gate = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(routes.size()));
  std::vector<std::future<HttpReply>> replies;
  for (const auto& route : routes) {
    replies.push_back(std::async(std::launch::async, [&launcher, gate, call = actionCall(launcher, route)] {
      try {
        HttpConnection connection(launcher.port());
        gate->arrive_and_wait();
        return connection.exchange(call, 10min);
      } catch (const std::exception& problem) {
        return HttpReply{.status = 0, .headers = {}, .body = problem.what()};
      }
    }));
  }
  return replies;
}

bool ready(const std::future<HttpReply>& reply) { return reply.wait_for(0s) == std::future_status::ready; }

TEST(ControlLoad, AThousandIdleConnectionsAndSlowHeadersLeaveThePageAnsweredAndNothingBehind) {
  UiLauncher launcher({.environment = {{"HALVEK_SYNC_BASES", ""}}});
  const WatchedProcess watched(launcher.program());
  ASSERT_TRUE(watched.found());
  const Figures rest = atRest(launcher, watched);
  print("at rest", rest);

  // A thousand connections: every other one pings first and then idles
  // kept alive, the rest never send a byte. The cap lets the oldest go.
  const long crowdSize = 1000;
  if (!roomForDescriptors(crowdSize + 256)) GTEST_SKIP() << "the descriptor limit leaves no room for the crowd";
  Figures crowded;
  {
    asio::io_context context;
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), launcher.port());
    std::vector<tcp::socket> crowd;
    const std::string ping = rawAction(launcher, "ping");
    for (long i = 0; i < crowdSize; ++i) {
      tcp::socket socket(context);
      socket.connect(server);
      if (i % 2 == 0) asio::write(socket, asio::buffer(ping));
      crowd.push_back(std::move(socket));
    }
    // Taken after every one of the crowd, since the launcher accepts in turn.
    EXPECT_TRUE(pageAnswered(launcher));
    EXPECT_EQ(launcher.action("ping").status, 204);
    crowded = watched.figures();
    print("1000 connections open, the page answered", crowded);
    if (rest.handles && crowded.handles) {
      // On Windows each thread holds a handle of its own.
      const long threadHandles = rest.threads && crowded.threads ? *crowded.threads - *rest.threads : cap;
      EXPECT_LE(*crowded.handles, *rest.handles + cap + threadHandles + setupHandles)
          << "the launcher holds more than the cap";
      std::printf("[ figures  ] connections the launcher holds of %ld: at most %ld\n", crowdSize,
                  *crowded.handles - *rest.handles);
    }
    if (rest.threads && crowded.threads) {
      // Idle connections cost no thread; the pings' handler threads linger a while.
      EXPECT_LE(*crowded.threads, *rest.threads + cap + setupThreads);
    }
  }

  // Headers that never end, one byte at a time: the header limit counts from
  // the first byte, not from the latest, so each goes at that limit although
  // bytes keep coming. Meanwhile requests trickled well within the limit are
  // answered, and so is the page.
  {
    asio::io_context context;
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), launcher.port());
    const int endless = 30;
    const int slowButComplete = 10;
    const std::string ping = rawAction(launcher, "ping");
    std::vector<tcp::socket> slow;
    for (int i = 0; i < endless + slowButComplete; ++i) {
      slow.emplace_back(context).connect(server);
      if (i < endless) {
        asio::write(slow.back(),
                    asio::buffer("GET " + launcher.prefix() + " HTTP/1.1\r\nHost: " + launcher.host() + "\r\nX-Pad: "));
        slow.back().non_blocking(true);
      }
    }
    // The complete ones go in eight pieces, one each round of about 200 ms.
    const std::size_t piece = ping.size() / 8 + 1;
    std::vector<bool> closed(endless, false);
    int pagesAnswered = 0;
    int pagesAsked = 0;
    const auto from = Clock::now();
    for (std::size_t round = 0; Clock::now() - from < 60s; ++round) {
      int open = 0;
      for (int i = 0; i < endless; ++i) {
        if (closed[i]) continue;
        // A closed connection shows on reading as its end, or as a failed write.
        boost::system::error_code error;
        char scratch[256];
        slow[i].read_some(asio::buffer(scratch), error);
        if (error && error != asio::error::would_block) closed[i] = true;
        if (!closed[i]) asio::write(slow[i], asio::buffer("a", 1), error);
        if (error && error != asio::error::would_block) closed[i] = true;
        if (!closed[i]) ++open;
      }
      for (int i = endless; i < endless + slowButComplete; ++i) {
        if (round * piece < ping.size()) asio::write(slow[i], asio::buffer(ping.substr(round * piece, piece)));
      }
      if (round % 4 == 0) {
        ++pagesAsked;
        pagesAnswered += pageAnswered(launcher) ? 1 : 0;
      }
      if (open == 0) break;
      std::this_thread::sleep_for(200ms);
    }
    for (int i = 0; i < endless; ++i) EXPECT_TRUE(closed[i]) << "an endless header was still open after 60 s";
    EXPECT_EQ(pagesAnswered, pagesAsked);
    std::printf("[ figures  ] %d endless headers closed at the header limit; page answered %d of %d times meanwhile\n",
                endless, pagesAnswered, pagesAsked);
    for (int i = endless; i < endless + slowButComplete; ++i) {
      boost::system::error_code error;
      std::string answer;
      char scratch[512];
      while (answer.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = slow[i].read_some(asio::buffer(scratch), error);
        if (error) break;
        answer.append(scratch, n);
      }
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
    }
  }

  EXPECT_TRUE(pageAnswered(launcher));
  const Figures after = backToRest(watched, rest, setupHandles);
  print("after the crowd and the slow headers", after);
  expectAtRest(after, rest, setupHandles);
  expectPeakBounded(after);
}

// A client of many small files whose objects come one byte at a time, so that
// the eight download workers are busy for as long as the test needs; once the
// rules are lifted, the rest comes at once.
class ControlLoadDuringSync : public ::testing::Test {
 protected:
  static constexpr int slowFiles = 600;
  static constexpr int clientFiles = 4;  // those of writeClientFiles

  void SetUp() override {
    TemporaryFolder source;
    writeClientFiles(source.path());
    for (int i = 0; i < slowFiles; ++i) {
      const std::string content = "object " + std::to_string(i) + " of the load test, sent one byte at a time";
      writeFile(source.path(), "Data/Slow/part" + std::to_string(i) + ".bin", content);
      const std::string object = std::string(mirror::baseSuffix) + mirror::objectName(base::sha256Text(content));
      slowRules[object] = MirrorRule{.trickle = 30ms};
    }
    publishClient(source.path(), mirror_.root() / "client");
    ASSERT_TRUE(fs::exists(mirror_.root() / slowRules.begin()->first.substr(1)));
  }

  MirrorProcess& mirrorServer() { return mirror_; }
  UiStart start() const {
    UiStart start{.environment = {{"HALVEK_SYNC_BASES", mirror_.base()}}};
#ifndef _WIN32
    start.environment["HALVEK_CA_FILE"] = testCaCertificate();
#endif
    return start;
  }

  MirrorRules slowRules;

 private:
  MirrorProcess mirror_;
};

TEST_F(ControlLoadDuringSync, ActionsInBurstsAndTenThousandPollsWhileEightWorkersDownload) {
  UiLauncher launcher(start());
  const WatchedProcess watched(launcher.program());
  ASSERT_TRUE(watched.found());
  const Figures rest = atRest(launcher, watched);
  print("at rest", rest);
  mirrorServer().setRules(slowRules);

  // Forty repairs at one moment: exactly one takes the lock and syncs, every
  // other one is refused at once.
  const int repairs = 40;
  std::vector<std::future<HttpReply>> first = burst(launcher, std::vector<std::string>(repairs, "repair"));
  auto countReady = [&] { return std::count_if(first.begin(), first.end(), ready); };
  const auto refusedBy = Clock::now() + 60s;
  while (countReady() < repairs - 1 && Clock::now() < refusedBy) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(countReady(), repairs - 1) << "the refusals did not all come while the first repair ran";
  std::future<HttpReply> running;
  for (auto& reply : first) {
    if (!ready(reply)) {
      running = std::move(reply);
      continue;
    }
    const HttpReply refused = reply.get();
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.body, busy);
  }

  // The sync reaches its downloads.
  const auto downloadingBy = Clock::now() + 60s;
  while (launcher.action("progress").body.find("Загрузка") == std::string::npos) {
    ASSERT_LT(Clock::now(), downloadingBy) << "the downloads never began";
    ASSERT_FALSE(ready(running)) << running.get().body;
    std::this_thread::sleep_for(20ms);
  }

  // Ten thousand pings and progress polls on eight kept-alive connections;
  // meanwhile the page is loaded again and again, and the counts watched.
  const int pollers = 8;
  const int requests = 10000;
  std::atomic<int> answered{0};
  std::atomic<int> finished{0};
  std::atomic<int> downloading{0};
  std::atomic<int> wrong{0};
  std::mutex firstWrongMutex;
  std::string firstWrong;
  auto noteWrong = [&](const std::string& what) {
    ++wrong;
    std::lock_guard lock(firstWrongMutex);
    if (firstWrong.empty()) firstWrong = what;
  };
  const std::string progressStart = "{\"dir\":";
  std::vector<std::thread> threads;
  for (int t = 0; t < pollers; ++t) {
    threads.emplace_back([&, t] {
      try {
        HttpConnection connection(launcher.port());
        const HttpCall ping = actionCall(launcher, "ping");
        const HttpCall progress = actionCall(launcher, "progress");
        for (int i = 0; i < requests / pollers; ++i) {
          if ((i + t) % 2 == 0) {
            const HttpReply reply = connection.exchange(ping);
            if (reply.status != 204 || !reply.body.empty()) noteWrong("ping: " + std::to_string(reply.status));
          } else {
            const HttpReply reply = connection.exchange(progress);
            if (reply.status != 200 || !reply.body.starts_with(progressStart) || !reply.body.ends_with("}\n")) {
              noteWrong("progress: " + std::to_string(reply.status) + " " + reply.body);
            }
            if (reply.body.find("\"text\":\"Загрузка") != std::string::npos) ++downloading;
          }
          ++answered;
        }
      } catch (const std::exception& problem) {
        noteWrong(problem.what());
      }
      ++finished;
    });
  }
  int pagesAsked = 0;
  int pagesAnswered = 0;
  Figures busiest = watched.figures();
  while (finished.load() < pollers) {
    ++pagesAsked;
    pagesAnswered += pageAnswered(launcher) ? 1 : 0;
    const Figures now = watched.figures();
    if (now.threads && (!busiest.threads || *now.threads > *busiest.threads)) busiest.threads = now.threads;
    if (now.handles && (!busiest.handles || *now.handles > *busiest.handles)) busiest.handles = now.handles;
    std::this_thread::sleep_for(20ms);
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), requests) << firstWrong;
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  EXPECT_EQ(pagesAnswered, pagesAsked);
  EXPECT_GT(downloading.load(), 0);
  EXPECT_FALSE(ready(running)) << "the sync ended before the polls did: they did not all meet a running sync";
  std::printf("[ figures  ] %d pings and progress polls answered while the sync ran, %d of the polls showed the "
              "downloads; page answered %d of %d times\n",
              answered.load(), downloading.load(), pagesAnswered, pagesAsked);
  print("busiest during the polls (threads and handles at most)", busiest);
  if (rest.threads && busiest.threads) {
    // The pool, the eight workers and at most one handler thread per connection.
    EXPECT_LE(*busiest.threads, *rest.threads + 8 + cap + setupThreads);
  }

  // Every action, exit included, is refused while the sync holds the lock.
  std::vector<std::string> mixed;
  for (int i = 0; i < 6; ++i) {
    for (const char* route : {"repair", "play", "status", "update", "exit", "check", "Play"}) mixed.push_back(route);
  }
  for (auto& reply : burst(launcher, mixed)) {
    const HttpReply refused = reply.get();
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.body, busy);
  }
  EXPECT_FALSE(ready(running));

  // Lifted, the rest comes at once and the one repair ends with every file.
  mirrorServer().setRules({});
  ASSERT_EQ(running.wait_for(5min), std::future_status::ready);
  const HttpReply repaired = running.get();
  EXPECT_EQ(repaired.status, 200);
  EXPECT_EQ(repaired.body, "Файлы проверены. Обновлено: " + std::to_string(slowFiles + clientFiles));
  EXPECT_TRUE(pageAnswered(launcher));

  // The transport may keep one idle connection to the mirror for each worker.
  const long pooled = 8;
  const Figures after = backToRest(watched, rest, pooled + syncSetupHandles);
  print("after the sync, the polls and the bursts", after);
  expectAtRest(after, rest, pooled + syncSetupHandles);
  expectPeakBounded(after);
}

}  // namespace
}  // namespace halvek::testing
