// Feeds any text to the secrets scanner, under one of a few file names (the
// first byte picks it), with a known token planted where the second byte says,
// whole or split by a character nobody sees (the second byte picks which).
// What must hold whatever surrounds it: the token's hidden part never reaches
// the masked text, no hidden place leaks (a hidden part that the input holds
// once is not in the output), the lines stay as many, scanning the masked
// text again changes nothing, and looking at every line finds exactly what the
// scan that looks only where the whole-text search points finds, with the
// text in one part or cut into three.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvolin;
  if (size < 2) return 0;
  static constexpr std::array<std::string_view, 6> names{"notes.txt", "app.py",  "config.json",
                                                         "yarn.lock", "web.xml", "/home/a/.ssh/config"};
  const std::string_view name = names[data[0] % names.size()];
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  constexpr std::string_view plantedHead = "Qz7vK2mX9pL4wR8t";
  constexpr std::string_view plantedTail = "Y3nB6cF1hJ5dG0sA";
  static constexpr std::array<std::string_view, 4> splits{"", "\u200b", "\u00ad", "\u2060\ufe0f"};
  std::string text(input);
  const bool planted =
      input.find(plantedHead) == std::string_view::npos && input.find(plantedTail) == std::string_view::npos;
  if (planted)
    text.insert(std::min<std::size_t>(data[1] / 4 * 7u, text.size()), " ghp_" + std::string(plantedHead) +
                                                                          std::string(splits[data[1] % 4]) +
                                                                          std::string(plantedTail) + " ");

  const secretScan scan = scanSecrets(name, text);
  const secretScan everyLine = scanSecrets(name, text, secretLookup::everyLine);
  if (everyLine.text != scan.text || everyLine.findings != scan.findings) __builtin_trap();
  const secretScan cut = scanSecrets(name, text, secretLookup::prefiltered, {1, 3});
  if (cut.text != scan.text || cut.findings != scan.findings) __builtin_trap();
  if (planted &&
      (scan.text.find(plantedHead) != std::string::npos || scan.text.find(plantedTail) != std::string::npos))
    __builtin_trap();
  if (std::count(scan.text.begin(), scan.text.end(), '\n') != std::count(text.begin(), text.end(), '\n'))
    __builtin_trap();
  std::int64_t lastLine = 1;
  for (const secretFinding& f : scan.findings) {
    if (f.line < lastLine || f.type.empty()) __builtin_trap();
    lastLine = f.line;
  }
  // A hidden part is judged by its pieces between the mask's bytes and line
  // breaks, against the kept parts of the masked text alone (each bullet of
  // the mask taken as a line break). Kept lines can join into a hidden part's
  // bytes (a PuTTY header kept above a body that repeats it), and kept text
  // beside a mask meets the mask's bytes, which a stray byte of the input can
  // match (a key block's marker kept before the mask, and a hidden copy of
  // the marker's words before a stray byte): neither leaks anything. A piece
  // that the input holds once and a kept part holds too has leaked.
  constexpr std::string_view mask = "\xE2\x80\xA2";
  std::string kept = scan.text;
  for (std::size_t at = kept.find(mask); at != std::string::npos; at = kept.find(mask, at + 1))
    kept.replace(at, mask.size(), "\n");
  for (const secretSpan& s : findSecretSpans(name, text)) {
    const std::string_view hidden = std::string_view(text).substr(s.start + s.keep, s.end - s.start - s.keep);
    std::size_t at = 0;
    while (at < hidden.size()) {
      std::size_t end = at;
      while (end < hidden.size() && hidden[end] != '\r' && hidden[end] != '\n' &&
             hidden.substr(end, 3) != mask)
        ++end;
      const std::string_view piece = hidden.substr(at, end - at);
      const std::size_t first = text.find(piece);
      if (piece.size() >= 16 && text.find(piece, first + 1) == std::string::npos &&
          kept.find(piece) != std::string::npos)
        __builtin_trap();
      at = end < hidden.size() && hidden.substr(end, 3) == mask ? end + 3 : end + 1;
    }
  }
  if (scanSecrets(name, scan.text).text != scan.text) __builtin_trap();
  return 0;
}
