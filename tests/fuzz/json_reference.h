// The launcher's JSON reader held against nlohmann-json's SAX parser: both
// read the same bytes and write down what they saw, value by value, and where
// they stopped; a NUL after the value is the one place they part, on
// purpose. Shared by the reader's unit test and its fuzz target.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace halvek::fuzz {

// The events of one parse, one after the other, and how it ended: "ok", or
// the byte the syntax error was reported at.
struct JsonTrace {
  std::string events;
  std::string outcome;
  bool operator==(const JsonTrace&) const = default;
};

namespace detail {

inline void appendText(std::string& out, char tag, const std::string& text) {
  out += tag;
  out += std::to_string(text.size());
  out += ':';
  out += text;
  out += ';';
}

inline void appendFloat(std::string& out, double v) {
  // Below the normal range the two may round differently (and both are right
  // to call it an underflow): only "tiny" is compared there.
  if (std::fpclassify(v) == FP_SUBNORMAL || v == 0.0) {
    out += "f~0;";
    return;
  }
  char text[40];
  std::snprintf(text, sizeof text, "f%.17g;", v);
  out += text;
}

// The events as the launcher's reader hands them on.
struct ReaderTrace {
  std::string& out;
  bool null() { return out += "n;", true; }
  bool boolean(bool v) { return out += v ? "t;" : "f;", true; }
  bool integer(std::int64_t v) { return out += "i" + std::to_string(v) + ";", true; }
  bool unsignedInteger(std::uint64_t v) { return out += "u" + std::to_string(v) + ";", true; }
  bool floating(double v) { return appendFloat(out, v), true; }
  bool string(std::string& v) { return appendText(out, 's', v), true; }
  bool startObject() { return out += "{", true; }
  bool key(std::string& v) { return appendText(out, 'k', v), true; }
  bool endObject() { return out += "}", true; }
  bool startArray() { return out += "[", true; }
  bool endArray() { return out += "]", true; }
};

// The same from nlohmann-json.
struct ReferenceTrace {
  using Json = nlohmann::json;
  std::string& out;
  std::string& outcome;
  bool null() { return out += "n;", true; }
  bool boolean(bool v) { return out += v ? "t;" : "f;", true; }
  bool number_integer(Json::number_integer_t v) { return out += "i" + std::to_string(v) + ";", true; }
  bool number_unsigned(Json::number_unsigned_t v) { return out += "u" + std::to_string(v) + ";", true; }
  bool number_float(Json::number_float_t v, const std::string&) { return appendFloat(out, v), true; }
  bool string(std::string& v) { return appendText(out, 's', v), true; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return out += "{", true; }
  bool key(std::string& v) { return appendText(out, 'k', v), true; }
  bool end_object() { return out += "}", true; }
  bool start_array(std::size_t) { return out += "[", true; }
  bool end_array() { return out += "]", true; }
  bool parse_error(std::size_t position, const std::string&, const Json::exception&) {
    outcome = "syntax error at byte " + std::to_string(position);
    return false;
  }
};

// Hands out a text in pieces of a given size.
struct PieceSource {
  std::string_view text;
  std::size_t piece;
  Result<std::size_t> read(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min({buffer.size(), piece, text.size()});
    std::memcpy(buffer.data(), text.data(), n);
    text.remove_prefix(n);
    return n;
  }
};

}  // namespace detail

// nlohmann-json ends the input at a NUL outside a string even where only
// white space may follow the value; the reader refuses the NUL there, at its
// byte. No string holds a raw NUL, so in an accepted text the first NUL is
// the one that ended it.
inline JsonTrace referenceTrace(std::string_view text, base::Rest rest) {
  JsonTrace trace;
  detail::ReferenceTrace sax{trace.events, trace.outcome};
  const bool strict = rest == base::Rest::whiteSpaceOnly;
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, strict)) {
    const std::size_t nul = text.find('\0');
    trace.outcome = strict && nul != std::string_view::npos ? "syntax error at byte " + std::to_string(nul + 1) : "ok";
  }
  return trace;
}

// The launcher's reader over the whole text (piece 0) or over a source that
// hands it out `piece` bytes at a time.
inline JsonTrace readerTrace(std::string_view text, base::Rest rest, std::size_t piece = 0) {
  JsonTrace trace;
  detail::ReaderTrace events{trace.events};
  detail::PieceSource source{text, piece};
  const base::detail::SourceRef ref = base::detail::sourceRef(source);
  base::detail::ByteWindow in(piece == 0 ? base::detail::Input{.text = text}
                                         : base::detail::Input{.source = &ref, .limit = text.size()});
  base::detail::JsonParser<detail::ReaderTrace> parser(in, events);
  switch (parser.parse(rest)) {
    case decltype(parser)::Outcome::done:
      trace.outcome = "ok";
      break;
    case decltype(parser)::Outcome::stopped:
      trace.outcome = "stopped";
      break;
    case decltype(parser)::Outcome::syntax:
      trace.outcome = "syntax error at byte " + std::to_string(parser.errorPosition());
      break;
  }
  return trace;
}

}  // namespace halvek::fuzz
