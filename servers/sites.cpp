/*
 * Stores the saved servers as one JSON file and their remembered passwords in a vault, joined by a
 * key hashed from folder, server id and account. An action loads the whole book, changes that copy
 * and writes it back in one go, so an early return leaves the file as it was. storeSite touches
 * the vault before the book and tries to undo that when the write fails; entries no longer needed
 * go only after the book is written. Nothing here takes a lock.
 */
#include "servers/sites.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/digest.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "net/descriptor.h"
#include "platform/data_protection.h"
#include "platform/private_file.h"

namespace tarvolin {
namespace {

// Also the mark by which tooLargeBook knows the error, so the size checks must keep using this
// very text.
constexpr std::string_view tooLargeText = "site collection is too large";

std::string sitesPath(const std::string& folder) { return joinPath(folder, sitesFileName); }

status replaceSitesFile(const std::string& folder, std::string_view text) {
  auto random = randomHex(8);
  if (!random) return fail(random.error());
  return platform::writePrivateFileVia(sitesPath(folder), text, platform::existing::replace,
                                       ".sites-" + *random + ".json");
}

std::expected<sitebook, problem> loadBook(const sitesEnv& env) {
  auto book = readSites(env.folder, env.limits);
  if (!book) return std::unexpected(problems::siteStore());
  return std::move(*book);
}

// An empty id finds nothing, even if the file holds a server without an id. The pointer leads into
// book.sites and is lost once that vector grows, shrinks or is replaced.
site* siteOf(sitebook& book, const std::string& id) {
  if (id.empty()) return nullptr;
  for (auto& s : book.sites) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

siteAnswer answerWith(sitebook book) {
  siteAnswer a;
  a.book = std::move(book);
  return a;
}

std::string keyOf(const sitesEnv& env, const site& s) { return secretKey(env.folder, s.id, s.profile); }

// The old entry of a replaced or removed server, removed after the book was
// written; a failure leaves a warning, the change stands.
std::optional<problem> removeOldSecret(sitesEnv& env, const std::string& key) {
  if (!env.vault.remove) return problems::credentialCleanup();
  if (!env.vault.remove(key)) return problems::credentialCleanup();
  return std::nullopt;
}

// Copies of a password in this step's memory are overwritten when it ends.
struct wipedOnExit {
  // Only a reference: declare the guard after its string, so that it is destroyed first and wipes
  // bytes that still exist.
  std::string& bytes;
  ~wipedOnExit() { platform::wipe(bytes); }
};

bool passwordFits(const std::string& pw, const siteLimits& lim) {
  return pw.size() <= lim.passwordBytes && !breaksLine(pw);
}

}  // namespace

// A returned value means failure, the reverse of a status. The text is made first, and size is the
// one thing sitesText refuses, so its error maps straight to the too-large problem.
std::optional<problem> saveBook(sitesEnv& env, const sitebook& book) {
  auto text = sitesText(book, env.limits);
  if (!text) return problems::sitesTooLarge();
  auto written = env.replaceFile ? env.replaceFile(env.folder, *text) : replaceSitesFile(env.folder, *text);
  if (!written) return problems::siteStore();
  return std::nullopt;
}

result<sitebook> readSites(const std::string& folder, const siteLimits& lim) {
  const std::string path = sitesPath(folder);
  // Not blocking on open: a FIFO put in the file's place must not hang the call.
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().wrapsCondition(std::errc::no_such_file_or_directory)) return sitebook{};
    return fail(fd.error());
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the answers hold for the very file that is read
  // below.
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "look at " + path));
  if (!S_ISREG(st.st_mode)) return fail(makeError(errorKind::other, "sites.json is not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > lim.bookBytes)
    return fail(makeError(errorKind::other, std::string(tooLargeText)));
  // One byte more than allowed: a file that grew after the size check then shows up as too large
  // instead of being cut off and parsed.
  auto text = readUpTo(fd->get(), lim.bookBytes + 1, path);
  if (!text) return fail(text.error());
  if (text->size() > lim.bookBytes) return fail(makeError(errorKind::other, std::string(tooLargeText)));
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*text, ec);
  if (ec) return fail(makeError(errorKind::other, "sites.json: " + ec.message()));
  fields::dropUnknownKeys<sitebook>(v);
  sitebook book;
  if (auto decoded = fields::decode(v, book); !decoded)
    return fail(makeError(errorKind::other, "sites.json: " + decoded.error()));
  return book;
}

