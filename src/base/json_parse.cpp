#include "base/json_parse.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvek::base {
namespace detail {
namespace {

// Builds the document from parser events. Duplicate keys keep the last value.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Value& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Value::number_integer_t v) { return put(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(Value::binary_t&) { return false; }  // JSON text carries none
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const Value::exception&) {
    error_ = "JSON syntax error at byte " + std::to_string(position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  Value* place(Value&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<Value::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Value::array_t&>().back();
    }
    Value& slot = parent.get_ref<Value::object_t&>()[std::move(key_)];
    slot = std::move(v);
    return &slot;
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> open_;  // containers not yet closed; pointers stay valid while they fill
  std::string key_;
  std::string error_;
};

// The bytes of a source as the parser's input, at most `limit` of them. At the
// limit one more read tells a source that ends there from one that goes on.
class BoundedFeed {
 public:
  BoundedFeed(SourceRef source, std::size_t limit) : source_(source), limit_(limit), buffer_(64 * 1024) {}

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    explicit Iterator(BoundedFeed* feed) : feed_(feed) {}
    reference operator*() const { return feed_->current(); }
    Iterator& operator++() {
      feed_->advance();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      feed_->advance();
      return before;
    }
    // Only ever compared with the end: a live iterator equals it once the input is over.
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.over() && b.over(); }

   private:
    bool over() const { return feed_ == nullptr || !feed_->available(); }

    BoundedFeed* feed_ = nullptr;
  };

  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

  // Why the input ended before the source did, if it did.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  const char& current() { return reinterpret_cast<const char&>(buffer_[position_]); }
  void advance() { ++position_; }
  bool available() {
    if (position_ < filled_) return true;
    if (ended_) return false;
    const bool atLimit = consumed_ >= limit_;
    std::size_t room = atLimit ? 1 : std::min(buffer_.size(), limit_ - consumed_);
    auto got = source_.read(source_.source, std::span(buffer_.data(), room));
    if (!got) return stop(got.error());
    if (*got == 0) return stop(std::nullopt);
    if (atLimit) return stop(Error{"JSON value longer than " + std::to_string(limit_) + " bytes"});
    position_ = 0;
    filled_ = std::min(*got, room);
    consumed_ += filled_;
    return true;
  }
  bool stop(std::optional<Error> why) {
    ended_ = true;
    failure_ = std::move(why);
    return false;
  }

  SourceRef source_;
  std::size_t limit_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  std::optional<Error> failure_;
};

template <class Iterator>
Result<Value> parseRange(Iterator first, Iterator last, Rest rest) {
  try {
    Value root;
    DocumentBuilder builder(root);
    if (!Value::sax_parse(std::move(first), std::move(last), &builder, Value::input_format_t::json,
                          rest == Rest::whiteSpaceOnly)) {
      return fail(builder.error());
    }
    return root;
  } catch (const std::exception& e) {  // running out of memory on a huge document
    return fail(std::string("JSON: ") + e.what());
  }
}

}  // namespace

Result<Value> parseSource(SourceRef source, std::size_t limit, Rest rest) {
  BoundedFeed feed(source, limit);
  auto value = parseRange(feed.begin(), feed.end(), rest);
  // The feed's reason first: a syntax error at a cut-off end is only its symptom.
  if (feed.failure()) return fail(*feed.failure());
  return value;
}

}  // namespace detail

Result<Value> parse(std::string_view text, Rest rest) { return detail::parseRange(text.begin(), text.end(), rest); }

Result<Value> parse(std::span<const std::uint8_t> bytes, Rest rest) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), rest);
}

}  // namespace halvek::base
