/*
 * Turns single lines of MLSD and LIST replies, and the quoted path of a PWD reply, into entries,
 * times and paths. A LIST line is cut into tokens once, and the shape of the first token picks the
 * Unix or the DOS reader. Tokens carry their end offsets, so a name is taken from the original
 * line with its inner blanks intact. Dates are counted arithmetically as UTC seconds since 1970.
 * No state is kept between calls, and a line that cannot be read comes back as an empty result or
 * an outcome, which leaves it to the caller to skip it or fail.
 */
#include "ftp/listing_parse.h"

#include <array>
#include <charconv>
#include <limits>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/split.h"

namespace tarvolin {
namespace {

// ASCII digits only, and an empty text is no number, so an empty size or date part is refused
// rather than read as 0.
bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> readU64(std::string_view s) {
  if (!isDigits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value past 64 bits is refused, not wrapped: 18446744073709551615 is the last one read.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A small decimal number; longer texts read as out of range.
int readSmall(std::string_view s) {
  // Six digits cannot overflow an int, and -1 falls outside the month, day, hour and minute ranges
  // checked later.
  if (!isDigits(s) || s.size() > 6) return -1;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// ASCII only and independent of the locale; bytes of UTF-8 names pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && sameText(s.substr(0, prefix.size()), prefix);
}

// Paths built from these names go into commands such as the CWD of followLinks, and FTP ends a
// command at its line end, so a name holding CR or LF could not be sent as one command.
bool usableName(std::string_view name) {
  return validName(name) && validUTF8(name) && name.find('\r') == std::string_view::npos &&
         name.find('\n') == std::string_view::npos;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

int monthOf(std::string_view token) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  // Asked of most tokens of every line: the other lengths go at once.
  if (token.size() != 3) return 0;
  const char folded[3] = {lower(token[0]), lower(token[1]), lower(token[2])};
  const std::string_view name(folded, 3);
  for (std::size_t i = 0; i < months.size(); ++i)
    if (name == months[i]) return static_cast<int>(i) + 1;
  return 0;
}

// 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so callers must have checked that it is 1 to 12.
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so that `yoe` stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February month 11; the fraction gives the days before a month, for
  // example 155 / 5 = 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4, yoe 369 and doy 306, so doe is 135080; 4 * 146097 + 135080 is
  // 719468, and the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The proleptic Gregorian year of a day counted from 1970-01-01: the year
// part of the inverse of daysFromCivil.
std::int64_t yearOfDay(std::int64_t day) {
  day += 719468;
  const std::int64_t era = (day >= 0 ? day : day - 146096) / 146097;
  const auto doe = static_cast<unsigned>(day - era * 146097);
  // Takes the leap days out before dividing by 365. Day 0 has doe 135080, giving (135080 - 92 + 3
  // - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  // Months 10 and 11 are January and February, which belong to the next calendar year: day 0 has
  // mp 10, so 369 + 1600 + 1 = 1970.
  return static_cast<std::int64_t>(yoe) + era * 400 + (mp >= 10 ? 1 : 0);
}

// Counted, not asked of gmtime: the C library's calendar takes a lock on
// every call, and a listing asks once for each of its lines.
int utcYear(std::int64_t unixSeconds) {
  // Division rounds towards zero, so a negative remainder takes one more day off: second -1 is day
  // -1, in 1969.
  const std::int64_t day = unixSeconds / 86400 - (unixSeconds % 86400 < 0 ? 1 : 0);
  const std::int64_t year = yearOfDay(day);
  // A year no calendar time can hold reads as 1970, as gmtime's failure did.
  if (year - 1900 < std::numeric_limits<int>::min() || year - 1900 > std::numeric_limits<int>::max())
    return 1970;
  return static_cast<int>(year);
}

std::optional<std::int64_t> fullDate(int year, int month, int day, int hour, int minute, int second) {
  // A leap second written as 60 is refused as well.
  if (second < 0 || second > 59) return std::nullopt;
  auto base = ftpListDate(year, month, day, hour, minute);
  if (!base) return std::nullopt;
  return *base + second;
}

}  // namespace

// The text must begin with the opening quote; whatever follows the closing quote is ignored.
result<std::string> ftpPath(std::string_view text) {
  if (text.empty() || text.front() != '"')
    return fail(makeError(errorKind::protocol, "invalid FTP directory reply"));
  std::string out;
  bool closed = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      // A doubled quote stands for one quote inside the path and does not end it: "/a""b" gives
      // /a"b.
      if (i + 1 < text.size() && text[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      closed = true;
      break;
    }
    out += text[i];
  }
  if (!closed) return fail(makeError(errorKind::protocol, "invalid FTP directory reply"));
  // Only absolute paths are accepted, since callers join names onto them.
  if (out.empty() || out.front() != '/' || !validUTF8(out))
    return fail(makeError(errorKind::protocol, "invalid FTP directory path"));
  return out;
}

std::optional<std::int64_t> ftpListDate(int year, int month, int day, int hour, int minute) {
  // The month must be in range before daysIn uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
    return std::nullopt;
  // Refuses days the month lacks: 29 February passes in 2024 but not in 2023.
  if (day > daysIn(year, month)) return std::nullopt;
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60;
}

std::optional<clockTime> ftpClock(std::string_view text) {
  auto colon = text.find(':');
  // One or two hour digits and exactly two minute digits: "9:05" and "09:05" pass, "9:5", "24:00"
  // and "12:30:00" do not.
  if (colon == std::string_view::npos || colon < 1 || colon > 2) return std::nullopt;
  std::string_view h = text.substr(0, colon), m = text.substr(colon + 1);
  if (!isDigits(h) || m.size() != 2 || !isDigits(m)) return std::nullopt;
  clockTime c{readSmall(h), readSmall(m)};
  if (c.hour >= 24 || c.minute >= 60) return std::nullopt;
  return c;
}

std::optional<std::uint32_t> parseOctalMode(std::string_view text) {
  // Five characters leave room for a leading zero before four digits; "0644" and "00644" read
  // alike, while "10000" is refused below as above 07777.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 07777) return std::nullopt;
  return v;
}

// Three groups of read, write and execute, each making one octal digit: "rwxr-x---" gives 0750. A
// character out of place refuses the whole text, so the caller sets no mode.
std::optional<std::uint32_t> parseListMode(std::string_view text) {
  if (text.size() != 9) return std::nullopt;
  std::uint32_t mode = 0;
  for (int triad = 0; triad < 3; ++triad) {
    char r = text[static_cast<std::size_t>(triad * 3)];
    char w = text[static_cast<std::size_t>(triad * 3 + 1)];
    char x = text[static_cast<std::size_t>(triad * 3 + 2)];
    std::uint32_t digit = 0;
    if (r == 'r')
      digit |= 4;
    else if (r != '-')
      return std::nullopt;
    if (w == 'w')
      digit |= 2;
    else if (w != '-')
      return std::nullopt;
    // The execute place also carries setuid, setgid or sticky. A small letter means the bit
    // together with execute, a capital the bit alone: "rwsr-xr-x" gives 04755, "rwSr-xr-x" 04655.
    const std::uint32_t special = triad == 0 ? 04000 : triad == 1 ? 02000 : 01000;
    const char on = triad == 2 ? 't' : 's';
    const char off = triad == 2 ? 'T' : 'S';
    if (x == 'x') {
      digit |= 1;
    } else if (x == on) {
      digit |= 1;
      mode |= special;
    } else if (x == off) {
      mode |= special;
    } else if (x != '-') {
      return std::nullopt;
    }
    mode |= digit << (3 * (2 - triad));
  }
  return mode;
}

std::optional<entry> parseMLSD(std::string_view line, std::string_view folder) {
  // The facts end at the first blank and the rest is the name, so blanks within or at the start of
  // a name are kept.
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view facts = line.substr(0, blank), name = line.substr(blank + 1);
  if (!usableName(name)) return std::nullopt;
  entry e;
  e.name = std::string(name);
  e.path = cleanPath(std::string(folder) + "/" + e.name);
  // Stands unless a type fact says folder or file, so links and unknown types stay `other`.
  e.kind = itemKind::other;
  for (std::string_view fact : splitText(facts, ';')) {
    auto eq = fact.find('=');
    // Split at the first "=", so "type=OS.unix=slink:/a" keeps "OS.unix=slink:/a" as its value. A
    // fact without "=", such as the empty one after the last ";", becomes a key with no value.
    std::string_view key = fact.substr(0, eq),
                     value = eq == std::string_view::npos ? "" : fact.substr(eq + 1);
    if (sameText(key, "type")) {
      if (sameText(value, "dir")) {
        e.kind = itemKind::folder;
        e.isSymlink = false;
      } else if (sameText(value, "file")) {
        e.kind = itemKind::file;
        e.isSymlink = false;
      } else if (sameText(value, "cdir") || sameText(value, "pdir")) {
        // No entry for the folder itself or its parent; the caller tells this from a malformed
        // line with mlsdNavigation.
        return std::nullopt;
      } else if (sameText(value, "os.unix=slink") || sameText(value, "os.unix=symlink") ||
                 startsWithNoCase(value, "os.unix=slink:") || startsWithNoCase(value, "os.unix=symlink:")) {
        e.isSymlink = true;
      } else {
        e.isSymlink = false;
      }
    } else if (sameText(key, "size")) {
      if (auto v = readU64(value)) {
        e.size = *v;
        e.sizeKnown = true;
      } else {
        e.size = 0;
        e.sizeKnown = false;
      }
    } else if (sameText(key, "modify")) {
      // Fractions of a second are dropped: "20240229120000.123" is read as 2024-02-29 12:00:00,
      // which is 1709208000.
      std::string_view stamp = value.substr(0, value.find('.'));
      // Cleared first, so a stamp that is malformed or names no real date leaves 0.
      e.modified = 0;
      if (stamp.size() == 14 && isDigits(stamp)) {
        auto num = [&](std::size_t at, std::size_t len) { return readSmall(stamp.substr(at, len)); };
        if (auto t = fullDate(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)))
          e.modified = *t;
      }
    } else if (sameText(key, "unix.mode")) {
      if (auto m = parseOctalMode(value)) e.mode = *m & 07777;
    }
  }
  // Done after the loop because facts come in any order and the mode may stand before the type.
  if (e.isSymlink) e.mode.reset();
  return e;
}

// Looks at the facts alone, so it also recognises a line that parseMLSD refused for its name or
// for having no blank.
bool mlsdNavigation(std::string_view line) {
  auto blank = line.find(' ');
  std::string_view facts = line.substr(0, blank);
  for (std::string_view fact : splitText(facts, ';')) {
    auto eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    if (sameText(fact.substr(0, eq), "type")) {
      std::string_view v = fact.substr(eq + 1);
      if (sameText(v, "cdir") || sameText(v, "pdir")) return true;
    }
  }
  return false;
}

std::vector<listToken> listTokens(std::string_view line) {
  std::vector<listToken> out;
  // A Unix line has nine; one allocation instead of one per doubling.
  out.reserve(12);
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // The end offset points just past the token in the line, where the readers begin to take the
    // name.
    out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

std::optional<entry> parseUnixLIST(std::string_view line, const std::vector<listToken>& t, std::int64_t now) {
  // Ten characters are the type and nine mode letters, which the substr for the mode below relies
  // on.
  if (t.empty() || t[0].text.size() < 10) return std::nullopt;
  std::optional<std::size_t> taken, remembered;
  // Columns differ between servers, so the date is found by its shape: month, day, then a clock or
  // a four-digit year. The bound keeps at least one token after it for the name.
  for (std::size_t i = 2; i + 3 < t.size(); ++i) {
    if (monthOf(t[i].text) == 0) continue;
    int day = isDigits(t[i + 1].text) ? readSmall(t[i + 1].text) : -1;
    if (day < 1 || day > 31) continue;
    std::string_view third = t[i + 2].text;
    if (!ftpClock(third) && !(third.size() == 4 && isDigits(third))) continue;
    // A number just before the month is the size column, which settles the match. In "-rw-r--r-- 1
    // jan users 120 Mar 5 10:30 a", "jan" fails for want of a day and "Mar" is taken. The first
    // match without such a number is kept as second choice.
    if (isDigits(t[i - 1].text)) {
      taken = i;
      break;
    }
    if (!remembered) remembered = i;
  }
  if (!taken) taken = remembered;
  if (!taken) return std::nullopt;
  const std::size_t i = *taken;
  entry e;
  std::string_view name = trimBlanks(line.substr(t[i + 2].end));
  const char type = t[0].text[0];
  if (type == '-') {
    e.kind = itemKind::file;
  } else if (type == 'd' || type == 'D') {
    e.kind = itemKind::folder;
  } else if (type == 'l') {
    e.kind = itemKind::other;
    e.isSymlink = true;
    // The name ends at the first arrow, and the target behind it is dropped.
    auto arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) name = name.substr(0, arrow);
  } else {
    e.kind = itemKind::other;
  }
  e.name = std::string(name);
  // Links get no mode, as in parseMLSD. Only the first ten characters are used, so a mark after
  // the mode letters does no harm.
  if (!e.isSymlink)
    if (auto m = parseListMode(t[0].text.substr(1, 9))) e.mode = *m & 07777;
  if (e.kind == itemKind::file) {
    if (auto s = readU64(t[i - 1].text)) {
      e.size = *s;
      e.sizeKnown = true;
    }
  }
  const int month = monthOf(t[i].text), day = readSmall(t[i + 1].text);
  if (auto clock = ftpClock(t[i + 2].text)) {
    int year = utcYear(now);
    auto when = ftpListDate(year, month, day, clock->hour, clock->minute);
    // A clock comes without a year, so this year is assumed and the one before when that lies over
    // 48 hours ahead. On 10 January 2024, "Dec 31 23:50" is read as 2023; the margin tolerates
    // time zones and server clocks that run ahead.
    if (when && *when > now + 48 * 3600) when = ftpListDate(year - 1, month, day, clock->hour, clock->minute);
    e.modified = when.value_or(0);
  }
  return e;
}

std::optional<entry> parseDOSLIST(std::string_view line, const std::vector<listToken>& t) {
  if (t.size() < 4) return std::nullopt;
  std::string_view date = t[0].text;
  const std::vector<std::string_view> parts = splitText(date, '-');
  if (parts.size() != 3) return std::nullopt;
  for (auto p : parts)
    if (!isDigits(p)) return std::nullopt;
  if (parts[2].size() != 2 && parts[2].size() != 4) return std::nullopt;
  std::string clock(t[1].text);
  for (char& c : clock) c = upper(c);
  std::string meridiem;
  std::size_t sizeAt = 2;
  auto endsWith = [](const std::string& s, const char* suf) { return s.size() >= 2 && s.ends_with(suf); };
  // The half-day mark may be glued on, as in "02:30PM", or stand as its own token, which moves the
  // size one token on.
  if (endsWith(clock, "AM") || endsWith(clock, "PM")) {
    meridiem = clock.substr(clock.size() - 2);
    clock.resize(clock.size() - 2);
  } else {
    std::string third(t[2].text);
    for (char& c : third) c = upper(c);
    if (third == "AM" || third == "PM") {
      meridiem = third;
      sizeAt = 3;
    }
  }
  auto c = ftpClock(clock);
  // Needs a token after the size, as there would be no name otherwise.
  if (!c || sizeAt + 1 >= t.size()) return std::nullopt;
  int hour = c->hour;
  if (!meridiem.empty()) {
    // On the twelve-hour clock 12 AM becomes 0, 12 PM stays 12 and 2 PM becomes 14; hours 0 and 13
    // make no sense there and refuse the line.
    if (hour < 1 || hour > 12) return std::nullopt;
    if (meridiem == "AM")
      hour = hour == 12 ? 0 : hour;
    else
      hour = hour == 12 ? 12 : hour + 12;
  }
  entry e;
  e.name = std::string(trimBlanks(line.substr(t[sizeAt].end)));
  std::string_view sizeText = t[sizeAt].text;
  if (sameText(sizeText, "<DIR>")) {
    e.kind = itemKind::folder;
  } else {
    std::string digits;
    // Sizes may be grouped: "1,234,567" is read as 1234567.
    for (char ch : sizeText)
      if (ch != ',') digits += ch;
    if (!isDigits(digits)) return std::nullopt;
    e.kind = itemKind::file;
    if (auto s = readU64(digits)) {
      e.size = *s;
      e.sizeKnown = true;
    }
  }
  int year = readSmall(parts[2]);
  // Two-digit years split at 70: "69" is 2069 and "70" is 1970.
  if (parts[2].size() == 2) year += year < 70 ? 2000 : 1900;
  // The month comes first, so "03-15-24 02:30PM" is 15 March 2024, 14:30. A date that does not
  // exist gives 0 but keeps the entry.
  e.modified = ftpListDate(year, readSmall(parts[0]), readSmall(parts[1]), hour, c->minute).value_or(0);
  return e;
}

listResult parseLIST(std::string_view line, std::string_view folder, std::int64_t now) {
  listResult r;
  std::string_view trimmed = trimSpace(line);
  // Blank lines and the "total" line above a Unix listing carry no entry and must not count as
  // unreadable.
  if (trimmed.empty() || startsWithNoCase(trimmed, "total ")) {
    r.outcome = listOutcome::skipped;
    return r;
  }
  auto tokens = listTokens(line);
  const std::string_view first = tokens.empty() ? std::string_view{} : tokens[0].text;
  // A Unix line opens with a type letter and nine mode letters. "03-15-2024" is ten characters
  // long too, but its "0" is no type letter, so it goes to the DOS reader.
  bool unix = first.size() > 9 && std::string_view("-dlbcpsD").find(first[0]) != std::string_view::npos;
  for (std::size_t k = 1; unix && k <= 9; ++k)
    if (std::string_view("-rwxsStTlL").find(first[k]) == std::string_view::npos) unix = false;
  std::optional<entry> parsed = unix ? parseUnixLIST(line, tokens, now) : parseDOSLIST(line, tokens);
  if (!parsed) return r;
  // Tested before the name check, so that these two are skipped and not reported as unreadable.
  if (parsed->name == "." || parsed->name == "..") {
    r.outcome = listOutcome::skipped;
    return r;
  }
  if (!usableName(parsed->name)) return r;
  // Neither reader sets the path; it is joined here once the name has passed.
  parsed->path = cleanPath(std::string(folder) + "/" + parsed->name);
  r.outcome = listOutcome::entry;
  r.item = std::move(*parsed);
  return r;
}

}  // namespace tarvolin
