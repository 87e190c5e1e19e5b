#include "base/json_stream.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <variant>

#include "base/case_fold.h"
#include "base/json_reader.h"

namespace halvek::base {
namespace detail {
namespace {

// One JSON value other than an object or an array.
struct Scalar {
  enum class Type { null, boolean, integer, unsignedInteger, floating, string };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  std::string* text = nullptr;  // may be moved from
};

class ObjectReader;
class ArrayReader;

// Where the parser's events for one value go.
class ValueReader {
 public:
  virtual void scalar(Scalar& value) = 0;
  // The reader of the object's members, or null to skip them.
  virtual ObjectReader* startObject() = 0;
  virtual ArrayReader* startArray() = 0;

 protected:
  ~ValueReader() = default;
};

class ObjectReader {
 public:
  // The reader of the member's value, or null to skip it.
  virtual ValueReader* member(std::string& key) = 0;
  virtual void end() = 0;

 protected:
  ~ObjectReader() = default;
};

class ArrayReader {
 public:
  virtual ValueReader* element() = 0;

 protected:
  ~ArrayReader() = default;
};

// Told when a frame's object has ended.
class FrameOwner {
 public:
  virtual void ended(Frame& frame) = 0;

 protected:
  ~FrameOwner() = default;
};

std::string wrongType(std::string_view name) { return "JSON: \"" + std::string(name) + "\" has the wrong type"; }
constexpr const char* objectExpected = "JSON: an object was expected";

}  // namespace

class ElementReader;

// One bound field and the member chosen for it so far. Its value waits here
// until the record ends, since a later member with a better key replaces it.
struct Binding final : ValueReader {
  enum class Kind { integer, boolean, text, bytes, record, list };

  // Out of line, where what the pointers own is complete (a constructor
  // destroys its members when it fails part way).
  Binding(std::string_view name, Kind kind, void* target);
  Binding(Binding&&) noexcept;
  Binding& operator=(Binding&&) noexcept;
  ~Binding();

  // As if made anew with these, keeping what it has allocated.
  void reset(std::string_view newName, Kind newKind, void* newTarget);
  void choose(std::string&& key, bool exactly);
  void refuse(std::string message) {
    refused = true;
    error = Error{std::move(message)};
  }
  void note(Error&& e) {
    if (!error) error = std::move(e);
  }
  // Writes the chosen value into the field; the first error of its record.
  std::optional<Error> write();

  void scalar(Scalar& value) override;
  ObjectReader* startObject() override;
  ArrayReader* startArray() override;

  std::string_view name;
  Kind kind;
  void* target;                                 // scalars
  std::unique_ptr<RecordFields> recordFields;  // record
  std::unique_ptr<ListSlot> slot;               // list
  std::unique_ptr<ElementReader> elements;      // list, once an array is read

  bool chosen = false;
  bool exact = false;
  std::string chosenKey;  // when not exact
  bool null = false;
  bool refused = false;  // nothing to write; error says why
  std::optional<Error> error;
  std::variant<std::monostate, std::int64_t, bool, std::string, Bytes> value;
  std::unique_ptr<Frame> nested;  // record: the member's fields, written with this record
};

// The bindings of one object being read.
class Frame final : public ObjectReader {
 public:
  explicit Frame(FrameOwner* owner) : owner_(owner) {}

  // Drops the fields bound before and binds new ones through bind(Record&).
  template <class Bind>
  void start(Bind&& bind) {
    used_ = 0;
    Record r(*this);
    bind(r);
    // What the last record bound beyond these goes (and frees what it holds).
    bindings_.erase(bindings_.begin() + static_cast<std::ptrdiff_t>(used_), bindings_.end());
  }
  // The next binding, made anew over one a former record left (a list's
  // elements bind the same fields over and over).
  Binding& add(std::string_view name, Binding::Kind kind, void* target) {
    if (used_ == bindings_.size()) {
      bindings_.emplace_back(name, kind, target);
    } else {
      bindings_[used_].reset(name, kind, target);
    }
    return bindings_[used_++];
  }

  ValueReader* member(std::string& key) override {
    for (std::size_t i = 0; i < used_; ++i) {
      Binding& b = bindings_[i];
      const bool exact = key == b.name;
      if (!exact && !equalFold(key, b.name)) continue;
      // The exact name wins; of other keys that fold the same, the first in
      // byte order; of equal keys, the last.
      if (!exact && b.chosen && (b.exact || key > b.chosenKey)) return nullptr;
      b.choose(std::move(key), exact);
      return &b;
    }
    return nullptr;
  }
  void end() override {
    if (owner_ != nullptr) owner_->ended(*this);
  }

