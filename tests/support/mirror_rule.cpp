/*
 * Translates mirror rules and recorded requests to and from JSON, and answers the lookups made on
 * them: which rule covers a path, and what a request's headers say. Rules travel as one indented
 * list, through ruleToJson and ruleFromJson, while each request becomes a single line. A field
 * added to either struct has to be both written and read here, or it falls back to its default on
 * the reading side. The two public readers turn exceptions into a failed Result, so the helpers
 * they call may throw.
 */
#include "support/mirror_rule.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace halvek::testing {
namespace {

using Json = nlohmann::json;

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char above 0x7F can be. Texts of different lengths compare unequal.
bool sameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// The result is a view into the argument's characters and must not outlive them. Text made of
// blanks alone ends up empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Bodies may be any bytes; JSON texts must be UTF-8, so they travel as hex.
std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // With a signed char, c >> 4 could be a negative index. The byte 0xAF gives digits[10] and
  // digits[15], "af".
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

// Undoes toHex and takes capitals too. An odd length or any other character gives nullopt, while
// an empty text gives an empty string. For "af" the digits are 10 and 15, and 10 * 16 + 15 is
// 0xAF.
std::optional<std::string> fromHex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string hostForm(std::string path) {
#ifdef _WIN32
  if (path.starts_with("/")) path = "Z:" + path;
#endif
  return path;
}

Json ruleToJson(const std::string& path, const MirrorRule& rule) {
  Json out{{"path", path},
           {"status", rule.status},
           {"delayMs", rule.delay.count()},
           {"holdUntilInFlight", rule.holdUntilInFlight},
           {"hangUp", rule.hangUp},
           {"gzip", rule.gzip},
           {"gzipUnasked", rule.gzipUnasked},
           {"declareLength", rule.declareLength},
           {"holdAfterCutMs", rule.holdAfterCut.count()},
           {"trickleMs", rule.trickle.count()},
           {"reset", rule.reset},
           {"failFirst", rule.failFirst},
           {"keepAliveRequests", rule.keepAliveRequests},
           {"range", rule.range},
           {"rangesOnly", rule.rangesOnly}};
  // Optionals are written only when set, so that the reader can tell "no body" from an empty one,
  // which travels as an empty bodyHex. A cutAfter of 0 is kept in the same way.
  if (rule.body) out["bodyHex"] = toHex(*rule.body);
  if (!rule.location.empty()) out["location"] = rule.location;
  if (rule.cutAfter) out["cutAfter"] = *rule.cutAfter;
  if (!rule.contentLength.empty()) out["contentLength"] = rule.contentLength;
  if (rule.corruptAt) out["corruptAt"] = *rule.corruptAt;
  return out;
}

// The fallbacks repeat the defaults of MirrorRule and must change with them; thanks to them a rule
// may name just what differs, such as a path and a status. A value of the wrong JSON type throws,
// which rulesFromJson catches.
MirrorRule ruleFromJson(const Json& in) {
  MirrorRule rule;
  rule.status = in.value("status", 200);
  if (in.contains("body")) rule.body = in.at("body").get<std::string>();
  // Read after "body", so bodyHex wins when both are given. ruleToJson writes this form alone;
  // "body" serves rules whose text is plain UTF-8.
  if (in.contains("bodyHex")) {
    auto bytes = fromHex(in.at("bodyHex").get<std::string>());
    if (!bytes) throw std::invalid_argument("bodyHex is not hex");
    rule.body = std::move(*bytes);
  }
  rule.location = in.value("location", std::string());
  rule.delay = std::chrono::milliseconds(in.value("delayMs", std::int64_t{0}));
  rule.holdUntilInFlight = in.value("holdUntilInFlight", 0);
  rule.hangUp = in.value("hangUp", false);
  rule.gzip = in.value("gzip", false);
  rule.gzipUnasked = in.value("gzipUnasked", false);
  rule.declareLength = in.value("declareLength", true);
  if (in.contains("cutAfter")) rule.cutAfter = in.at("cutAfter").get<std::uint64_t>();
  rule.holdAfterCut = std::chrono::milliseconds(in.value("holdAfterCutMs", std::int64_t{0}));
  rule.contentLength = in.value("contentLength", std::string());
  rule.trickle = std::chrono::milliseconds(in.value("trickleMs", std::int64_t{0}));
  rule.reset = in.value("reset", false);
  if (in.contains("corruptAt")) rule.corruptAt = in.at("corruptAt").get<std::uint64_t>();
  rule.failFirst = in.value("failFirst", 0);
  rule.keepAliveRequests = in.value("keepAliveRequests", 0);
  rule.range = in.value("range", std::string("honour"));
  rule.rangesOnly = in.value("rangesOnly", false);
  return rule;
}

}  // namespace

