// Decoding JSON from outside straight into the launcher's records, while the
// parser reads it: no document tree is built, so what a decode holds is what
// it keeps (the fields asked for), not the size of the text. Members nobody
// asks for are skipped as they go by.
//
// A Record binds the fields of one JSON object: a member is found by its exact
// name, else by the name without regard to letter case (of several such
// members, the first in byte order of the keys; of equal keys, the last); an
// absent member, or one that is null, leaves the field as it was. A member of
// the wrong type is an error. The first error, in the order the fields are
// bound, sticks; the other fields are still read.
//
//   Result<Manifest> manifest = base::decode<Manifest>(body, limit, base::Rest::ignored,
//       [](base::Record& r, Manifest& m) { r.field("version", m.Version).list("files", m.Files, readFile); });
//
// Every document is refused when its containers nest deeper than
// jsonDepthLimit, wherever that happens, so that skipping costs no more than
// reading.
//
// What the parser itself holds: the string being read (one long string costs
// about a byte per byte; a limit on the input bounds it) and, from a source,
// one buffer of its bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/result.h"

namespace halvek::base {

// What may follow the first value.
enum class Rest {
  ignored,         // anything, unread
  whiteSpaceOnly,  // white space up to the end, nothing else
};

// Objects and arrays open at once, the document's own included. The launcher's
// documents need three.
inline constexpr std::size_t jsonDepthLimit = 128;

// Anything that fills a buffer and says how much it wrote, 0 meaning the end
// (an HTTP body, a file).
template <class S>
concept ByteSource = requires(S& source, std::span<std::uint8_t> buffer) {
  { source.read(buffer) } -> std::convertible_to<Result<std::size_t>>;
};

class Record;

namespace detail {

class Frame;

// The caller's types behind small interfaces, so that the reader is compiled once.

// The fields of one nested record, or of the document.
class RecordFields {
 public:
  virtual ~RecordFields() = default;
  virtual void bind(Record& r) = 0;
};

// A list field: the elements of the member being read, kept aside until the
// record they belong to ends, since a later member may take the field's place.
class ListSlot {
 public:
  virtual ~ListSlot() = default;
  // A new empty element at the end, valid until the next add.
  virtual void* add() = 0;
  virtual void bind(Record& r, void* element) = 0;
  // Whether an element, once read, lets the list stand.
  virtual bool keep(const void* element) = 0;
  virtual void commit() = 0;  // the elements become the field's value
  virtual void clear() = 0;
};

// The members of an object of records, each handed on as it ends.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  virtual void* add() = 0;  // a new empty record for the next member
  virtual void bind(Record& r, void* element) = 0;
  // element: the record from add(), or null when the member is no object.
  virtual void take(std::string&& key, void* element, Result<void>&& decoded) = 0;
};

template <class T, class Read>
class RecordOf final : public RecordFields {
 public:
  RecordOf(T& out, Read read) : out_(out), read_(std::forward<Read>(read)) {}
  void bind(Record& r) override { read_(r, out_); }

 private:
  T& out_;
  Read read_;
};

template <class T, class Read, class Keep>
class ListOf final : public ListSlot {
 public:
  ListOf(std::vector<T>& out, Read read, Keep keep)
      : out_(out), read_(std::forward<Read>(read)), keep_(std::forward<Keep>(keep)) {}
  void* add() override { return &pending_.emplace_back(); }
  void bind(Record& r, void* element) override { read_(r, *static_cast<T*>(element)); }
  bool keep(const void* element) override { return keep_(*static_cast<const T*>(element)); }
  void commit() override { out_ = std::move(pending_); }
  void clear() override { pending_ = {}; }

 private:
  std::vector<T>& out_;
  std::vector<T> pending_;
  Read read_;
  Keep keep_;
};

struct KeepAll {
  template <class T>
  bool operator()(const T&) const {
    return true;
  }
};

template <class T, class Read, class Take>
class MembersOf final : public MemberSink {
 public:
  MembersOf(Read& read, Take& take) : read_(read), take_(take) {}
  void* add() override { return &element_.emplace(); }
  void bind(Record& r, void* element) override { read_(r, *static_cast<T*>(element)); }
  void take(std::string&& key, void* element, Result<void>&& decoded) override {
    take_(std::move(key), element != nullptr ? &*element_ : nullptr, decoded);
  }