  // Writes every chosen member into its field, in the order the fields were
  // bound; the first error.
  std::optional<Error> commit() {
    std::optional<Error> first;
    for (std::size_t i = 0; i < used_; ++i) {
      Binding& b = bindings_[i];
      if (!b.chosen || b.null) continue;
      if (auto e = b.write(); e && !first) first = std::move(e);
    }
    return first;
  }

 private:
  FrameOwner* owner_;
  std::vector<Binding> bindings_;  // kept allocated from one list element to the next
  std::size_t used_ = 0;           // of them, the current record's
};

// The elements of a list member: each a new record, kept in the pending list
// while every element stands, dropped with the rest once one does not.
class ElementReader final : public ValueReader, public ArrayReader, public FrameOwner {
 public:
  explicit ElementReader(Binding& binding) : binding_(&binding) {}
  void reset(Binding& binding) { binding_ = &binding; }

  ValueReader* element() override { return binding_->refused ? nullptr : this; }

  void scalar(Scalar& value) override {
    if (value.type != Scalar::Type::null) return refuse(Error{objectExpected});
    check(binding_->slot->add());  // an empty record
  }
  ObjectReader* startObject() override {
    element_ = binding_->slot->add();
    frame_.start([&](Record& r) { binding_->slot->bind(r, element_); });
    return &frame_;
  }
  ArrayReader* startArray() override {
    refuse(Error{objectExpected});
    return nullptr;
  }
  void ended(Frame& frame) override {
    if (auto e = frame.commit()) return refuse(std::move(*e));
    check(element_);
  }

 private:
  void check(const void* element) {
    if (!binding_->slot->keep(element)) {
      refuse(Error{"JSON: an element of \"" + std::string(binding_->name) + "\" is refused"});
    }
  }
  void refuse(Error error) {
    binding_->slot->clear();
    binding_->refuse(std::move(error.message));
  }

  Binding* binding_;
  void* element_ = nullptr;
  Frame frame_{this};
};

Binding::Binding(std::string_view name, Kind kind, void* target) : name(name), kind(kind), target(target) {}
Binding::Binding(Binding&&) noexcept = default;
Binding& Binding::operator=(Binding&&) noexcept = default;
Binding::~Binding() = default;

void Binding::reset(std::string_view newName, Kind newKind, void* newTarget) {
  name = newName;
  kind = newKind;
  target = newTarget;
  recordFields.reset();
  slot.reset();
  elements.reset();
  chosen = false;
  exact = false;
  chosenKey.clear();
  null = false;
  refused = false;
  error.reset();
  value = std::monostate{};
  nested.reset();
}

void Binding::choose(std::string&& key, bool exactly) {
  chosen = true;
  exact = exactly;
  if (exactly) {
    chosenKey.clear();
  } else {
    chosenKey = std::move(key);
  }
  null = false;
  refused = false;
  error.reset();
  value = std::monostate{};
  nested.reset();
  if (slot) slot->clear();
}

void Binding::scalar(Scalar& v) {
  using Type = Scalar::Type;
  if (v.type == Type::null) {
    null = true;
    return;
  }
  switch (kind) {
    case Kind::integer:
      if (v.type == Type::integer) {
        value = v.integer;
      } else if (v.type == Type::unsignedInteger &&
                 v.unsignedInteger <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        value = static_cast<std::int64_t>(v.unsignedInteger);
      } else {
        refuse(wrongType(name));
      }
      return;
    case Kind::boolean:
      if (v.type != Type::boolean) return refuse(wrongType(name));
      value = v.boolean;
      return;
    case Kind::text:
      if (v.type != Type::string) return refuse(wrongType(name));
      // A copy of exactly its size: the parser's buffer, grown a character at
      // a time, would keep up to twice that for every text a decode keeps.
      value = std::string(*v.text);
      return;
    case Kind::bytes: {
      if (v.type != Type::string) return refuse(wrongType(name));
      auto bytes = base64Decode(*v.text);
      if (!bytes) return refuse("JSON: \"" + std::string(name) + "\" is not Base64");
      value = std::move(*bytes);
      return;
    }
    case Kind::record:
    case Kind::list:
      return refuse(wrongType(name));
  }
}

ObjectReader* Binding::startObject() {
  if (kind != Kind::record) {
    refuse(wrongType(name));
    return nullptr;
  }
  nested = std::make_unique<Frame>(nullptr);  // written only when the enclosing record is
  nested->start([&](Record& r) { recordFields->bind(r); });
  return nested.get();
}

ArrayReader* Binding::startArray() {
  if (kind != Kind::list) {
    refuse(wrongType(name));
    return nullptr;
  }
  if (elements) {
    elements->reset(*this);
  } else {
    elements = std::make_unique<ElementReader>(*this);
  }
  return elements.get();
}

std::optional<Error> Binding::write() {
  if (!refused) {
    switch (kind) {
      case Kind::integer:
        *static_cast<std::int64_t*>(target) = std::get<std::int64_t>(value);
        break;
      case Kind::boolean:
        *static_cast<bool*>(target) = std::get<bool>(value);
        break;
      case Kind::text:
        *static_cast<std::string*>(target) = std::get<std::string>(std::move(value));
        break;
      case Kind::bytes:
        *static_cast<Bytes*>(target) = std::get<Bytes>(std::move(value));
        break;
      case Kind::record:
        if (auto e = nested ? nested->commit() : std::nullopt) note(std::move(*e));
        break;
      case Kind::list:
        slot->commit();
        break;
    }
  }
  return error;
}

namespace {

// The document's value as one record.
class RootRecord final : public ValueReader, public FrameOwner {
 public:
  explicit RootRecord(RecordFields& fields) : fields_(fields) {}