result<std::string> sitesText(const sitebook& book, const siteLimits& lim) {
  std::string text = indentedJSON(fields::encode(book));
  text.push_back('\n');
  // The final line feed counts too, and a text of exactly the limit passes, as it does in
  // readSites.
  if (text.size() > lim.bookBytes) return fail(makeError(errorKind::other, std::string(tooLargeText)));
  return text;
}

status writeSites(const std::string& folder, const sitebook& book, const siteLimits& lim) {
  auto text = sitesText(book, lim);
  if (!text) return fail(text.error());
  return replaceSitesFile(folder, *text);
}

bool tooLargeBook(const error& e) {
  return e.wraps([](const error& x) { return x.message == tooLargeText; });
}

// The zero bytes keep the parts apart: without them folder "/a" with id "bc" and folder "/ab" with
// id "c" would hash the same bytes. A change to the order or the separators would put passwords
// already stored out of reach.
std::string secretKey(const std::string& folder, const std::string& siteId, const profile& account) {
  std::string bytes = folder;
  bytes.push_back('\0');
  bytes += siteId;
  bytes.push_back('\0');
  bytes += account.signature();
  return sha256Hex(bytes);
}

siteResult listSites(sitesEnv& env) {
  auto book = loadBook(env);
  if (!book) return std::unexpected(std::move(book.error()));
  return answerWith(std::move(*book));
}

