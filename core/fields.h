#pragma once
// Records declared once as a field table drive one strict JSON decoder and one
// encoder. A record lists its fields with a macro:
//
//   #define PROBLEM_FIELDS(X) X(std::string, stage, omitEmpty) X(bool, warning, omitEmpty)
//   struct problem { TARVOLIN_FIELDS(problem, PROBLEM_FIELDS) };
//
// Decoding: keys match field names without regard to ASCII letter case, a key
// that names no field refuses the whole value at any depth, values must have the
// field's exact type (an integer field refuses 1.0), null leaves the zero value,
// a repeated key keeps the last value.
// Encoding: fields in declared order; `omitEmpty` fields are left out when empty
// (empty text, false, zero, empty list, absent optional), an optional that is
// present is written even when it holds an empty list or zero; `always` fields are
// always written, an absent optional as null.
//
// A closed set of words is an enum with its words beside it, found by
// argument-dependent lookup:
//
//   enum class side : std::uint8_t { none, local, remote };
//   constexpr auto wordsOf(side) {
//     return std::array{fields::word<side>{side::none, ""}, {side::local, "local"}, {side::remote,
//     "remote"}};
//   }
//
// The zero value is what an absent or null field holds (so `omitEmpty` leaves
// it out); give it the word "" when an empty text is a value of its own. A word
// outside the table is refused ("expected one of ...") unless an entry is the
// catch-all, which then takes every other word and is written as its own: for
// a request whose unknown word gets its action's own problem, not the decoder's.

#include <boost/json.hpp>
#include <concepts>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvolin::fields {

enum policy { omitEmpty, always };

// One word of a closed set (see above).
template <class E>
struct word {
  E value;
  std::string_view text;
  bool catchAll = false;
};

template <class T>
concept wordSet = std::is_enum_v<T> && requires(T e) {
  { wordsOf(e)[0] } -> std::convertible_to<const word<T>&>;
};

// The word of `v`; "" for a value the table does not hold.
template <wordSet E>
constexpr std::string_view wordOf(E v) {
  for (const auto& w : wordsOf(E{}))
    if (w.value == v) return w.text;
  return {};
}

// The value `text` names (exactly, letter case included), the catch-all's for
// any other word, or none.
template <wordSet E>
constexpr std::optional<E> fromWord(std::string_view text) {
  std::optional<E> other;
  for (const auto& w : wordsOf(E{})) {
    if (w.text == text) return w.value;
    if (w.catchAll) other = w.value;
  }
  return other;
}

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {};

inline bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What went wrong in a decode, with the path of the offending key ("profile.port").
using decodeResult = std::expected<void, std::string>;

template <class T>
decodeResult decode(const boost::json::value& v, T& out);

template <class T>
decodeResult decodeRecord(const boost::json::value& v, T& out) {
  if (v.is_null()) {
    out = T{};
    return {};
  }
  if (!v.is_object()) return std::unexpected(std::string("expected an object"));
  T fresh{};
  for (const auto& kv : v.get_object()) {
    std::string_view key = kv.key();
    bool found = false;
    decodeResult r;
    T::visitFields([&](const char* name, auto member, policy) {
      if (found || !sameKey(key, name)) return;
      found = true;
      r = decode(kv.value(), fresh.*member);
      if (!r)
        r = std::unexpected(std::string(name) + (r.error().empty() || r.error()[0] == '.' ? "" : ": ") +
                            r.error());
    });
    if (!found) return std::unexpected("unknown key " + std::string(key));
    if (!r) return r;
  }
  out = std::move(fresh);
  return {};
}

