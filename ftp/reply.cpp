/*
 * Turns lines of an FTP control connection into one reply, then reads feature keywords and
 * passive-mode ports out of reply texts. The assembler carries state from line to line: the
 * remaining byte budget, the opening code and the texts gathered so far. The FEAT and port readers
 * keep no state and work on finished texts, so they can be called in any order. Numbers from the
 * server go through one strict digit reader before their ranges are checked.
 */
#include "ftp/reply.h"

#include <algorithm>

#include "core/paths.h"
#include "net/split.h"

namespace tarvolin {
namespace {

// Part of the error's identity: `isReplyTooLarge` compares this text, so the maker and the test
// must share it.
constexpr const char* tooLargeText = "FTP reply too large";

// Accepts digits only, so signs and inner blanks fail, while leading zeros pass. The callers' caps
// of 3 and 5 digits keep `v` at 99999 or less, which cannot overflow a long.
std::optional<long> decimal(std::string_view s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

error errFTPReplyTooLarge() { return makeError(errorKind::protocol, tooLargeText); }

bool isReplyTooLarge(const error& e) {
  return e.wraps([](const error& x) { return x.kind == errorKind::protocol && x.message == tooLargeText; });
}

std::optional<result<ftpReply>> replyAssembler::feed(std::string_view raw) {
  // Must come before the subtraction: `budget_` is unsigned and would wrap if a line larger than
  // the rest were taken off. The terminator counts towards both limits.
  if (raw.size() > nextLineLimit()) return fail(errFTPReplyTooLarge());
  budget_ -= raw.size();
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  if (!started_) {
    started_ = true;
    // Checks the shape before the code, so "220" fails here, while "22  x" has a blank in fourth
    // place and fails as a status.
    if (raw.size() < 4 || (raw[3] != ' ' && raw[3] != '-'))
      return fail(makeError(errorKind::protocol, "invalid FTP reply"));
    auto code = decimal(raw.substr(0, 3), 3);
    if (!code || *code < 100 || *code > 599)
      return fail(makeError(errorKind::protocol, "invalid FTP status"));
    reply_.code = static_cast<int>(*code);
    // Kept as text so that later lines can be compared byte for byte.
    code_ = std::string(raw.substr(0, 3));
    reply_.lines.emplace_back(raw.substr(4));
    if (raw[3] == ' ') return std::move(reply_);
    return std::nullopt;
  }
  // With a limit of 1000 the 1000th further line still gets through to be tested as the final one.
  // A limit of 0 refuses the first.
  if (++more_ > limits_.moreLines) return fail(errFTPReplyTooLarge());
  if (raw.size() >= 4 && raw.substr(0, 3) == code_ && raw[3] == ' ') {
    reply_.lines.emplace_back(raw.substr(4));
    return std::move(reply_);
  }
  if (raw.size() >= 4 && raw.substr(0, 3) == code_ && raw[3] == '-')
    reply_.lines.emplace_back(raw.substr(4));
  else
    reply_.lines.emplace_back(raw);
  // The last permitted line was not final, so fail now instead of waiting for another line.
  if (more_ == limits_.moreLines) return fail(errFTPReplyTooLarge());
  return std::nullopt;
}

ftpFeatures parseFEAT(const std::vector<std::string>& lines) {
  ftpFeatures out;
  if (lines.size() < 2) return out;
  // Skips the opening and closing lines, which carry no feature.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = trimSpace(lines[i]);
    auto blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    if (word.empty()) continue;
    std::string key(word);
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Assignment lets a repeated keyword's later line win. Only the first blank splits, so further
    // blanks stay in the value.
    out[key] = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
  }
  return out;
}

result<int> epsvPort(std::string_view text) {
  // Searching from the end picks the last pair, so earlier parentheses in the text do no harm.
  auto open = text.rfind('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail(makeError(errorKind::protocol, "invalid EPSV reply"));
  std::string_view inner = text.substr(open + 1, close - open - 1);
  if (inner.size() < 4) return fail(makeError(errorKind::protocol, "invalid EPSV reply"));
  const char delim = inner[0];
  const std::vector<std::string_view> fields = splitText(inner, delim);
  // "|||50123|" splits into five fields, of which only the fourth, "50123", may hold text.
  if (fields.size() != 5 || !fields[0].empty() || !fields[1].empty() || !fields[2].empty() ||
      !fields[4].empty())
    return fail(makeError(errorKind::protocol, "invalid EPSV reply"));
  auto port = decimal(fields[3], 5);
  if (!port || *port < 1 || *port > 65535) return fail(makeError(errorKind::protocol, "invalid EPSV port"));
  return static_cast<int>(*port);
}

result<int> pasvPort(std::string_view text) {
  auto open = text.rfind('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail(makeError(errorKind::protocol, "invalid PASV reply"));
  std::string_view inner = text.substr(open + 1, close - open - 1);
  std::vector<long> numbers;
  for (std::string_view field : splitText(inner, ',')) {
    auto n = decimal(trimSpace(field), 3);
    if (!n || *n > 255) return fail(makeError(errorKind::protocol, "invalid PASV reply"));
    numbers.push_back(*n);
  }
  if (numbers.size() != 6) return fail(makeError(errorKind::protocol, "invalid PASV reply"));
  // 195 and 80 give 195 * 256 + 80 = 50000. With each number at most 255 the result cannot pass
  // 65535, so only zero is left to refuse.
  long port = numbers[4] * 256 + numbers[5];
  if (port == 0) return fail(makeError(errorKind::protocol, "invalid PASV port"));
  return static_cast<int>(port);
}

}  // namespace tarvolin
