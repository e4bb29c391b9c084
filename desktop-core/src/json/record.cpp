/*
 * Does the record-independent work behind the field tables. RecordInfo keeps the fields with their
 * expected texts. read_record picks the object or array form from the first byte of the text or
 * the kind of a Value, then calls each field's function pointer, which casts the void pointer back
 * to the record and runs its member's codec. write_record walks the fields in order through their
 * write pointers. The codecs for strings, booleans, unsigned integers and raw values use the same
 * TextReader calls as the JSON reader.
 */
#include "json/record.hpp"

#include <limits>

#include "json/text_reader.hpp"

namespace vt::json {

// For name Item with 3 fields this builds "struct Item" and "struct Item with 3 elements"; with
// one field the text says "element".
RecordInfo::RecordInfo(std::string_view name, std::vector<detail::FieldInfo> fields)
    : fields_(std::move(fields)) {
  type_text_ = "struct ";
  type_text_ += name;
  length_text_ = type_text_ + " with " + std::to_string(fields_.size()) +
                 (fields_.size() == 1 ? " element" : " elements");
}

namespace detail {
namespace {

// An unsigned integer of at most `max`, from an already read number (or any value).
Result<std::uint64_t> unsigned_from(const Value &v, std::uint64_t max, std::string_view expected) {
  // Only Unsigned can pass. A Signed value is an invalid value, and any other kind, doubles
  // included, is an invalid type: for u32, 1.0 is an invalid type and 4294967296 an invalid value.
  switch (v.kind()) {
  case Kind::Unsigned:
    if (v.as_unsigned() <= max)
      return v.as_unsigned();
    return err(invalid_value_text(v, expected));
  case Kind::Signed:
    return err(invalid_value_text(v, expected));
  default:
    return err(invalid_type_text(v, expected));
  }
}

Result<std::uint64_t> read_unsigned(TextReader &r, std::uint64_t max, std::string_view expected) {
  int c = r.peek_ws();
  if (c == TextReader::kEof)
    return err(r.peek_error("EOF while parsing a value"));
  // Anything that cannot start a number goes to invalid_type, which describes the value found.
  if (c != '-' && (c < '0' || c > '9'))
    return err(r.invalid_type(expected));
  Value n;
  if (c == '-')
    r.eat();
  if (auto s = r.parse_number(c == '-', n); !s)
    return err(std::move(s).error());
  auto u = unsigned_from(n, max, expected);
  // The range error is positioned just after the number read.
  if (!u)
    return err(r.error(u.error()));
  return u;
}

std::string missing_field(std::string_view key) {
  std::string msg = "missing field `";
  msg += key;
  msg += '`';
  return msg;
}

std::string duplicate_field(std::string_view key) {
  std::string msg = "duplicate field `";
  msg += key;
  msg += '`';
  return msg;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Linear search by exact byte comparison; the first field with the key wins.
const FieldInfo *find_field(const RecordInfo &info, std::string_view key, std::size_t &index) {
  const auto &fields = info.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) {
      index = i;
      return &fields[i];
    }
  }
  return nullptr;
}

Status read_object_form(TextReader &r, const RecordInfo &info, void *record) {
  const auto &fields = info.fields();
  std::vector<bool> seen(fields.size(), false);
  bool first = true;
  std::string key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more)
      return err(std::move(more).error());
    if (!*more)
      break;
    std::size_t index = 0;
    const FieldInfo *f = find_field(info, key, index);
    // Only known keys are tracked, so a repeated unknown key is accepted. A duplicate is reported
    // before its colon is read.
    if (f != nullptr && seen[index])
      return err(r.error(duplicate_field(f->key)));
    if (auto s = r.object_colon(); !s)
      return s;
    if (f == nullptr) {
      // Unknown keys are skipped, but their value must still be valid JSON.
      Value ignored;
      if (auto s = r.parse_value(ignored); !s)
        return s;
      continue;
    }
    seen[index] = true;
    if (auto s = f->read_text(r, record); !s)
      return s;
  }
  if (auto s = r.end_map(); !s)
    return s;
  // This runs after the whole object is read, so any error inside it is reported first, and in
  // field order, so the first missing required field is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && (fields[i].flags & required))
      return err(r.error(missing_field(fields[i].key)));
  }
  return {};
}

Status read_array_form(TextReader &r, const RecordInfo &info, void *record) {
  const auto &fields = info.fields();
  bool first = true;
  bool ended = false;
  // Once the list ends, later optional fields keep their defaults and the first required one
  // fails. With three fields, two required, ["a"] gives "invalid length 1, expected struct Name
  // with 3 elements".
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!ended) {
      auto more = r.next_element(first);
      if (!more)
        return err(std::move(more).error());
      ended = !*more;
    }
    if (!ended) {
      if (auto s = fields[i].read_text(r, record); !s)
        return s;
    } else if (fields[i].flags & required) {
      r.eat(); // the closing bracket, so that the position follows it
      return err(r.error(invalid_length(i, info.length_text())));
    }
  }
  // Elements beyond the fields are left to end_seq, which reports them.
  return r.end_seq();
}

} // namespace

Status read_record(TextReader &r, const RecordInfo &info, void *record) {
  int c = r.peek_ws();
  if (c == TextReader::kEof)
    return err(r.peek_error("EOF while parsing a value"));
  if (c != '{' && c != '[')
    return err(r.invalid_type(info.type_text()));
  // enter runs before the bracket is eaten, and leave only after the whole form has been read.
  if (auto s = r.enter(); !s)
    return s;
  r.eat();
  Status s = c == '{' ? read_object_form(r, info, record) : read_array_form(r, info, record);
  if (!s)
    return s;
  r.leave();
  return {};
}