  void scalar(Scalar& value) override {
    if (value.type != Scalar::Type::null) error_ = Error{objectExpected};
  }
  ObjectReader* startObject() override {
    frame_.start([&](Record& r) { fields_.bind(r); });
    return &frame_;
  }
  ArrayReader* startArray() override {
    error_ = Error{objectExpected};
    return nullptr;
  }
  void ended(Frame& frame) override { error_ = frame.commit(); }

  const std::optional<Error>& error() const { return error_; }

 private:
  RecordFields& fields_;
  Frame frame_{this};
  std::optional<Error> error_;
};

// The document's value as an object of records.
class RootMembers final : public ValueReader, public ObjectReader, public FrameOwner {
 public:
  explicit RootMembers(MemberSink& sink) : sink_(sink) {}

  // The document.
  void scalar(Scalar&) override { error_ = Error{objectExpected}; }
  ObjectReader* startObject() override { return this; }
  ArrayReader* startArray() override {
    error_ = Error{objectExpected};
    return nullptr;
  }

  // Its members.
  ValueReader* member(std::string& key) override {
    key_ = std::string(key);  // exactly its size, as the texts of the records
    return &value_;
  }
  void end() override {}
  void ended(Frame& frame) override {
    auto e = frame.commit();
    sink_.take(std::move(key_), element_, e ? Result<void>(fail(std::move(*e))) : Result<void>());
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  // One member's value.
  class Value final : public ValueReader {
   public:
    explicit Value(RootMembers& members) : members_(members) {}
    void scalar(Scalar&) override { members_.notRecord(); }
    ObjectReader* startObject() override { return members_.startRecord(); }
    ArrayReader* startArray() override {
      members_.notRecord();
      return nullptr;
    }

   private:
    RootMembers& members_;
  };

  void notRecord() { sink_.take(std::move(key_), nullptr, {}); }
  ObjectReader* startRecord() {
    element_ = sink_.add();
    frame_.start([&](Record& r) { sink_.bind(r, element_); });
    return &frame_;
  }

  MemberSink& sink_;
  Value value_{*this};
  Frame frame_{this};
  std::string key_;
  void* element_ = nullptr;
  std::optional<Error> error_;
};

// The parser's events, sent to the reader of each value; what no reader
// wants is skipped, counting only how deep it goes.
class Dispatch {
 public:
  explicit Dispatch(ValueReader& root) : root_(&root) {}

  bool null() { return scalar({.type = Scalar::Type::null}); }
  bool boolean(bool v) { return scalar({.type = Scalar::Type::boolean, .boolean = v}); }
  bool integer(std::int64_t v) { return scalar({.type = Scalar::Type::integer, .integer = v}); }
  bool unsignedInteger(std::uint64_t v) {
    return scalar({.type = Scalar::Type::unsignedInteger, .unsignedInteger = v});
  }
  bool floating(double) { return scalar({.type = Scalar::Type::floating}); }
  bool string(std::string& v) { return scalar({.type = Scalar::Type::string, .text = &v}); }

