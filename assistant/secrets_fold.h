#pragma once
// Text as a person reads it, for the secrets scanner: every character in its
// compatibility form (a fullwidth colon is a colon, a no-break space a
// space, a fullwidth letter the letter) and the characters nobody sees
// (zero-width spaces and joiners, soft hyphens, direction marks, variation
// selectors) left out. What the scanner finds in the folded text is mapped
// back to the bytes of the text as it came, so a mask covers every byte of
// what was found, the invisible ones between included.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

class secretReading {
 public:
  // The folded text, or none when folding changes nothing (the scanner then
  // reads the text as it stands, without a copy).
  static std::optional<secretReading> of(std::string_view text);

  const std::string& text() const { return text_; }
  // Where the character that holds the folded text's byte `at` begins in
  // the original text.
  std::size_t originalStart(std::size_t at) const;
  // Where the character that holds the folded byte before `end` ends in the
  // original text: the original end of a folded span [start, end).
  std::size_t originalEnd(std::size_t end) const;

 private:
  // One character that folding changed: [folded, folded + foldedSize) of the
  // folded text came from [original, original + originalSize). A character
  // left out has a foldedSize of 0.
  struct change {
    std::size_t folded;
    std::size_t foldedSize;
    std::size_t original;
    std::size_t originalSize;
  };
  // The last change that begins at or before `at` in the folded text.
  const change* changeAt(std::size_t at) const;

  std::string text_;
  std::vector<change> changes_;
};

// Whether a character is one that the reading leaves out (Unicode's default
// ignorable code points).
bool secretIgnorable(char32_t c);

}  // namespace tarvolin