// Runs in a fixed order: check the fields, settle the id, work out old and new vault keys, store
// the password, write the book, then drop the old entry. The returns before the vault step change
// nothing outside this call.
siteResult storeSite(sitesEnv& env, const site& requested, const std::string& password,
                     const std::string& connectionId) {
  auto loaded = loadBook(env);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  sitebook& book = *loaded;
  site s = requested;
  s.name = std::string(trimUnicodeSpace(s.name));

  // Must come before the name default and the keys below, which use the checked form of the host
  // and account.
  auto [account, refused] = s.profile.checked();
  if (refused) return std::unexpected(std::move(*refused));
  account.password.clear();
  s.profile = std::move(account);

  if (s.name.size() > env.limits.nameBytes) return std::unexpected(problems::siteName());
  if (s.name.empty()) s.name = s.profile.host;
  auto group = normalizeGroup(s.group, env.limits.groups);
  if (!group) return std::unexpected(problems::siteGroup());
  s.group = std::move(*group);
  s.startPath = std::string(trimUnicodeSpace(s.startPath));
  if (!s.startPath.empty() && !validRemoteFolder(s.startPath))
    return std::unexpected(problems::siteStartPath());
  // Without a remembered password nobody can sign in to an FTP server at start.
  if (s.profile.protocolName() != "sftp" && !s.remember) s.restore = false;

  std::optional<site> old;
  if (!s.id.empty()) {
    const site* found = siteOf(book, s.id);
    if (found == nullptr) return std::unexpected(problems::siteNotFound());
    // A copy, because the book's own entry is overwritten further down while the old remember flag
    // and account are still needed.
    old = *found;
    s.favorite = old->favorite;
    s.bookmarks = old->bookmarks;
  } else {
    s.favorite = false;
    s.bookmarks.clear();
    if (book.sites.size() >= env.limits.sites) return std::unexpected(problems::siteLimit());
    auto id = randomToken();
    if (!id) return std::unexpected(problems::siteStore());
    s.id = std::move(*id);
  }

  const std::string newKey = keyOf(env, s);
  const std::string oldKey = old ? keyOf(env, *old) : std::string();
  // True when the vault entry can serve on: a new name or group leaves the key alone, while a new
  // host gives another key and calls for a password.
  const bool oldValid = old && old->remember && oldKey == newKey;

  std::string pw = password;
  const wipedOnExit pwGone{pw};
  // An open connection may supply the password only if nothing was typed and no usable entry
  // exists; comparing signatures keeps another account's password from being saved here.
  if (pw.empty() && s.remember && !oldValid && env.conns != nullptr) {
    if (auto c = env.conns->conn(connectionId); c && c->account.signature() == s.profile.signature())
      pw = c->password;
  }

  bool storedNew = false;
  std::string overwritten;  // the old password of a valid entry the new one replaced
  const wipedOnExit overwrittenGone{overwritten};
  if (s.remember) {
    if (pw.empty() && !oldValid)
      return std::unexpected(problems::passwordRequired("Sign in", situations::passwordRequired::remember,
                                                        "Enter the server password",
                                                        "Enter a password to enable remembered sign-in."));
    if (!pw.empty()) {
      if (!passwordFits(pw, env.limits) || !env.vault.store)
        return std::unexpected(problems::credentialStore());
      // Storing under the same key overwrites, so the earlier password is fetched first for the
      // undo after a failed write.
      if (oldValid && env.vault.load) {
        if (auto before = env.vault.load(newKey)) {
          overwritten = *before;
          platform::wipe(*before);
        }
      }
      // Before the book, so that a refused password ends the save with the file untouched.
      if (!env.vault.store(newKey, pw)) return std::unexpected(problems::credentialStore());
      storedNew = true;
    }
  }

  if (old) {
    *siteOf(book, s.id) = s;
  } else {
    book.sites.push_back(s);
  }
  // The mark stands for a reconnect under the old account, so it is emptied when restoring is off
  // or the account has changed.
  if (book.last == s.id && (!s.restore || (old && old->profile.signature() != s.profile.signature())))
    book.last.clear();

  if (auto trouble = saveBook(env, book)) {
    // The book stays as it was, so the vault must too.
    if (storedNew && !oldValid && env.vault.remove) (void)env.vault.remove(newKey);
    if (!overwritten.empty()) (void)env.vault.store(newKey, overwritten);
    return std::unexpected(std::move(*trouble));
  }

  siteAnswer a = answerWith(std::move(book));
  a.saved = std::move(s);
  // Covers two cases: remembering was switched off, or the account changed and the password now
  // lies under newKey.
  if (old && old->remember && (!a.saved->remember || !oldValid)) a.notice = removeOldSecret(env, oldKey);
  return a;
}

siteResult forgetSite(sitesEnv& env, const std::string& siteId) {
  auto loaded = loadBook(env);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  sitebook& book = *loaded;
  const site* found = siteOf(book, siteId);
  if (found == nullptr) return std::unexpected(problems::siteNotFound());
  // Copied because erase_if shifts or destroys the element found points to, and the key is still
  // needed for the vault.
  const site gone = *found;
  std::erase_if(book.sites, [&](const site& s) { return s.id == siteId; });
  if (book.last == siteId) book.last.clear();
  // Written before the password is removed: if this fails, the server is still listed and still
  // has its password.
  if (auto trouble = saveBook(env, book)) return std::unexpected(std::move(*trouble));
  siteAnswer a = answerWith(std::move(book));
  if (gone.remember) a.notice = removeOldSecret(env, keyOf(env, gone));
  return a;
}

siteResult favoriteSite(sitesEnv& env, const std::string& siteId, bool favorite) {
  auto loaded = loadBook(env);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  site* found = siteOf(*loaded, siteId);
  if (found == nullptr) return std::unexpected(problems::siteNotFound());
  if (found->favorite != favorite) {
    found->favorite = favorite;
    if (auto trouble = saveBook(env, *loaded)) return std::unexpected(std::move(*trouble));
  }
  return answerWith(std::move(*loaded));
}

