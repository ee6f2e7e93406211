#pragma once
// Writes a field-table record straight into JSON text, by the same rules as
// `fields::encodeText` (declared order, `omitEmpty` fields left out when empty,
// absent `always` optionals as null) but without building a value tree first:
// a listing of 100,000 items is written in a fraction of the time.

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/fields.h"

namespace tarvolin::jsonWriter {

// Whether one of the eight bytes of `w` is a control character, a quote or a
// backslash. A byte's borrow can only mark bytes above a byte that matches,
// so the answer for the word as a whole is exact.
inline bool escapeInWord(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto below = [&](std::uint64_t x, unsigned n) { return (x - ones * n) & ~x & highs; };
  return (below(w, 0x20) | below(w ^ (ones * '"'), 1) | below(w ^ (ones * '\\'), 1)) != 0;
}

// Appends `s` as a JSON string, escaped as Boost.JSON's serializer escapes.
// Clean text is passed over eight bytes at a time: a preview's base64 image
// is a string of up to 14 MB without a byte to escape.
inline void appendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // Room for a long string and the record's closing text after it, so that
  // the next character does not copy the whole answer into a larger buffer.
  if (s.size() > 4096) out.reserve(out.size() + s.size() + 4096);
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (escapeInWord(w)) break;
      i += 8;
    }
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out += "u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <class T>
bool isBlank(const T& v);

template <class T>
bool emptyRecord(const T& rec) {
  bool none = true;
  T::visitFields([&](const char*, auto member, fields::policy p) {
    if (none && (p == fields::always || !isBlank(rec.*member))) none = false;
  });
  return none;
}

template <class T>
bool isBlank(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (fields::isOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (fields::isVector<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v.is_null();
  } else if constexpr (fields::wordSet<T>) {
    return v == T{};
  } else {
    return emptyRecord(v);
  }
}

template <class T>
void append(std::string& out, const T& v);

template <class T>
void appendRecord(std::string& out, const T& rec) {
  out.push_back('{');
  bool first = true;
  T::visitFields([&](const char* name, auto member, fields::policy p) {
    const auto& field = rec.*member;
    if (p == fields::omitEmpty && isBlank(field)) return;
    if (!first) out.push_back(',');
    first = false;
    // A field's name is an identifier: nothing in it to escape, and a listing
    // writes one for every field of every item.
    out.push_back('"');
    out.append(name);
    out += "\":";
    append(out, field);
  });
  out.push_back('}');
}

template <class T>
void append(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    appendString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
  } else if constexpr (fields::isOptional<T>::value) {
    if (!v) {
      out += "null";
    } else {
      append(out, *v);
    }
  } else if constexpr (fields::isVector<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out.push_back(',');
      append(out, v[i]);
    }
    out.push_back(']');
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    out += boost::json::serialize(v);
  } else if constexpr (fields::wordSet<T>) {
    appendString(out, fields::wordOf(v));
  } else {
    static_assert(!std::is_floating_point_v<T>, "records hold no fractions");
    appendRecord(out, v);
  }
}

// About the length of `v`'s text (exact but for escapes): reserved ahead, so
// that a text of many megabytes is not copied into each larger buffer and its
// pages are touched once.
template <class T>
std::size_t sizeHint(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.size() + 2;
  } else if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (std::is_integral_v<T>) {
    return 20;
  } else if constexpr (fields::isOptional<T>::value) {
    return v ? sizeHint(*v) : 4;
  } else if constexpr (fields::isVector<T>::value) {
    std::size_t n = 2 + v.size();
    for (const auto& item : v) n += sizeHint(item);
    return n;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return 64;
  } else if constexpr (fields::wordSet<T>) {
    return fields::wordOf(v).size() + 2;
  } else {
    std::size_t n = 2;
    T::visitFields([&](const char* name, auto member, fields::policy p) {
      const auto& field = v.*member;
      if (p == fields::omitEmpty && isBlank(field)) return;
      n += std::char_traits<char>::length(name) + 4 + sizeHint(field);
    });
    return n;
  }
}

// The JSON text of `v`. Any thread.
template <class T>
std::string text(const T& v) {
  std::string out;
  out.reserve(sizeHint(v) + 1);
  append(out, v);
  return out;
}

}  // namespace tarvolin::jsonWriter