  bool startObject() {
    if (!roomForOneMore()) return false;
    ValueReader* reader = next();
    open_.push_back({.object = reader != nullptr ? reader->startObject() : nullptr});
    return true;
  }
  bool key(std::string& k) {
    ObjectReader* object = open_.back().object;
    member_ = object != nullptr ? object->member(k) : nullptr;
    return true;
  }
  bool endObject() {
    ObjectReader* object = open_.back().object;
    open_.pop_back();
    if (object != nullptr) object->end();
    return true;
  }
  bool startArray() {
    if (!roomForOneMore()) return false;
    ValueReader* reader = next();
    open_.push_back({.array = reader != nullptr ? reader->startArray() : nullptr});
    return true;
  }
  bool endArray() {
    open_.pop_back();
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  // An open container and the reader of its contents; neither when skipped.
  struct Open {
    ObjectReader* object = nullptr;
    ArrayReader* array = nullptr;
  };

  ValueReader* next() {
    if (open_.empty()) return std::exchange(root_, nullptr);
    const Open& top = open_.back();
    if (top.array != nullptr) return top.array->element();
    return std::exchange(member_, nullptr);
  }
  bool scalar(Scalar value) {
    if (ValueReader* reader = next()) reader->scalar(value);
    return true;
  }
  bool roomForOneMore() {
    if (open_.size() < jsonDepthLimit) return true;
    error_ = "JSON nested deeper than " + std::to_string(jsonDepthLimit) + " levels";
    return false;
  }

  ValueReader* root_;
  ValueReader* member_ = nullptr;
  std::vector<Open> open_;
  std::string error_;
};

// Parses the input into root; the document's own errors come before root's.
template <class Root>
Result<void> run(Input input, Rest rest, Root& root) {
  ByteWindow in(input);
  Dispatch dispatch(root);
  using Parser = JsonParser<Dispatch>;
  Parser::Outcome outcome = Parser::Outcome::stopped;
  std::size_t position = 0;
  std::optional<Error> thrown;
  try {
    Parser parser(in, dispatch);
    outcome = parser.parse(rest);
    position = parser.errorPosition();
  } catch (const std::exception& e) {  // running out of memory
    thrown = Error{std::string("JSON: ") + e.what()};
  }
  // The source's reason first: a syntax error at a cut-off end is only its symptom.
  if (in.failure()) return fail(*in.failure());
  if (thrown) return fail(std::move(*thrown));
  if (outcome == Parser::Outcome::syntax) return fail("JSON syntax error at byte " + std::to_string(position));
  if (outcome == Parser::Outcome::stopped) return fail(dispatch.error());
  if (root.error()) return fail(*root.error());
  return {};
}

}  // namespace

ByteWindow::ByteWindow(Input input) : source_(input.source), limit_(input.limit) {
  if (source_ == nullptr) {
    start_ = next = reinterpret_cast<const std::uint8_t*>(input.text.data());
    end = next + input.text.size();
    ended_ = true;
  } else {
    buffer_.resize(64 * 1024);
    start_ = next = end = buffer_.data();
  }
}

bool ByteWindow::refill() {
  if (ended_) return false;
  const std::size_t consumed = offset();
  const bool atLimit = consumed >= limit_;
  const std::size_t room = atLimit ? 1 : std::min(buffer_.size(), limit_ - consumed);
  auto got = source_->read(source_->source, std::span(buffer_.data(), room));
  if (!got) return stop(got.error());
  if (*got == 0) return stop(std::nullopt);
  if (atLimit) return stop(Error{"JSON value longer than " + std::to_string(limit_) + " bytes"});
  before_ = consumed;
  start_ = next = buffer_.data();
  end = next + std::min(*got, room);
  return true;
}

bool ByteWindow::stop(std::optional<Error> why) {
  ended_ = true;
  failure_ = std::move(why);
  return false;
}

Result<void> decodeRecord(Input input, Rest rest, RecordFields& fields) {
  RootRecord root(fields);
  return run(input, rest, root);
}

Result<void> decodeMembers(Input input, Rest rest, MemberSink& sink) {
  RootMembers root(sink);
  return run(input, rest, root);
}

}  // namespace detail

Record& Record::field(std::string_view name, std::int64_t& out) {
  frame_.add(name, detail::Binding::Kind::integer, &out);
  return *this;
}

Record& Record::field(std::string_view name, bool& out) {
  frame_.add(name, detail::Binding::Kind::boolean, &out);
  return *this;
}

Record& Record::field(std::string_view name, std::string& out) {
  frame_.add(name, detail::Binding::Kind::text, &out);
  return *this;
}

Record& Record::field(std::string_view name, Bytes& out) {
  frame_.add(name, detail::Binding::Kind::bytes, &out);
  return *this;
}

Record& Record::bindRecord(std::string_view name, std::unique_ptr<detail::RecordFields> fields) {
  frame_.add(name, detail::Binding::Kind::record, nullptr).recordFields = std::move(fields);
  return *this;
}

Record& Record::bindList(std::string_view name, std::unique_ptr<detail::ListSlot> slot) {
  frame_.add(name, detail::Binding::Kind::list, nullptr).slot = std::move(slot);
  return *this;
}

}  // namespace halvek::base
