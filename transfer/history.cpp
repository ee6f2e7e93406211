/*
 * Keeps a log of ended transfers in one file, a line per entry, and searches, pages and exports
 * it. recordTransfer builds an entry from the progress, request and result and passes it to
 * append, which numbers it, writes it and trims the file once it passes a limit. The log's
 * counters mirror the file under its mutex; they are loaded before the first append and again
 * after a failed write. The filter, page and CSV functions work on entries already read and do not
 * touch the file.
 */
#include "transfer/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/paths.h"
#include "core/problem.h"
#include "platform/private_file.h"

namespace tarvolin {
namespace {

std::string historyPath(const std::string& dir) { return joinPath(dir, historyFileName); }

// The whole file; a missing one is empty. Not blocking on open, so a FIFO put
// in the file's place cannot hang the call.
result<std::string> readHistoryText(const std::string& dir, const historyLimits& lim) {
  const std::string path = historyPath(dir);
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().wrapsCondition(std::errc::no_such_file_or_directory)) return std::string();
    return fail(fd.error());
  }
  // Type and size come from the opened descriptor rather than the path, so they describe the very
  // file that is read.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "look at " + path));
  if (!S_ISREG(st.st_mode)) return fail(makeError(errorKind::other, path + " is not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > lim.readBytes)
    return fail(makeError(errorKind::other, path + " is larger than the history ever grows"));
  // Asks for one byte over the limit: if the file grew after the size check, the extra byte shows
  // it and the text is refused instead of being cut short.
  auto text = readUpTo(fd->get(), lim.readBytes + 1, path);
  if (!text) return fail(text.error());
  if (text->size() > lim.readBytes)
    return fail(makeError(errorKind::other, path + " is larger than the history ever grows"));
  return text;
}

// Calls `each` with every non-blank piece between line feeds, trimmed.
template <class F>
void eachLine(std::string_view text, F&& each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    piece = trimSpace(piece);
    if (!piece.empty()) each(piece);
  }
}

// ASCII letters and the Latin letters of two UTF-8 bytes (Danish "Æ", "Ø",
// "Å" among them) in lower case; every other byte as it is.
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
      continue;
    }
    if (c < 0xC2 || c > 0xDF || i + 1 >= out.size()) continue;
    auto d = static_cast<unsigned char>(out[i + 1]);
    if ((d & 0xC0) != 0x80) continue;
    // Both cases of the handled letters take two bytes, so the text keeps its length. "Æ" is C3
    // 86: 3 << 6 | 6 gives C6, plus 20 gives E6, written back as C3 A6. D7 is the multiplication
    // sign and has no lower case.
    unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
      cp += 0x20;
    } else if (cp == 0x178) {
      cp = 0xFF;
    } else if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
               cp != 0x17F) {
      // Latin Extended-A pairs upper with lower as even with odd, except
      // between U+0139 and U+0148 and from U+0179, where odd is upper.
      const bool oddUpper = (cp >= 0x139 && cp <= 0x148) || cp >= 0x179;
      // Only the upper half of a pair moves: 0x100 is even with oddUpper false and becomes 0x101;
      // 0x139 is odd with oddUpper true and becomes 0x13A.
      if ((cp % 2 == 1) == oddUpper) cp += 1;
    }
    out[i] = static_cast<char>(0xC0 | (cp >> 6));
    out[i + 1] = static_cast<char>(0x80 | (cp & 0x3F));
    ++i;
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void appendCell(std::string& out, std::string_view raw) {
  // The guard character is added before quoting so that it ends up inside the quotes: =a,"b"
  // becomes "'=a,""b""".
  const std::string cell = csvSafe(raw);
  const bool quoted = cell.find_first_of(",\"\r\n") != std::string::npos ||
                      (!cell.empty() && isBlank(cell[0])) || cell == "\\.";
  if (!quoted) {
    out += cell;
    return;
  }
  out.push_back('"');
  for (char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Unix milliseconds as "YYYY-MM-DDTHH:MM:SSZ" in UTC, to the second.
std::string utcSeconds(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  // Division rounds toward zero, so a negative remainder needs one second less: -1 ms becomes
  // second -1, which is 23:59:59 on the last day of 1969.
  if (ms % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&t, &utc) == nullptr) return std::to_string(ms);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buf, n);
}

}  // namespace