// A path's own entry goes before "*", and null means that no rule applies. Paths are matched
// whole, so a request target must lose its query first (targetPath). The pointer leads into the
// map and dangles once that entry is erased.
const MirrorRule* findRule(const MirrorRules& rules, std::string_view path) {
  if (auto it = rules.find(path); it != rules.end()) return &it->second;
  if (auto it = rules.find(anyPath); it != rules.end()) return &it->second;
  return nullptr;
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameLetters(key, name)) return value;
  }
  return {};
}

// Tells a header sent with an empty value from an absent one, which header() cannot.
bool RecordedRequest::hasHeader(std::string_view name) const {
  return std::ranges::any_of(headers, [&](const auto& h) { return sameLetters(h.first, name); });
}

// Walks the comma-separated list until an item named gzip settles the matter. In "br;q=1,
// gzip;q=0" the first item is passed over and the second gives 0 > 0, so false; "gzip;q=0.5" gives
// true, as does gzip without a weight.
bool RecordedRequest::acceptsGzip() const {
  std::string value = header("Accept-Encoding");
  std::string_view list = value;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // Moves on before the item is tested, so that the continue below cannot meet the same item
    // again. After the last comma the list becomes empty, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    auto semicolon = item.find(';');
    if (!sameLetters(trimmed(item.substr(0, semicolon)), "gzip")) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view parameter = trimmed(item.substr(semicolon + 1));
    if (!parameter.starts_with("q=") && !parameter.starts_with("Q=")) return true;
    return std::strtod(std::string(parameter.substr(2)).c_str(), nullptr) > 0;
  }
  return false;
}

// The build writes Unix paths; under wine they are reached through drive Z:.
std::string testCaCertificate() { return hostForm(HALVEK_TEST_CA_CERTIFICATE); }
std::string testServerCertificate() { return hostForm(HALVEK_TEST_SERVER_CERTIFICATE); }
std::string testServerKey() { return hostForm(HALVEK_TEST_SERVER_KEY); }

std::string rulesToJson(const MirrorRules& rules) {
  Json list = Json::array();
  for (const auto& [path, rule] : rules) list.push_back(ruleToJson(path, rule));
  return list.dump(2) + "\n";
}

Result<MirrorRules> rulesFromJson(std::string_view text) {
  try {
    Json list = Json::parse(text);
    if (!list.is_array()) return fail("mirror rules: not a JSON list");
    MirrorRules rules;
    // A path listed twice keeps its last rule. An item without a "path" makes at() throw, so one
    // bad item fails the whole list.
    for (const Json& item : list) rules[item.at("path").get<std::string>()] = ruleFromJson(item);
    return rules;
  } catch (const std::exception& e) {
    return fail(std::string("mirror rules: ") + e.what());
  }
}

std::string requestToJsonLine(const RecordedRequest& request) {
  Json headers = Json::array();
  // Pairs in a list, not an object, keep the headers' order and any repeated names.
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  Json out{{"method", request.method},
           {"target", request.target},
           {"headers", headers},
           {"gzipped", request.gzipped},
           {"connection", request.connection},
           {"resumedSession", request.resumedSession},
           {"inFlight", request.inFlight}};
  // Indent -1 keeps the object on one line, since line breaks inside strings are escaped. Bytes
  // that are not valid UTF-8 become U+FFFD; the default handler would throw on them.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<RecordedRequest> requestFromJsonLine(std::string_view line) {
  try {
    Json in = Json::parse(line);
    RecordedRequest request;
    request.method = in.at("method").get<std::string>();
    request.target = in.at("target").get<std::string>();
    for (const Json& pair : in.at("headers")) {
      request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    request.gzipped = in.at("gzipped").get<bool>();
    // These three may be absent, unlike the fields above. A connection of 0 then means "not
    // recorded", as real ones count from 1.
    request.connection = in.value("connection", 0);
    request.resumedSession = in.value("resumedSession", false);
    request.inFlight = in.value("inFlight", 0);
    return request;
  } catch (const std::exception& e) {
    return fail(std::string("mirror request log: ") + e.what());
  }
}

}  // namespace halvek::testing