 private:
  Read& read_;
  Take& take_;
  std::optional<T> element_;
};

// A source seen through a function pointer.
struct SourceRef {
  void* source;
  Result<std::size_t> (*read)(void*, std::span<std::uint8_t>);
};

// The text of a document, or a source that must end within limit bytes.
struct Input {
  std::string_view text;
  const SourceRef* source = nullptr;
  std::size_t limit = 0;
};

template <ByteSource S>
SourceRef sourceRef(S& source) {
  return {&source, [](void* s, std::span<std::uint8_t> buffer) -> Result<std::size_t> {
            return static_cast<S*>(s)->read(buffer);
          }};
}

Result<void> decodeRecord(Input input, Rest rest, RecordFields& fields);
Result<void> decodeMembers(Input input, Rest rest, MemberSink& sink);

}  // namespace detail

class Record {
 public:
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Names are kept as given, for the whole decode (literals, constants), and
  // the names of one record differ without regard to letter case.

  // A signed 64-bit integer: no fraction, no exponent, no quotes, in range.
  Record& field(std::string_view name, std::int64_t& out);
  Record& field(std::string_view name, bool& out);
  Record& field(std::string_view name, std::string& out);
  // A byte string, written as Base64 text.
  Record& field(std::string_view name, Bytes& out);

  // A nested record, decoded by read(Record&, T&) into out itself.
  template <class T, class Read>
  Record& record(std::string_view name, T& out, Read&& read) {
    return bindRecord(name, std::make_unique<detail::RecordOf<T, std::decay_t<Read>>>(out, std::forward<Read>(read)));
  }

  // A list of records, each a new T; a null element is a record with every
  // field absent. The list replaces out as a whole. An element in error, or
  // one that keep(const T&) refuses once it is read, refuses the list: it is
  // not written, and the elements read so far and those after it are dropped
  // as they come, so that a list bound to be refused costs no memory.
  template <class T, class Read, class Keep = detail::KeepAll>
  Record& list(std::string_view name, std::vector<T>& out, Read&& read, Keep&& keep = {}) {
    return bindList(name, std::make_unique<detail::ListOf<T, std::decay_t<Read>, std::decay_t<Keep>>>(
                              out, std::forward<Read>(read), std::forward<Keep>(keep)));
  }

 private:
  friend class detail::Frame;
  explicit Record(detail::Frame& frame) : frame_(frame) {}
  Record& bindRecord(std::string_view name, std::unique_ptr<detail::RecordFields> fields);
  Record& bindList(std::string_view name, std::unique_ptr<detail::ListSlot> slot);

  detail::Frame& frame_;
};

// A whole document as one record of type T (an object, or null for a record
// with every field absent), refused at the first error: a syntax error, what
// follows the value against `rest`, the depth limit, or a field's error.
template <class T, class Read>
Result<T> decode(std::string_view text, Rest rest, Read&& read) {
  T out{};
  detail::RecordOf<T, std::remove_reference_t<Read>&> fields(out, read);
  if (auto decoded = detail::decodeRecord({.text = text}, rest, fields); !decoded) return fail(decoded.error());
  return out;
}

// The same from a source, whose value must end within `limit` bytes (with
// Rest::whiteSpaceOnly, the source itself must end there). A read error of the
// source fails the decode with its message.
template <class T, ByteSource S, class Read>
Result<T> decode(S& source, std::size_t limit, Rest rest, Read&& read) {
  T out{};
  detail::RecordOf<T, std::remove_reference_t<Read>&> fields(out, read);
  const detail::SourceRef ref = detail::sourceRef(source);
  if (auto decoded = detail::decodeRecord({.source = &ref, .limit = limit}, rest, fields); !decoded) {
    return fail(decoded.error());
  }
  return out;
}

// A document that is one object whose members are records of type T, however
// many and whatever their keys. Each member is handed to
// take(std::string key, T* record, const Result<void>& decoded) as it ends, in
// document order: record is null when the member's value is no object (null
// included); otherwise decoded is the record's first error, and the record
// holds what did decode. The result is the document's own: a syntax error,
// the depth limit, or a document that is no object.
template <class T, class Read, class Take>
Result<void> decodeMembers(std::string_view text, Rest rest, Read&& read, Take&& take) {
  detail::MembersOf<T, std::remove_reference_t<Read>, std::remove_reference_t<Take>> sink(read, take);
  return detail::decodeMembers({.text = text}, rest, sink);
}

template <class T, ByteSource S, class Read, class Take>
Result<void> decodeMembers(S& source, std::size_t limit, Rest rest, Read&& read, Take&& take) {
  detail::MembersOf<T, std::remove_reference_t<Read>, std::remove_reference_t<Take>> sink(read, take);
  const detail::SourceRef ref = detail::sourceRef(source);
  return detail::decodeMembers({.source = &ref, .limit = limit}, rest, sink);
}

}  // namespace halvek::base
