#pragma once
// The checks of a change the assistant proposes for a file it saw masked: which
// lines of the file hold a hidden secret, and whether a proposal would remove
// or alter one of them or write the mask itself. The assistant never saw what
// those lines hold, so no version of them it writes may be saved. Pure; any
// thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/context.h"

namespace tarvolin {

struct ondriMaskedText {
  std::string masked;                     // empty for a credential store
  std::vector<std::int64_t> maskedLines;  // 1-based, ascending, no repeats
};

// The masked form of a file's decoded text and the lines that hold a hidden
// secret: every line of a credential store; else the lines of the findings
// and every line whose masked form differs.
ondriMaskedText ondriChangeMask(std::string_view name, std::string_view text);

// True when `proposal` (with LF breaks) removes or changes a masked line of
// `current`, or adds a line holding the mask; when the two are too different
// to compare, any masked line or any mask in the proposal counts.
bool ondriChangeTouchesSecrets(const context& ctx, std::string_view name, std::string_view current,
                               std::string_view proposal);

}  // namespace tarvolin
