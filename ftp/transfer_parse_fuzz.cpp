// Feeds arbitrary bytes through the readers of unique-store replies and sizes. The first line is the
// requested name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/paths.h"
#include "ftp/transfer_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto lf = input.find('\n');
  std::string_view requested = input.substr(0, lf);
  std::string_view reply = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
  (void)tarvolin::validFTPName(requested);
  (void)tarvolin::indexASCIIFold(reply, requested);
  (void)tarvolin::parseFTPSize(reply);
  (void)tarvolin::ftpUniqueName(reply, requested);
  for (std::string_view folder : {"/", "/up"}) {
    auto path = tarvolin::ftpUniquePath(folder, reply, requested);
    if (path && tarvolin::parentPath(*path) != folder) __builtin_trap();
  }
  return 0;
}
