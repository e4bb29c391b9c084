#pragma once
// Records: plain structs read from and written to JSON through a short field table.
//
//   struct Item {
//     std::string request_id;
//     std::optional<std::string> profile_id;
//     json::Value payload;
//     static const json::RecordInfo& json_record();
//   };
//   const json::RecordInfo& Item::json_record() {
//     static const json::RecordInfo info = json::record<Item>("Item", {
//         json::field<&Item::request_id, json::required>("request_id"),
//         json::field<&Item::profile_id, json::omit_if_absent>("profile_id"),
//         json::field<&Item::payload>("payload"),
//     });
//     return info;
//   }
//
// Member types and their expected texts: std::string ("a string"), bool ("a boolean"),
// std::uint32_t ("u32"), std::uint64_t ("u64"), json::Value (anything),
// std::optional<E> (null or E), std::vector<E> ("a sequence") and any record
// ("struct Name"). A key that is not required takes, when missing, the member's value
// in a default-constructed record. Keys must have static storage (string literals).
//
// Reading a record accepts its object form (keys matched byte for byte, unknown keys
// skipped with their value still checked, a repeated key is "duplicate field `k`",
// the first missing required key in field order is "missing field `k`") and its array
// form (the fields in order; "invalid length i, expected struct Name with N elements"
// for the first required field without an element). Writing is compact, in field
// order, leaving out the keys whose flag says so.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vt::json {

// Field flags (template arguments of field<>).
inline constexpr unsigned required = 1;       // a missing key is an error
inline constexpr unsigned omit_if_absent = 2; // an empty std::optional is not written
inline constexpr unsigned omit_if_empty = 4;  // an empty text is not written

class RecordInfo;

namespace detail {

class TextReader; // the streaming reader behind from_text

struct FieldInfo {
  std::string_view key;
  unsigned flags = 0;
  Status (*read_text)(TextReader &, void *record) = nullptr;
  Status (*read_value)(const Value &, void *record) = nullptr;
  void (*write)(std::string &, const void *record) = nullptr;
  bool (*omitted)(const void *record) = nullptr; // nullptr: always written
};

// The record-independent work, shared by every record.
Status read_record(TextReader &r, const RecordInfo &info, void *record);
Status read_record(const Value &v, const RecordInfo &info, void *record);
void write_record(std::string &out, const RecordInfo &info, const void *record);
Status read_list(TextReader &r, void *list, Status (*element)(TextReader &, void *list));
Status read_list(const Value &v, void *list, Status (*element)(const Value &, void *list));
Result<bool> read_null(TextReader &r); // true when a null was read
Status read_whole(std::string_view text, void *out, Status (*read)(TextReader &, void *));

template <class T> struct Codec; // how one member type is read and written

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class M> struct member_of;
template <class C, class M> struct member_of<M C::*> {
  using Class = C;
  using Type = M;
};

} // namespace detail

// A record type: a struct with `static const RecordInfo& json_record();`.
template <class T>
concept JsonRecord = requires {
  { T::json_record() } -> std::same_as<const RecordInfo &>;
};

// One field of the table of record T.
template <class T> struct Field { detail::FieldInfo info; };

// The field table of one record, with its expected texts.
class RecordInfo {
public:
  RecordInfo(std::string_view name, std::vector<detail::FieldInfo> fields);
  const std::string &type_text() const { return type_text_; }     // "struct Name"
  const std::string &length_text() const { return length_text_; } // "struct Name with N elements"
  const std::vector<detail::FieldInfo> &fields() const { return fields_; }

private:
  std::vector<detail::FieldInfo> fields_;
  std::string type_text_;
  std::string length_text_;
};

// The field table of record T named `name`, fields in declaration order.
template <class T>
RecordInfo record(std::string_view name, std::initializer_list<Field<T>> fields) {
  std::vector<detail::FieldInfo> infos;
  infos.reserve(fields.size());
  for (const auto &f : fields)
    infos.push_back(f.info);
  return RecordInfo(name, std::move(infos));
}

// A field bound to a member: field<&T::member, flags>("key").
template <auto Member, unsigned Flags = 0>
Field<typename detail::member_of<decltype(Member)>::Class> field(std::string_view key) {
  using C = typename detail::member_of<decltype(Member)>::Class;
  using M = typename detail::member_of<decltype(Member)>::Type;
  static_assert(!(Flags & omit_if_absent) || detail::is_optional<M>::value,
                "omit_if_absent needs a std::optional member");
  static_assert(!(Flags & omit_if_empty) || std::is_same_v<M, std::string>,
                "omit_if_empty needs a text member");
  Field<C> f;
  f.info.key = key;
  f.info.flags = Flags;
  f.info.read_text = [](detail::TextReader &r, void *p) {
    return detail::Codec<M>::read(r, static_cast<C *>(p)->*Member);
  };
  f.info.read_value = [](const Value &v, void *p) {
    return detail::Codec<M>::read(v, static_cast<C *>(p)->*Member);
  };
  f.info.write = [](std::string &out, const void *p) {
    detail::Codec<M>::write(out, static_cast<const C *>(p)->*Member);
  };
  if constexpr ((Flags & omit_if_absent) != 0) {
    f.info.omitted = [](const void *p) {
      return !(static_cast<const C *>(p)->*Member).has_value();
    };
  } else if constexpr ((Flags & omit_if_empty) != 0) {
    f.info.omitted = [](const void *p) { return (static_cast<const C *>(p)->*Member).empty(); };
  }
  return f;
}

