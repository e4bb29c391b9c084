#pragma once
// The streaming reader behind parse() and the record readers. Every error it makes
// already carries its " at line L column C" position.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::json::detail {

// "invalid type: <found>, expected <expected>" and "invalid value: ...".
std::string invalid_type_text(const Value &found, std::string_view expected);
std::string invalid_value_text(const Value &found, std::string_view expected);

class TextReader {
public:
  static constexpr int kEof = -1;

  explicit TextReader(std::string_view text) : s_(text) {}

  // The next byte after whitespace (not consumed), or kEof.
  int peek_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        return static_cast<unsigned char>(c);
      ++pos_;
    }
    return kEof;
  }
  void eat() { ++pos_; }

  // An error at the bytes consumed so far, or counting the byte looked at.
  std::string error(std::string_view msg) const { return error_at(pos_, msg); }
  std::string peek_error(std::string_view msg) const {
    return error_at(pos_ < s_.size() ? pos_ + 1 : s_.size(), msg);
  }
  std::string error_at(std::size_t index, std::string_view msg) const;

  // Any value, from its first byte (whitespace allowed before it).
  Status parse_value(Value &out);
  // A string whose opening quote has been consumed.
  Status parse_string(std::string &out);
  // A number from its first digit (or from after its consumed '-').
  Status parse_number(bool negative, Value &out);
  // The rest of a literal whose first letter has been consumed.
  Status parse_ident(std::string_view rest);
  // "invalid type: <found>, expected <expected>" for the value at hand, read as far as
  // needed to describe it.
  std::string invalid_type(std::string_view expected);

  // One level of arrays or objects deeper, or "recursion limit exceeded".
  Status enter();
  void leave() { ++remaining_depth_; }

  // Sequence and map steps. next_element/next_key return true when an element or a
  // key follows; `first` tracks the first element.
  Result<bool> next_element(bool &first);
  Status end_seq();
  Result<bool> next_key(bool &first, std::string &key);
  Status object_colon();
  Status end_map();
  // Only whitespace may remain.
  Status end();

private:
  Status parse_escape(std::string &out);
  Status decode_hex(unsigned &out);

  std::string_view s_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  std::vector<Value> stack_; // elements of the arrays being read
};

} // namespace vt::json::detail
