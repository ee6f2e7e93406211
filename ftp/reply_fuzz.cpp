// Feeds arbitrary bytes as control-connection lines and passive-mode texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftp/reply.h"

// One assembler takes the input line by line, so its state across lines is exercised too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tarvolin::replyAssembler a;
  std::string_view rest = input;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    // Keeps the line feed, as `feed` expects. A line is never empty here, so the loop always
    // advances.
    std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    auto r = a.feed(line);
    if (r) {
      if (*r) (void)tarvolin::parseFEAT((*r)->lines);
      // A finished or failed assembler is spent, so the next line needs a new one.
      a = tarvolin::replyAssembler();
    }
    (void)tarvolin::epsvPort(line);
    (void)tarvolin::pasvPort(line);
  }
  return 0;
}
