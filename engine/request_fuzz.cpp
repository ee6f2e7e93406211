// Feeds arbitrary bytes to the API request decoder. A decoded request must
// encode to a text that decodes to an equal request, compared field by field
// (so a field the encoder drops is caught even though both texts lack it), and
// that text must be the encoding's fixed point.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "engine/records.h"

namespace {

template <class T>
bool sameValue(const T& a, const T& b) {
  using namespace tarvolin::fields;
  if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                std::is_same_v<T, boost::json::value>) {
    return a == b;
  } else if constexpr (isOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
  } else if constexpr (isVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameValue(a[i], b[i])) return false;
    return true;
  } else {
    bool same = true;
    T::visitFields([&](const char*, auto member, policy) { same = same && sameValue(a.*member, b.*member); });
    return same;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  tarvolin::request req;
  if (!tarvolin::decodeRequest(body, req)) return 0;
  const std::string once = tarvolin::fields::encodeText(req);
  tarvolin::request again;
  if (!tarvolin::decodeRequest(once, again)) std::abort();
  if (!sameValue(req, again)) std::abort();
  if (tarvolin::fields::encodeText(again) != once) std::abort();
  return 0;
}
