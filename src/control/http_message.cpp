/*
 * Finds and edits headers for both message types and builds the control protocol's answer forms on
 * top of that. A lookup gives the first match in list order, while setting a header drops every
 * match and appends one entry, so a header that is set again moves to the end. The answer
 * functions change the response in place and leave headers they do not name as earlier steps set
 * them.
 */
#include "control/http_message.h"

#include <algorithm>

namespace halvek::control {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // Only A to Z are folded, whatever the locale: 'C' (67) becomes 'c' (99), and other bytes
  // compare as they are.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because this form of std::equal reads a.size() characters from b
  // without checking where b ends.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string firstValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const { return firstValue(headers, name); }

std::string HttpResponse::header(std::string_view name) const { return firstValue(headers, name); }

void HttpResponse::removeHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& entry) { return sameName(entry.first, name); });
}

void HttpResponse::setHeader(std::string_view name, std::string value) {
  removeHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void errorAnswer(HttpResponse& response, int status, std::string_view message) {
  response.status = status;
  response.removeHeader("Content-Length");
  response.setHeader("Content-Type", std::string(plainText));
  response.setHeader("X-Content-Type-Options", "nosniff");
  response.body = std::string(message) + "\n";
}

void textAnswer(HttpResponse& response, std::string_view text, int status) {
  response.status = status;
  response.setHeader("Content-Type", std::string(plainText));
  response.body = std::string(text);
}

void emptyAnswer(HttpResponse& response) {
  response.status = 204;
  response.removeHeader("Content-Type");
  response.body.clear();
}

}  // namespace halvek::control
