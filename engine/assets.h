#pragma once
// The front-end files compiled into the program (generated from app/ at build
// time). Names are relative to the app folder with "/" separators.

#include <span>
#include <string_view>

namespace tarvolin {

struct asset {
  std::string_view name;  // "index.html", "brand/ondri/v1/web/01-master-320.webp"
  std::string_view bytes;
  std::string_view contentType;  // "text/html; charset=utf-8", ...
};

// Every embedded file, sorted by name. Safe from any thread.
std::span<const asset> appAssets();

}  // namespace tarvolin