result<std::vector<std::string>> readHistoryLines(const std::string& dir, const historyLimits& lim) {
  auto text = readHistoryText(dir, lim);
  if (!text) return fail(text.error());
  std::vector<std::string> lines;
  eachLine(*text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// Takes no lock; append calls it with mu_ held. Lines that cannot be decoded still count toward
// the line limit. The highest number found is kept, so the next entry goes one above it even if
// the lines are out of order.
status historyLog::load(const std::string& dir) {
  auto text = readHistoryText(dir, lim_);
  if (!text) return fail(text.error());
  size_ = text->size();
  seq_ = 0;
  lines_ = 0;
  // Without this, the next entry would be glued to the tail of a last line that was cut off.
  needNewline_ = !text->empty() && text->back() != '\n';
  eachLine(*text, [&](std::string_view line) {
    ++lines_;
    historyEntry e;
    if (fields::decodeText(line, e) && e.seq > seq_) seq_ = e.seq;
  });
  loaded_ = true;
  return {};
}

// Numbers the caller's entry as well as the written line. A failed open or write clears loaded_,
// so the next call rebuilds the number, size and line count from what is on disk.
status historyLog::append(const std::string& dir, historyEntry& entry) {
  std::lock_guard hold(mu_);
  if (!loaded_) {
    if (auto loaded = load(dir); !loaded) return loaded;
  }
  ++seq_;
  entry.seq = seq_;
  std::string line;
  if (needNewline_) line.push_back('\n');
  line += fields::encodeText(entry);
  line.push_back('\n');
  const std::string path = historyPath(dir);
  // O_APPEND writes at the current end, O_NOFOLLOW refuses a symbolic link as the last path part,
  // and O_NONBLOCK keeps a FIFO from stalling the open.
  auto fd = openFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) {
    // The number handed out is not in the file: count it again next time.
    loaded_ = false;
    return fail(fd.error());
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    loaded_ = false;
    return fail(makeError(errorKind::other, path + " is not a regular file"));
  }
  auto wrote = writeAllTo(fd->get(), line, path);
  // The result of closing counts too, because some file systems report a write error only then.
  auto closed = fd->close(path);
  if (!wrote || !closed) {
    // Part of the line may be there: the next append counts the file again.
    loaded_ = false;
    return !wrote ? wrote : closed;
  }
  size_ += line.size();
  needNewline_ = false;
  ++lines_;
  if (lines_ > lim_.maxLines || size_ > lim_.maxBytes) return rotate(dir);
  return {};
}

// Runs under the lock taken by append. Drops the older half, then half of the rest while the kept
// bytes exceed maxBytes, but the newest line stays: with 9 long lines, first goes 4, 6, 7, 8.
status historyLog::rotate(const std::string& dir) {
  auto read = readHistoryLines(dir, lim_);
  if (!read) return fail(read.error());
  std::vector<std::string>& all = *read;
  std::size_t first = all.size() / 2;
  auto keptBytes = [&] {
    std::uint64_t n = 0;
    for (std::size_t i = first; i < all.size(); ++i) n += all[i].size() + 1;
    return n;
  };
  while (all.size() - first > 1 && keptBytes() > lim_.maxBytes) first += (all.size() - first) / 2;
  std::string text;
  for (std::size_t i = first; i < all.size(); ++i) {
    text += all[i];
    text.push_back('\n');
  }
  auto random = randomHex(8);
  if (!random) return fail(random.error());
  if (auto written = platform::writePrivateFileVia(historyPath(dir), text, platform::existing::replace,
                                                   ".history-" + *random + ".jsonl");
      !written)
    return written;
  // The counters change only after the new file is written, so a failed rotation leaves them as
  // they were.
  lines_ = all.size() - first;
  size_ = text.size();
  needNewline_ = false;
  return {};
}

// Reads the file anew on each call and leaves the counters alone. Walking the lines backwards puts
// the newest first, the order historyQuery needs for its pages. Lines that fail to decode or have
// no result are skipped.
result<std::vector<historyEntry>> historyLog::entries(const std::string& dir) {
  std::lock_guard hold(mu_);
  auto lines = readHistoryLines(dir, lim_);
  if (!lines) return fail(lines.error());
  std::vector<historyEntry> out;
  out.reserve(lines->size());
  for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
    historyEntry e;
    if (!fields::decodeText(*it, e) || e.result.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

status historyLog::clear(const std::string& dir) {
  std::lock_guard hold(mu_);
  const std::string path = historyPath(dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(systemError(errno, "remove " + path));
  // seq_ is kept, so while the log stays loaded a new entry does not repeat a number used before
  // the clear.
  lines_ = 0;
  size_ = 0;
  needNewline_ = false;
  return {};
}

// Lowers the query so its words can be compared with the lowered fields. A blank query gives no
// words, which historyMatches takes as no restriction.
std::vector<std::string> historyWords(std::string_view query) {
  std::vector<std::string> words;
  const std::string lower = lowerText(query);
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && isBlank(lower[i])) ++i;
    std::size_t end = i;
    while (end < lower.size() && !isBlank(lower[end])) ++end;
    if (end > i) words.push_back(lower.substr(i, end - i));
    i = end;
  }
  return words;
}

bool historyMatches(const std::vector<std::string>& words, std::string_view result,
                    const historyEntry& entry) {
  if (!result.empty() && result != entry.result) return false;
  if (words.empty()) return true;
  const std::string fieldsText[] = {
      lowerText(entry.source), lowerText(entry.destination), lowerText(entry.host),
      lowerText(entry.user),   lowerText(entry.protocol),    lowerText(entry.direction),
      lowerText(entry.kind),   lowerText(entry.result),      lowerText(entry.errorCode),
  };
  for (const auto& word : words) {
    bool found = false;
    for (const auto& text : fieldsText) {
      if (text.find(word) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::vector<historyEntry> historyFilter(const std::vector<historyEntry>& entries, std::string_view query,
                                        std::string_view result) {
  const auto words = historyWords(query);
  std::vector<historyEntry> out;
  for (const auto& e : entries) {
    if (historyMatches(words, result, e)) out.push_back(e);
  }
  return out;
}

historyPage historyQuery(const std::vector<historyEntry>& entries, std::string_view query,
                         std::string_view result, std::int64_t limit, std::int64_t before,
                         const historyLimits& lim) {
  const std::int64_t size = limit <= 0 ? lim.pageSize : std::min(limit, lim.pageMax);
  const auto words = historyWords(query);
  historyPage page;
  for (const auto& e : entries) {
    if (!historyMatches(words, result, e)) continue;
    ++page.total;
    // The total is counted before this test, so it covers earlier pages too. With matches 9 down
    // to 5, limit 2 and before 8, total is 5, the page holds 7 and 6, and more is set because 5 is
    // left over.
    if (before > 0 && e.seq >= before) continue;
    if (static_cast<std::int64_t>(page.entries.size()) < size) {
      page.entries.push_back(e);
    } else {
      page.more = true;
    }
  }
  return page;
}

// Spreadsheets may treat a cell that starts with one of these characters as a formula; the leading
// apostrophe marks it as text. So -5 becomes '-5, while a-5 is unchanged.
std::string csvSafe(std::string_view text) {
  std::string out;
  if (!text.empty()) {
    const char c = text.front();
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') out.push_back('\'');
  }
  out += text;
  return out;
}

std::string historyCSV(const std::vector<historyEntry>& entries) {
  std::string out =
      "time,direction,protocol,host,user,source,destination,kind,bytes,duration_ms,bytes_per_second,result,"
      "error_code\n";
  for (const auto& e : entries) {
    // The order must follow the header, since cells and columns are matched by position alone.
    const std::string cells[] = {
        utcSeconds(e.time),
        e.direction,
        e.protocol,
        e.host,
        e.user,
        e.source,
        e.destination,
        e.kind,
        std::to_string(e.bytes),
        std::to_string(e.durationMs),
        std::to_string(e.bytesPerSecond),
        e.result,
        e.errorCode,
    };
    bool firstCell = true;
    for (const auto& cell : cells) {
      if (!firstCell) out.push_back(',');
      firstCell = false;
      appendCell(out, cell);
    }
    out.push_back('\n');
  }
  return out;
}

// An error marked as a warning counts as completed but keeps its code. Any other error is
// cancelled if the transfer was stopped or the code says so, and failed otherwise. Without an
// error, stopped has no effect.
historyOutcomeOf historyOutcome(bool stopped, const transferRequest&, const transferResult& res) {
  historyOutcomeOf o;
  if (res.error && !res.error->warning) {
    const bool cancelled = stopped || res.error->code == codes::transferCancelled;
    o.result = cancelled ? "cancelled" : "failed";
    o.errorCode = res.error->code;
    return o;
  }
  o.result = "completed";
  if (res.error) o.errorCode = res.error->code;
  return o;
}

historyEntry historyRecord(std::uint64_t moved, std::uint64_t resumed, std::chrono::nanoseconds took,
                           bool stopped, std::chrono::system_clock::time_point ended,
                           const transferRequest& req, const transferResult& res) {
  historyEntry e;
  e.time = std::chrono::duration_cast<std::chrono::milliseconds>(ended.time_since_epoch()).count();
  e.direction = fields::wordOf(req.direction);
  e.protocol = req.account.protocolName();
  e.host = std::string(trimSpace(req.account.host));
  e.user = std::string(trimSpace(req.account.user));
  e.source = req.source;
  e.kind = req.kind == itemKind::none ? "file" : fields::wordOf(req.kind);
  e.bytes = moved;
  // The destination reported in the result wins. Otherwise it is built from the folder and the
  // last name of the source, and stays empty for a non-upload without a folder.
  if (!res.destination.empty()) {
    e.destination = res.destination;
  } else if (req.direction == transferDirection::upload || !req.path.empty()) {
    e.destination = joinPath(req.path, baseName(req.source));
  }
  auto outcome = historyOutcome(stopped, req, res);
  e.result = std::move(outcome.result);
  e.errorCode = std::move(outcome.errorCode);
  e.durationMs = took.count() / 1000000;
  const double seconds = std::chrono::duration<double>(took).count();
  // Resumed bytes were not moved in this run, so they do not count toward speed: 3000 moved with
  // 1000 resumed in 2 seconds is 1000 per second. The condition also prevents unsigned wrap-around
  // and division by zero.
  if (seconds > 0 && moved > resumed)
    e.bytesPerSecond = static_cast<std::uint64_t>(static_cast<double>(moved - resumed) / seconds);
  return e;
}

void recordTransfer(historyLog& log, const std::string& dir, transferProgress& progress,
                    std::chrono::steady_clock::time_point began, const transferRequest& req,
                    const transferResult& res, const std::function<void(const std::string&)>& report) {
  if (dir.empty()) return;
  auto say = [&](const std::string& why) {
    if (report) report("transfer history not recorded: " + why);
  };
  // Exceptions from building or writing the entry become a report, so trouble with the history is
  // not taken for a failed transfer.
  try {
    const progressSnapshot seen = progress.snapshot();
    const bool stopped = progress.cancelled();
    // The steady clock measures the duration because the system clock can be adjusted while a
    // transfer runs; the system clock supplies just the end time.
    const auto took = std::chrono::steady_clock::now() - began;
    historyEntry entry =
        historyRecord(seen.bytes, seen.resumed, took, stopped, std::chrono::system_clock::now(), req, res);
    if (auto appended = log.append(dir, entry); !appended) say(appended.error().message);
  } catch (const std::exception& e) {
    say(e.what());
  } catch (...) {
    say("an exception of unknown type");
  }
}

}  // namespace tarvolin