Status read_record(const Value &v, const RecordInfo &info, void *record) {
  const auto &fields = info.fields();
  // Keys arrive in the Value's own order with no duplicate check, and unknown keys are skipped
  // without looking at their values.
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto &[key, member] : v.as_object()) {
      std::size_t index = 0;
      const FieldInfo *f = find_field(info, key, index);
      if (f == nullptr)
        continue;
      seen[index] = true;
      if (auto s = f->read_value(member, record); !s)
        return s;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && (fields[i].flags & required))
        return err(missing_field(fields[i].key));
    }
    return {};
  }
  if (v.is_array()) {
    const Array &a = v.as_array();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < a.size()) {
        if (auto s = fields[i].read_value(a[i], record); !s)
          return s;
      } else if (fields[i].flags & required) {
        return err(invalid_length(i, info.length_text()));
      }
    }
    // Unlike the text form, surplus elements are counted: four elements for three fields give
    // "invalid length 4, expected fewer elements in array".
    if (a.size() > fields.size())
      return err(invalid_length(a.size(), "fewer elements in array"));
    return {};
  }
  return err(invalid_type_text(v, info.type_text()));
}

void write_record(std::string &out, const RecordInfo &info, const void *record) {
  out += '{';
  bool first = true;
  for (const auto &f : info.fields()) {
    // A field without an omitted check is always written. The comma goes before each written field
    // but the first, so skipped fields leave no stray comma.
    if (f.omitted != nullptr && f.omitted(record))
      continue;
    if (!first)
      out += ',';
    first = false;
    write_string(out, f.key);
    out += ':';
    f.write(out, record);
  }
  out += '}';
}

// element reads one item and appends it to the list behind the void pointer.
Status read_list(TextReader &r, void *list, Status (*element)(TextReader &, void *list)) {
  int c = r.peek_ws();
  if (c == TextReader::kEof)
    return err(r.peek_error("EOF while parsing a value"));
  if (c != '[')
    return err(r.invalid_type("a sequence"));
  if (auto s = r.enter(); !s)
    return s;
  r.eat();
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more)
      return err(std::move(more).error());
    if (!*more)
      break;
    if (auto s = element(r, list); !s)
      return s;
  }
  r.leave();
  return r.end_seq();
}

Status read_list(const Value &v, void *list, Status (*element)(const Value &, void *list)) {
  if (!v.is_array())
    return err(invalid_type_text(v, "a sequence"));
  for (const auto &e : v.as_array()) {
    if (auto s = element(e, list); !s)
      return s;
  }
  return {};
}

Result<bool> read_null(TextReader &r) {
  // Nothing is consumed unless the next byte is 'n', so the caller can read a non-null value from
  // the same place.
  if (r.peek_ws() != 'n')
    return false;
  r.eat();
  if (auto s = r.parse_ident("ull"); !s)
    return err(std::move(s).error());
  return true;
}

Status read_whole(std::string_view text, void *out, Status (*read)(TextReader &, void *)) {
  TextReader r(text);
  if (auto s = read(r, out); !s)
    return s;
  return r.end();
}

Status Codec<std::string>::read(TextReader &r, std::string &out) {
  int c = r.peek_ws();
  if (c == TextReader::kEof)
    return err(r.peek_error("EOF while parsing a value"));
  if (c != '"')
    return err(r.invalid_type("a string"));
  r.eat();
  return r.parse_string(out);
}

Status Codec<std::string>::read(const Value &v, std::string &out) {
  if (!v.is_string())
    return err(invalid_type_text(v, "a string"));
  out = v.as_string();
  return {};
}

Status Codec<bool>::read(TextReader &r, bool &out) {
  int c = r.peek_ws();
  if (c == TextReader::kEof)
    return err(r.peek_error("EOF while parsing a value"));
  if (c != 't' && c != 'f')
    return err(r.invalid_type("a boolean"));
  r.eat();
  // out is set from the first letter before the rest of the word is checked.
  out = c == 't';
  return r.parse_ident(out ? "rue" : "alse");
}

Status Codec<bool>::read(const Value &v, bool &out) {
  if (!v.is_bool())
    return err(invalid_type_text(v, "a boolean"));
  out = v.as_bool();
  return {};
}

Status Codec<std::uint32_t>::read(TextReader &r, std::uint32_t &out) {
  auto u = read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!u)
    return err(std::move(u).error());
  // read_unsigned has already bounded the value to UINT32_MAX, so the cast keeps it whole.
  out = static_cast<std::uint32_t>(*u);
  return {};
}

Status Codec<std::uint32_t>::read(const Value &v, std::uint32_t &out) {
  auto u = unsigned_from(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!u)
    return err(std::move(u).error());
  out = static_cast<std::uint32_t>(*u);
  return {};
}

Status Codec<std::uint64_t>::read(TextReader &r, std::uint64_t &out) {
  auto u = read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!u)
    return err(std::move(u).error());
  out = *u;
  return {};
}

Status Codec<std::uint64_t>::read(const Value &v, std::uint64_t &out) {
  auto u = unsigned_from(v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!u)
    return err(std::move(u).error());
  out = *u;
  return {};
}

Status Codec<Value>::read(TextReader &r, Value &out) { return r.parse_value(out); }

Status Codec<Value>::read(const Value &v, Value &out) {
  // The value is copied, not read again.
  out = v;
  return {};
}

} // namespace detail
} // namespace vt::json