template <class T>
decodeResult decode(const boost::json::value& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_null()) return out.clear(), decodeResult{};
    if (!v.is_string()) return std::unexpected(std::string("expected text"));
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return out = false, decodeResult{};
    if (!v.is_bool()) return std::unexpected(std::string("expected true or false"));
    out = v.get_bool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_null()) return out = 0, decodeResult{};
    if (v.is_int64()) {
      std::int64_t x = v.get_int64();
      if constexpr (std::is_signed_v<T>) {
        if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            x > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(std::string("integer out of range"));
      } else {
        if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max())
          return std::unexpected(std::string("integer out of range"));
      }
      out = static_cast<T>(x);
      return {};
    }
    if (v.is_uint64()) {
      std::uint64_t x = v.get_uint64();
      if (x > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(std::string("integer out of range"));
      out = static_cast<T>(x);
      return {};
    }
    return std::unexpected(std::string("expected an integer"));
  } else if constexpr (isOptional<T>::value) {
    if (v.is_null()) return out.reset(), decodeResult{};
    typename T::value_type inner{};
    auto r = decode(v, inner);
    if (!r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (isVector<T>::value) {
    if (v.is_null()) return out.clear(), decodeResult{};
    if (!v.is_array()) return std::unexpected(std::string("expected a list"));
    T items;
    items.reserve(v.get_array().size());
    std::size_t i = 0;
    for (const auto& item : v.get_array()) {
      auto& slot = items.emplace_back();
      auto r = decode(item, slot);
      if (!r) return std::unexpected("[" + std::to_string(i) + "]: " + r.error());
      ++i;
    }
    out = std::move(items);
    return {};
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    out = v;
    return {};
  } else if constexpr (wordSet<T>) {
    if (v.is_null()) return out = T{}, decodeResult{};
    if (!v.is_string()) return std::unexpected(std::string("expected text"));
    const auto& text = v.get_string();
    if (auto known = fromWord<T>(std::string_view(text.data(), text.size())))
      return out = *known, decodeResult{};
    std::string expected = "expected one of";
    const char* sep = " ";
    for (const auto& w : wordsOf(T{})) {
      expected.append(sep).append("\"").append(w.text).append("\"");
      sep = ", ";
    }
    return std::unexpected(expected);
  } else {
    return decodeRecord(v, out);
  }
}

template <class T>
bool isEmpty(const T& v);

template <class T>
boost::json::value encode(const T& v);

template <class T>
boost::json::object encodeRecord(const T& rec) {
  boost::json::object obj;
  T::visitFields([&](const char* name, auto member, policy p) {
    const auto& field = rec.*member;
    if (p == omitEmpty && isEmpty(field)) return;
    obj.emplace(name, encode(field));
  });
  return obj;
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (isOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (isVector<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v.is_null();
  } else if constexpr (wordSet<T>) {
    return v == T{};
  } else {
    return encodeRecord(v).empty();
  }
}

template <class T>
boost::json::value encode(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::value(boost::json::string_view(v.data(), v.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    return boost::json::value(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return boost::json::value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return boost::json::value(static_cast<std::uint64_t>(v));
  } else if constexpr (isOptional<T>::value) {
    if (!v) return boost::json::value(nullptr);
    return encode(*v);
  } else if constexpr (isVector<T>::value) {
    boost::json::array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(encode(item));
    return a;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v;
  } else if constexpr (wordSet<T>) {
    const std::string_view text = wordOf(v);
    return boost::json::value(boost::json::string_view(text.data(), text.size()));
  } else {
    return encodeRecord(v);
  }
}

template <class T>
void dropUnknownKeys(boost::json::value& v);

// Removes from `v`, at every depth, the object keys that name no field of
// record `T`: for stores that must still read a file a newer or older
// version wrote, where the request decoder refuses such keys.
template <class T>
void dropUnknownKeys(boost::json::value& v) {
  if constexpr (isOptional<T>::value) {
    dropUnknownKeys<typename T::value_type>(v);
  } else if constexpr (isVector<T>::value) {
    if (!v.is_array()) return;
    for (auto& item : v.get_array()) dropUnknownKeys<typename T::value_type>(item);
  } else if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                       !std::is_same_v<T, boost::json::value>) {
    if (!v.is_object()) return;
    auto& o = v.get_object();
    for (auto it = o.begin(); it != o.end();) {
      bool known = false;
      T::visitFields([&](const char* name, auto member, policy) {
        if (known || !sameKey(it->key(), name)) return;
        known = true;
        using field = std::remove_cvref_t<decltype(std::declval<T&>().*member)>;
        dropUnknownKeys<field>(it->value());
      });
      // Erasing moves the last entry into this place, which is looked at next.
      it = known ? std::next(it) : o.erase(it);
    }
  }
}

// Parses `text` as exactly one JSON value (white space may follow, nothing else)
// and decodes it strictly into `out`. Gives a short reason on failure.
template <class T>
decodeResult decodeText(std::string_view text, T& out) {
  boost::json::stream_parser p;
  boost::system::error_code ec;
  p.write(text.data(), text.size(), ec);
  if (!ec) p.finish(ec);
  if (ec) return std::unexpected("malformed JSON: " + ec.message());
  return decode(p.release(), out);
}

template <class T>
std::string encodeText(const T& v) {
  return boost::json::serialize(encode(v));
}

}  // namespace tarvolin::fields

#define TARVOLIN_FIELD_DECLARE(type, name, pol) type name{};
#define TARVOLIN_FIELD_VISIT(type, name, pol) v(#name, &Self::name, ::tarvolin::fields::pol);

// Declares the members of a record and its field visitor, in table order.
#define TARVOLIN_FIELDS(Type, TABLE) \
  TABLE(TARVOLIN_FIELD_DECLARE)      \
  template <class V>                 \
  static void visitFields(V&& v) {   \
    using Self = Type;               \
    TABLE(TARVOLIN_FIELD_VISIT)      \
  }
