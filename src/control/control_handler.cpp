#include "control/control_handler.h"

#include <chrono>
#include <thread>

#include "base/task.h"
#include "control/assets.h"
#include "base/json_write.h"
#include "platform/console.h"

namespace halvek::control {
namespace {

constexpr std::string_view contentSecurityPolicy =
    "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "frame-ancestors 'none'; base-uri 'none'";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void fileAnswer(HttpResponse& response, const Asset& asset, std::string body) {
  response.status = 200;
  response.setHeader("Content-Type", std::string(asset.contentType));
  response.body = std::move(body);
}

// In personal mode the page learns its mode from a hidden footer.
std::string pageForMode(bool personal) {
  std::string page(pageAsset().bytes);
  if (personal) {
    if (auto at = page.find(footerTag); at != std::string::npos) {
      page.replace(at, footerTag.size(), hiddenFooterTag);
    }
  }
  return page;
}

// The answer is on its way well within the second; then the window and the
// process go, whatever other tasks are doing.
Result<void> startExitTask(SessionState& session) {
  // The thread is detached and holds the session by reference, so the session must outlive the
  // one-second wait.
  return base::startTask([&session] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    session.window.terminate();
    platform::exitProcess(0);
  });
}

void jsonAnswer(HttpResponse& response, const base::OrderedValue& record) {
  // With forScript, invalid UTF-8 becomes U+FFFD rather than an error.
  auto text = base::write(record, {.forScript = true});
  response.status = 200;
  response.setHeader("Content-Type", "application/json");
  response.body = text ? *text + "\n" : std::string("{}\n");
}

}  // namespace

std::optional<std::string> decodedPath(std::string_view target) {
  // The query is cut off before decoding, so an escaped "%3F" stays part of the path.
  std::string_view path = target.substr(0, target.find('?'));
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Two digits must follow the percent sign. "%4" at the end is refused, while "%41" passes and
    // becomes 4 * 16 + 1 = 65, the letter "A".
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hexValue(path[i + 1]);
    const int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

ControlHandler::ControlHandler(ControlValues values, ControlContext context)
    : values_(std::move(values)), context_(context) {}

void ControlHandler::progress(HttpResponse& response) const {
  const ProgressReport report = context_.progress.progressText();
  base::OrderedValue record = base::OrderedValue::object();
  record["dir"] = values_.gameRoot;
  record["pct"] = report.percent;
  record["text"] = report.text;
  jsonAnswer(response, record);
}

void ControlHandler::action(HttpResponse& response) const {
  const ActionLog::View action = context_.session.actions.view();
  base::OrderedValue record = base::OrderedValue::object();
  record["busy"] = action.running;
  if (!action.running && action.last) {
    record["code"] = action.last->status;
    record["text"] = action.last->text;
  }
  jsonAnswer(response, record);
}

void ControlHandler::operator()(HttpResponse& response, const HttpRequest& request) const {
  // Before any gate, so that every answer carries them.
  response.setHeader("Cache-Control", "no-store");
  response.setHeader("Referrer-Policy", "no-referrer");
  response.setHeader("Content-Security-Policy", std::string(contentSecurityPolicy));

  if (request.header("Host") != values_.listenerAddress) return errorAnswer(response, 404, notFoundText);
  const std::optional<std::string> path = decodedPath(request.target);
  if (!path || !path->starts_with(values_.controlPrefix)) return errorAnswer(response, 404, notFoundText);
  const std::string route = path->substr(values_.controlPrefix.size());
  response.admitted = true;

  context_.session.lastSeen.store(context_.session.sinceStart().count());

  if (route == "icon") return fileAnswer(response, iconAsset(), std::string(iconAsset().bytes));
  if (route.empty()) return fileAnswer(response, pageAsset(), pageForMode(values_.personal));
  if (route == "art") return fileAnswer(response, artAsset(), std::string(artAsset().bytes));

  if (request.method != "POST" || request.header("Origin") != values_.baseURL ||
      request.header("X-Halvek") != markerValue) {
    response.admitted = false;
    return errorAnswer(response, 403, deniedText);
  }
  if (route == "ping") return emptyAnswer(response);
  if (route == "progress") return progress(response);
  if (route == "action") return action(response);

  // Only ever tried: a second action is refused at once instead of queueing.
  std::unique_lock lock(context_.operationLock, std::try_to_lock);
  if (!lock.owns_lock()) return errorAnswer(response, 409, busyText);
  if (route == "exit") {
    // Started first: "Закрыто" only when the process will indeed end.
    if (auto started = startExitTask(context_.session); !started) {
      return errorAnswer(response, 503, started.error().message);
    }
    textAnswer(response, closedText);
    return;
  }
  // Ended in the log while the lock is still held: a page that sees it over
  // sees this action's answer, not an older one.
  ActionLog::Running running(context_.session.actions);
  context_.actions.run(route, response);
  running.finish({response.status, response.body});
}

}  // namespace halvek::control