// Reads a whole text as T (a record, or any member type above); only whitespace may
// follow. Errors carry " at line L column C".
template <class T> Result<T> from_text(std::string_view text);

// Reads an already parsed value as T; the same error texts without a position.
// Object members are examined in their key order; an array form with more elements
// than fields is "invalid length n, expected fewer elements in array". These serve
// the command arguments too: from_value<std::string>, <std::optional<std::string>>,
// <bool>, <std::optional<bool>>, <std::uint32_t>, <std::optional<std::uint32_t>>,
// <json::Array>.
template <class T> Result<T> from_value(const Value &v);

// Writes T compactly.
template <class T> void append_text(std::string &out, const T &value);
template <class T> std::string to_text(const T &value);

namespace detail {

template <> struct Codec<std::string> {
  static Status read(TextReader &r, std::string &out);
  static Status read(const Value &v, std::string &out);
  static void write(std::string &out, const std::string &s) { write_string(out, s); }
};

template <> struct Codec<bool> {
  static Status read(TextReader &r, bool &out);
  static Status read(const Value &v, bool &out);
  static void write(std::string &out, bool b) { out += b ? "true" : "false"; }
};

template <> struct Codec<std::uint32_t> {
  static Status read(TextReader &r, std::uint32_t &out);
  static Status read(const Value &v, std::uint32_t &out);
  static void write(std::string &out, std::uint32_t n) { write_u64(out, n); }
};

template <> struct Codec<std::uint64_t> {
  static Status read(TextReader &r, std::uint64_t &out);
  static Status read(const Value &v, std::uint64_t &out);
  static void write(std::string &out, std::uint64_t n) { write_u64(out, n); }
};

template <> struct Codec<Value> {
  static Status read(TextReader &r, Value &out);
  static Status read(const Value &v, Value &out);
  static void write(std::string &out, const Value &v) { write_value(out, v); }
};

template <class E> struct Codec<std::optional<E>> {
  static Status read(TextReader &r, std::optional<E> &out) {
    auto null = read_null(r);
    if (!null)
      return err(std::move(null).error());
    if (*null) {
      out.reset();
      return {};
    }
    return Codec<E>::read(r, out.emplace());
  }
  static Status read(const Value &v, std::optional<E> &out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return Codec<E>::read(v, out.emplace());
  }
  static void write(std::string &out, const std::optional<E> &o) {
    if (o) {
      Codec<E>::write(out, *o);
    } else {
      out += "null";
    }
  }
};

template <class E> struct Codec<std::vector<E>> {
  static Status read(TextReader &r, std::vector<E> &out) {
    out.clear();
    return read_list(r, &out, [](TextReader &rr, void *list) {
      auto &l = *static_cast<std::vector<E> *>(list);
      return Codec<E>::read(rr, l.emplace_back());
    });
  }
  static Status read(const Value &v, std::vector<E> &out) {
    out.clear();
    return read_list(v, &out, [](const Value &vv, void *list) {
      auto &l = *static_cast<std::vector<E> *>(list);
      return Codec<E>::read(vv, l.emplace_back());
    });
  }
  static void write(std::string &out, const std::vector<E> &l) {
    write_joined(
        out, '[', l, [&](const E &e) { Codec<E>::write(out, e); }, ']');
  }
};

template <JsonRecord R> struct Codec<R> {
  static Status read(TextReader &r, R &out) { return read_record(r, R::json_record(), &out); }
  static Status read(const Value &v, R &out) { return read_record(v, R::json_record(), &out); }
  static void write(std::string &out, const R &rec) { write_record(out, R::json_record(), &rec); }
};

} // namespace detail

template <class T> Result<T> from_text(std::string_view text) {
  Result<T> out{T{}};
  Status s = detail::read_whole(text, &out.value(), [](detail::TextReader &r, void *p) {
    return detail::Codec<T>::read(r, *static_cast<T *>(p));
  });
  if (!s)
    return err(std::move(s).error());
  return out;
}

template <class T> Result<T> from_value(const Value &v) {
  Result<T> out{T{}};
  Status s = detail::Codec<T>::read(v, out.value());
  if (!s)
    return err(std::move(s).error());
  return out;
}

template <class T> void append_text(std::string &out, const T &value) {
  detail::Codec<T>::write(out, value);
}

template <class T> std::string to_text(const T &value) {
  std::string out;
  detail::Codec<T>::write(out, value);
  return out;
}

} // namespace vt::json