siteResult renameGroup(sitesEnv& env, const std::string& path, const std::string& newName) {
  auto from = normalizeGroup(path, env.limits.groups);
  if (!from || from->empty()) return std::unexpected(problems::groupNotFound());
  auto to = normalizeGroup(newName, env.limits.groups);
  if (!to || to->empty()) return std::unexpected(problems::siteGroup());
  auto loaded = loadBook(env);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  sitebook& book = *loaded;

  std::vector<std::pair<site*, std::string>> moves;
  for (auto& s : book.sites) {
    // The added slash keeps "AB" out when "A" is renamed.
    const bool inside = s.group == *from || s.group.starts_with(*from + "/");
    if (!inside) continue;
    // For "A" to "B", "A/X" becomes "B" plus "/X". The changes are only collected here, so one
    // path that breaks the limits stops the rename with no group altered.
    auto moved = normalizeGroup(*to + s.group.substr(from->size()), env.limits.groups);
    if (!moved) return std::unexpected(problems::siteGroup());
    moves.emplace_back(&s, std::move(*moved));
  }
  if (moves.empty()) return std::unexpected(problems::groupNotFound());
  if (*from == *to) return answerWith(std::move(book));
  for (auto& [s, group] : moves) s->group = std::move(group);
  if (auto trouble = saveBook(env, book)) return std::unexpected(std::move(*trouble));
  return answerWith(std::move(book));
}

siteResult bookmarkRequest(sitesEnv& env, bookmarkChange change, const std::string& side,
                           const std::string& siteId, const std::string& path, const std::string& name) {
  auto loaded = loadBook(env);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  sitebook& book = *loaded;
  std::vector<bookmark>* marks = nullptr;
  if (side == "local") {
    marks = &book.localBookmarks;
  } else if (side == "remote") {
    site* s = siteOf(book, siteId);
    if (s == nullptr) return std::unexpected(problems::siteNotFound());
    marks = &s->bookmarks;
  } else {
    return std::unexpected(problems::bookmarkSide());
  }
  auto answer = [&] {
    siteAnswer a;
    // Copied before the book is moved, as marks points into it. The lambda can therefore serve
    // only one return.
    a.marks = *marks;
    a.book = std::move(book);
    return a;
  };
  if (change == bookmarkChange::list) return answer();

  const bool local = side == "local";
  if (local ? !validLocalFolder(path) : !validRemoteFolder(path))
    return std::unexpected(problems::bookmarkPath());
  auto at = std::find_if(marks->begin(), marks->end(), [&](const bookmark& b) { return b.path == path; });

  if (change == bookmarkChange::add) {
    auto shown = bookmarkName(name, path);
    if (!shown) return std::unexpected(problems::bookmarkName());
    if (at != marks->end()) {
      if (at->name == *shown) return answer();
      at->name = std::move(*shown);
    } else {
      // Checked for a new path only, so a full list still allows renaming.
      if (marks->size() >= env.limits.bookmarks) return std::unexpected(problems::bookmarkLimit());
      marks->push_back(bookmark{path, std::move(*shown)});
    }
  } else {
    if (at == marks->end()) return answer();
    marks->erase(at);
  }
  if (auto trouble = saveBook(env, book)) return std::unexpected(std::move(*trouble));
  return answer();
}

std::expected<std::optional<site>, problem> findSite(const std::string& folder, const std::string& siteId,
                                                     const siteLimits& lim) {
  auto book = readSites(folder, lim);
  if (!book) return std::unexpected(problems::siteStore());
  if (site* s = siteOf(*book, siteId)) return std::optional<site>(*s);
  return std::optional<site>();
}

std::optional<problem> markLastServer(sitesEnv& env, const std::string& siteId) {
  auto book = readSites(env.folder, env.limits);
  // Emptying a mark that cannot be read changes nothing worth a word.
  if (!book) return siteId.empty() ? std::nullopt : std::optional<problem>(problems::lastServerNotSaved());
  if (book->last == siteId) return std::nullopt;
  book->last = siteId;
  if (saveBook(env, *book)) return problems::lastServerNotSaved();
  return std::nullopt;
}

std::optional<problem> clearLastServer(sitesEnv& env) {
  auto book = loadBook(env);
  // Unlike markLastServer with an empty id, this reports a book that cannot be read.
  if (!book) return std::move(book.error());
  if (book->last.empty()) return std::nullopt;
  book->last.clear();
  return saveBook(env, *book);
}

}  // namespace tarvolin
