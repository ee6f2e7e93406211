/*
 * Speaks the server side of FTP with one client over an accepted connection, until a command or a
 * failed read or write ends the session. Each line is split into verb and argument, and a table
 * names the method that answers and whether sign-in must come first. A transfer takes two
 * commands: EPSV or PASV opens a listener, then the transfer command checks its file or folder,
 * takes the connection, replies 150, adds TLS if asked, moves the bytes and reports the outcome.
 * All of this runs on the thread that calls serveDemo, so the session's fields need no lock.
 */
#include "demo/demo_session.h"

#include <unistd.h>

#include <cinttypes>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <span>

#include "core/paths.h"
#include "demo/demo_folder.h"
#include "net/descriptor.h"
#include "net/peer_owner.h"
#include "net/stream.h"
#include "net/tls.h"

namespace tarvolin {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Doubling a quote inside the path lets the client find the closing one: /a"b is sent as "/a""b".
std::string ftpQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Fourteen digits in UTC, as MDTM and MLSD send them: 1793439000 gives 20261031093000.
std::string utcStamp(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// The month names are spelled out here because strftime would take them from the locale.
// 1793439000 gives "Oct 31 09:30".
std::string listDate(std::int64_t t) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d", months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min);
  return buf;
}

// After a command: read the next one, or end the session.
enum class step { next, end };

// A reply that could not be written leaves the client waiting for an answer, so the session ends.
step said(bool written) { return written ? step::next : step::end; }

struct command {
  std::string verb;  // upper-cased
  std::string arg;
};

// What a verb's argument is: nothing to check, a name, or the name of a data
// transfer (whose refusal also gives up the waiting passive listener).
enum class argument { plain, name, transferName };

class session;

// One row of the command table. It points to session methods, which is why session is declared
// ahead of it.
struct verbRule {
  std::string_view verb;
  bool open;  // answered before sign-in
  argument arg;
  step (session::*run)(const command&);
};

class session {
 public:
  session(std::stop_token stop, std::shared_ptr<socketStream> conn, const demoSessionSetup& setup,
          confinedFolder root)
      : base_(stop), raw_(std::move(conn)), setup_(setup), L_(setup.limits), root_(std::move(root)) {
    reader_ = std::make_unique<bufferedReader>(*raw_, 4096);
    // The address that ours compares data connections with; it stays empty when it cannot be read.
    if (auto peer = raw_->peerAddress()) peerIP_ = peer->ip;
  }

  // Takes things down from the top: the reader refers to the stream below it, and the TLS layer
  // borrows raw_, so the socket must go last.
  ~session() {
    closePassive();
    reader_.reset();
    if (secure_) {
      secure_->shutdown();
      secure_->close();
    }
    raw_->shutdown();
    raw_->close();
  }

  void run() {
    if (!reply(220, "Tarvolin demo server ready")) return;
    for (;;) {
      // Until sign-in a session holds its place on a short lease.
      const auto silence = authed_ ? L_.silence : std::min(L_.silence, L_.signInSilence);
      auto line = reader_->readLine(base_.child(silence), L_.lineBytes - 1);
      if (!line) {
        if (isTooLong(line.error())) {
          reply(500, "Command line too long");
          closeAfterRefusal();
        }
        return;
      }
      std::string text = *line;
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      // Only the first blank splits, so names keep theirs: "stor my file.txt" gives STOR and "my
      // file.txt". Without a blank the whole line is the verb and the argument is empty.
      auto blank = text.find(' ');
      command c{upper(text.substr(0, blank)), blank == std::string::npos ? "" : text.substr(blank + 1)};
      const verbRule* rule = find(c.verb);
      // Before sign-in an unknown verb gets the same 530 as a closed one; 502 is seen only after
      // sign-in.
      if (!authed_ && !(rule && rule->open)) {
        if (!reply(530, "Please log in with USER and PASS")) return;
        continue;
      }
      if (perform(rule, c) == step::end) return;
      // Any verb but RNFR drops the remembered name, and any but REST sets the offset back to 0.
      // So REST 100 has to come directly before its RETR; a command in between makes the transfer
      // start at byte 0.
      if (c.verb != "RNFR") rename_.clear();
      if (c.verb != "REST") rest_ = 0;
    }
  }

 private:
  // The table sits inside the class because the methods it points to are private. Where verbs
  // share a method and differ in their answer, such as LIST and MLSD, the method looks at the verb
  // again.
  static std::span<const verbRule> rules() {
    using s = session;
    using a = argument;
    static const verbRule table[] = {
        {"USER", true, a::plain, &s::user},
        {"PASS", true, a::plain, &s::pass},
        {"AUTH", true, a::plain, &s::auth},
        {"PBSZ", true, a::plain, &s::pbsz},
        {"PROT", true, a::plain, &s::prot},
        {"FEAT", true, a::plain, &s::feat},
        {"SYST", true, a::plain, &s::syst},
        {"OPTS", true, a::plain, &s::ok},
        {"NOOP", true, a::plain, &s::ok},
        {"QUIT", true, a::plain, &s::quit},
        {"SITE", false, a::plain, &s::ok},
        {"TYPE", false, a::plain, &s::type},
        {"PWD", false, a::plain, &s::pwd},
        {"XPWD", false, a::plain, &s::pwd},
        {"CWD", false, a::name, &s::cwd},
        {"CDUP", false, a::plain, &s::cwd},
        {"MKD", false, a::name, &s::mkd},
        {"XMKD", false, a::name, &s::mkd},
        {"RMD", false, a::name, &s::rmd},
        {"XRMD", false, a::name, &s::rmd},
        {"DELE", false, a::name, &s::dele},
        {"RNFR", false, a::name, &s::rnfr},
        {"RNTO", false, a::name, &s::rnto},
        {"SIZE", false, a::name, &s::sizeOrTime},
        {"MDTM", false, a::name, &s::sizeOrTime},
        {"REST", false, a::plain, &s::restart},
        {"EPSV", false, a::plain, &s::passive},
        {"PASV", false, a::plain, &s::passive},
        {"LIST", false, a::transferName, &s::listing},
        {"NLST", false, a::transferName, &s::listing},
        {"MLSD", false, a::transferName, &s::listing},
        {"RETR", false, a::transferName, &s::retrieve},
        {"STOR", false, a::transferName, &s::store},
        {"STOU", false, a::transferName, &s::store},
    };
    return table;
  }

  static const verbRule* find(const std::string& verb) {
    for (const auto& r : rules())
      if (r.verb == verb) return &r;
    return nullptr;
  }

  step perform(const verbRule* rule, const command& c) {
    if (!rule) return said(reply(502, "Command not implemented"));
    // A line break inside a name would reach the replies that echo it, and
    // no file of the demo folder can be meant by one.
    if (rule->arg != argument::plain && c.arg.find_first_of("\r\n") != std::string::npos) {
      if (rule->arg == argument::transferName) closePassive();
      return said(reply(501, "Names may not hold line breaks"));
    }
    return (this->*(rule->run))(c);
  }

  // The control stream in use. Once startTLS has set secure_, replies go through TLS for the rest
  // of the session.
  stream& conn() { return secure_ ? static_cast<stream&>(*secure_) : static_cast<stream&>(*raw_); }

  bool reply(int code, const std::string& text) {
    return conn()
        .writeAll(base_.child(L_.replyWrite), std::to_string(code) + " " + text + "\r\n")
        .has_value();
  }

  // Ends the write side and takes a bounded remainder of what the client is
  // still sending, so that closing does not reset the connection under the
  // last reply before the client read it.
  void closeAfterRefusal() {
    (void)conn().closeWrite();
    // Made once, outside the loop, so closingWait bounds the whole drain and not each read. The
    // loop also ends when the client closes or closingBytes have been taken.
    const context drain = base_.child(L_.closingWait);
    char buf[4096];
    for (std::size_t taken = 0; taken < L_.closingBytes;) {
      auto n = reader_->readSome(drain, std::as_writable_bytes(std::span(buf)));
      if (!n) break;
      taken += *n;
    }
  }

  // The absolute path and the name relative to the demo folder.
  std::pair<std::string, std::string> resolve(const std::string& arg) const {
    // With cwd_ "/docs", the argument "a.txt" gives "/docs/a.txt" for replies and "docs/a.txt" for
    // the folder handle. The top folder gives "/" and ".", and commands that change entries test
    // for "." to leave the demo folder itself alone.
    std::string joined = (!arg.empty() && arg.front() == '/') ? arg : cwd_ + "/" + arg;
    std::string abs = cleanPath("/" + joined);
    if (abs.empty() || abs.front() != '/') abs = "/";
    return {abs, abs == "/" ? "." : abs.substr(1)};
  }

  // A transfer refused before acceptData must call this, or the port would go on listening for a
  // connection nobody will use. Does nothing when no listener waits.
  void closePassive() {
    if (passive_) {
      passive_->shutdown();
      passive_->close();
      passive_.reset();
    }
  }

  // count stops one past the limit, which bounds the walk however large the folder is. With the
  // default limit this is false at 5000 entries and true at 5001.
  bool full() const { return root_.count(L_.treeEntries) > L_.treeEntries; }

  // Only the client of this session may connect its data channel: the same
  // address, and a process of this user.
  bool ours(const socketStream& c) const {
    auto from = c.peerAddress();
    return from && from->ip == peerIP_ && heldByThisUser(c);
  }

  // The data connection of a listing, retrieval or storage, taken before the
  // 150 reply: a client connects right after EPSV or PASV, and once it has the
  // go-ahead an upload may be written and closed before it is looked at, when
  // the kernel no longer knows whose it was. Replies itself on failure.
  std::unique_ptr<socketStream> acceptData() {
    if (!passive_) {
      reply(425, "Use EPSV or PASV first");
      return nullptr;
    }
    // Taking the listener out of passive_ makes it good for one transfer; the next one needs a new
    // EPSV or PASV.
    std::unique_ptr<socketListener> listener = std::move(passive_);
    // One deadline for the whole wait, so connections that are turned away do not lengthen it.
    const context wait = base_.child(L_.passiveWait);
    std::unique_ptr<socketStream> accepted;
    while (!accepted) {
      auto c = listener->accept(wait);
      if (!c) break;
      if (ours(**c)) {
        accepted = std::move(*c);
      } else {
        (*c)->shutdown();
        (*c)->close();
      }
    }
    listener->close();
    if (!accepted) reply(425, "No data connection");
    return accepted;
  }

  // After the 150 reply: the data connection as it is, or its TLS layer under
  // PROT P. Replies itself on failure.
  std::unique_ptr<stream> secureData(std::unique_ptr<socketStream> accepted) {
    if (!private_) return accepted;
    auto server = demoServerTLS();
    if (!server) {
      accepted->close();
      reply(425, "No data connection");
      return nullptr;
    }
    auto secure = (*server)->accept(base_.child(L_.dataIdle), std::move(accepted));
    if (!secure) {
      reply(425, "The secure data connection could not start");
      return nullptr;
    }
    // A data connection that did not resume this control connection's TLS
    // session may come from anyone who saw the passive port.
    if (!secure_ || !(*secure)->resumesSessionOf(*secure_)) {
      (*secure)->shutdown();
      (*secure)->close();
      reply(425, "The data connection must resume the TLS session of the control connection");
      return nullptr;
    }
    return std::move(*secure);
  }

  // Writes in pieces so the idle limit counts time without progress.
  bool sendData(stream& s, std::string_view bytes) {
    constexpr std::size_t piece = 65536;
    // 150000 bytes go out as 65536, 65536 and 18928, each with a fresh dataIdle limit. Empty text
    // sends nothing and succeeds.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (!s.writeAll(base_.child(L_.dataIdle), bytes.substr(at, piece))) return false;
    }
    return true;
  }

  // The end of the data connection is how the client learns that the data is complete, so a failed
  // closeWrite counts as a failed transfer even when every byte was written.
  static bool finishData(stream& s) {
    bool ok = s.closeWrite().has_value();
    s.close();
    return ok;
  }

  // Every name gets the same 331; whether it was right shows only after PASS. USER also signs out
  // a session that was signed in.
  step user(const command& c) {
    given_ = c.arg;
    authed_ = false;
    return said(reply(331, "Password required"));
  }

  step pass(const command& c) {
    // Asked for at each try, so a changed setting counts at once, even for sessions already open.
    const std::string password = setup_.password ? setup_.password() : std::string(defaultDemoPassword);
    if (given_ == demoUser && c.arg == password) {
      authed_ = true;
      return said(reply(230, "Logged in to the Tarvolin demo server"));
    }
    // Guessing costs a pause per try and the session after a few.
    pauseFor(base_.token(), L_.wrongPasswordPause);
    // The pause ends early when the server stops, and then no answer is sent.
    if (base_.stopped()) return step::end;
    // Counted over the whole session: neither USER, AUTH nor a right password sets it back. With
    // passwordTries at 3, the first two wrong passwords get 530 and the third gets 421 and ends
    // the session.
    if (++wrongPasswords_ >= L_.passwordTries) {
      reply(421, "Too many wrong passwords");
      return step::end;
    }
    // The hint names the password only while it is the published default.
    return said(
        reply(530, password == defaultDemoPassword ? "Login incorrect: use demo / vexu" : "Login incorrect"));
  }

  step auth(const command& c) {
    const std::string kind = upper(c.arg);
    // Under TLS a second AUTH gets 504, so one TLS layer is never put on another.
    if ((kind == "TLS" || kind == "SSL") && !secure_ && demoServerTLS()) return startTLS();
    return said(reply(504, "Use AUTH TLS"));
  }

  step startTLS() {
    auto server = demoServerTLS();
    if (!server) return said(reply(504, "Use AUTH TLS"));
    // The 234 has to go out in clear, because the client starts its handshake only after reading
    // it.
    if (!reply(234, "Starting TLS")) return step::end;
    // Dropping the reader also drops whatever it had buffered, so commands sent in clear ahead of
    // the handshake are not run as if they had come through TLS.
    reader_.reset();
    // The TLS layer only borrows raw_; the session keeps it and closes it in the destructor.
    auto secure = (*server)->accept(base_.child(L_.tlsHandshake), std::make_unique<borrowedStream>(*raw_));
    // The client now expects TLS, so a failed handshake cannot be answered in clear.
    if (!secure) return step::end;
    secure_ = std::move(*secure);
    reader_ = std::make_unique<bufferedReader>(*secure_, 4096);
    // Nothing said in clear counts under TLS: the client has to send USER and PASS again.
    given_.clear();
    authed_ = false;
    return step::next;
  }

  step pbsz(const command&) {
    // TLS needs no protection buffer size, so the answer is 0 whatever was asked for.
    return said(secure_ ? reply(200, "PBSZ=0") : reply(503, "Use AUTH TLS first"));
  }

  // Only records the level; secureData acts on it at the next transfer.
  step prot(const command& c) {
    if (!secure_) return said(reply(503, "Use AUTH TLS first"));
    const std::string level = upper(c.arg);
    if (level == "P") {
      private_ = true;
      return said(reply(200, "Data channels are private"));
    }
    if (level == "C") {
      private_ = false;
      return said(reply(200, "Data channels are clear"));
    }
    return said(reply(504, "Use PROT P or PROT C"));
  }

  step feat(const command&) {
    // Written directly because reply sends a single line. "211-" opens a reply of several lines,
    // the feature lines start with a blank, and "211 " closes it.
    const std::string text =
        "211-Features\r\n MLST type*;size*;modify*;\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n UTF8\r\n "
        "EPSV\r\n PASV\r\n"
        " AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n";
    return said(conn().writeAll(base_.child(L_.replyWrite), text).has_value());
  }

  step syst(const command&) { return said(reply(215, "UNIX Type: L8")); }
  step ok(const command&) { return said(reply(200, "OK")); }

  step quit(const command&) {
    reply(221, "Goodbye");
    return step::end;
  }

  step type(const command& c) {
    const std::string t = upper(c.arg);
    // Nothing is recorded: files are sent byte for byte under either type.
    return said(t == "I" || t == "A" ? reply(200, "Type set") : reply(504, "Type not supported"));
  }

  step pwd(const command&) { return said(reply(257, ftpQuoted(cwd_) + " is the current folder")); }

  step cwd(const command& c) {
    // CDUP ignores its argument and resolves "..". cwd_ changes only after the target has proved
    // to be a folder.
    auto [abs, rel] = resolve(c.verb == "CDUP" ? ".." : c.arg);
    auto st = root_.info(rel);
    if (st && S_ISDIR(st->st_mode)) {
      cwd_ = abs;
      return said(reply(250, "Folder changed"));
    }
    return said(reply(550, "No such folder"));
  }

  step mkd(const command& c) {
    auto [abs, rel] = resolve(c.arg);
    // The order matters: the folder is made only after the name and the room in the tree have been
    // checked.
    if (rel != "." && !full() && root_.makeFolder(rel, 0700))
      return said(reply(257, ftpQuoted(abs) + " created"));
    return said(reply(550, "Cannot create folder"));
  }

  step rmd(const command& c) {
    auto [abs, rel] = resolve(c.arg);
    // Looks at the entry itself, so a link to a folder does not pass as a folder here; DELE
    // removes such a link.
    auto st = root_.linkInfo(rel);
    if (rel != "." && st && S_ISDIR(st->st_mode) && root_.removeFolder(rel))
      return said(reply(250, "Folder removed"));
    return said(reply(550, "Cannot remove folder"));
  }

  step dele(const command& c) {
    auto [abs, rel] = resolve(c.arg);
    auto st = root_.linkInfo(rel);
    if (rel != "." && st && !S_ISDIR(st->st_mode) && root_.removeFile(rel))
      return said(reply(250, "File deleted"));
    return said(reply(550, "Cannot delete file"));
  }

  step rnfr(const command& c) {
    auto [abs, rel] = resolve(c.arg);
    if (rel != "." && root_.linkInfo(rel)) {
      rename_ = rel;
      return said(reply(350, "Ready for RNTO"));
    }
    return said(reply(550, "No such file"));
  }

  step rnto(const command& c) {
    std::string from = std::move(rename_);
    // A moved-from string may hold anything, so it is cleared to make sure that one RNFR serves
    // one RNTO.
    rename_.clear();
    if (from.empty()) return said(reply(503, "RNFR first"));
    auto [abs, rel] = resolve(c.arg);
    // An existing file is replaced, as real servers do, so an edited file
    // stored under a new name can take its place; a folder or a link is not.
    if (rel != "." && root_.rename(from, rel, true)) return said(reply(250, "Renamed"));
    return said(reply(553, "Cannot rename"));
  }

  step sizeOrTime(const command& c) {
    auto [abs, rel] = resolve(c.arg);
    auto st = root_.info(rel);
    if (!st || !S_ISREG(st->st_mode)) return said(reply(550, "No such file"));
    if (c.verb == "SIZE") return said(reply(213, std::to_string(st->st_size)));
    return said(reply(213, utcStamp(static_cast<std::int64_t>(st->st_mtime))));
  }

  step restart(const command& c) {
    const std::string& arg = c.arg;
    bool digits =
        !arg.empty() && arg.size() <= 19 && arg.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return said(reply(501, "Invalid offset"));
    rest_ = std::stoull(arg);
    return said(reply(350, "Restarting"));
  }

  step passive(const command& c) {
    // A repeated EPSV or PASV replaces the earlier listener, so a session holds one at most.
    closePassive();
    auto l = listenTcp("127.0.0.1", 0);
    if (!l) return said(reply(425, "Cannot open passive port"));
    passive_ = std::move(*l);
    const unsigned port = passive_->localPort();
    if (c.verb == "EPSV")
      return said(reply(229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)"));
    // PASV sends the port as two bytes: 50000 becomes 195,80, since 195 * 256 + 80 = 50000. EPSV
    // sends the plain number and no address, as the client reuses the control connection's host.
    return said(reply(227, "Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                               std::to_string(port % 256) + ")"));
  }

  step listing(const command& c) {
    std::string arg = c.arg;
    // An argument that starts with a dash is taken for options, as in LIST -la, and the current
    // folder is listed.
    if (!arg.empty() && arg.front() == '-') arg.clear();
    auto [abs, rel] = resolve(arg);
    // The folder is read before the data connection is taken, so a bad name is answered with 550
    // and no 150 goes out first.
    auto items = root_.read(rel);
    if (!items) {
      closePassive();
      return said(reply(550, "No such folder"));
    }
    std::string text;
    // MLSD starts with the listed folder itself, under the fixed time of the sample files.
    if (c.verb == "MLSD") text += "type=cdir;modify=20261031093000; " + abs + "\r\n";
    for (const auto& it : *items) {
      const bool dir = S_ISDIR(it.st.st_mode);
      const std::int64_t size = static_cast<std::int64_t>(it.st.st_size);
      const std::int64_t mtime = static_cast<std::int64_t>(it.st.st_mtime);
      char line[512];
      if (c.verb == "LIST") {
        // Owner and permissions are fixed texts, not what is on disk, where uploads are created
        // with 0600.
        std::snprintf(line, sizeof line, "%s%s 1 demo demo %" PRId64 " %s ", dir ? "d" : "-",
                      dir ? "rwxr-xr-x" : "rw-r--r--", size, listDate(mtime).c_str());
        // The name is appended outside snprintf, so a long one is not cut by the buffer.
        text += line + it.name + "\r\n";
      } else if (c.verb == "MLSD") {
        std::snprintf(line, sizeof line, "type=%s;size=%" PRId64 ";modify=%s;unix.mode=0%o; ",
                      dir ? "dir" : "file", size, utcStamp(mtime).c_str(), dir ? 0755u : 0644u);
        text += line + it.name + "\r\n";
      } else {
        text += it.name + "\r\n";
      }
    }
    auto accepted = acceptData();
    // acceptData has already sent its 425, so the session just goes on to the next command.
    if (!accepted) return step::next;
    if (!reply(150, "Opening data connection for listing")) return step::end;
    auto data = secureData(std::move(accepted));
    if (!data) return step::next;
    bool ok = sendData(*data, text);
    // finishData stands before && so that the connection is closed even when sending failed.
    ok = finishData(*data) && ok;
    return said(reply(ok ? 226 : 426, ok ? "Listing sent" : "Listing interrupted"));
  }

  step retrieve(const command& c) {
    auto [abs, rel] = resolve(c.arg);
    // A FIFO or a device is refused before it is opened: opening a FIFO waits
    // for a writer that may never come, and opening a device may act on it.
    auto seen = root_.info(rel);
    if (seen && !S_ISREG(seen->st_mode)) {
      closePassive();
      return said(reply(550, "Not a file"));
    }
    auto fd = root_.openRead(rel);
    if (!fd) {
      closePassive();
      return said(reply(550, seen ? "Not a file" : "No such file"));
    }
    // With a 64-bit off_t, an offset above 9223372036854775807 turns negative and lseek refuses
    // it. One past the end of the file is normally accepted and gives an empty transfer.
    if (rest_ > 0 && ::lseek(fd->get(), static_cast<off_t>(rest_), SEEK_SET) < 0) {
      closePassive();
      return said(reply(550, "Cannot restart"));
    }
    auto accepted = acceptData();
    if (!accepted) return step::next;
    if (!reply(150, "Opening data connection")) return step::end;
    auto data = secureData(std::move(accepted));
    if (!data) return step::next;
    bool ok = true;
    std::string buf(65536, '\0');
    for (;;) {
      ssize_t n = ::read(fd->get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      // Each piece has its own idle limit, so a slow client that keeps taking data is not cut off.
      if (!data->writeAll(base_.child(L_.dataIdle),
                          std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
        ok = false;
        break;
      }
    }
    ok = finishData(*data) && ok;
    return said(reply(ok ? 226 : 426, ok ? "Transfer complete" : "Transfer interrupted"));
  }

  step store(const command& c) {
    const std::string& arg = c.arg;
    auto [abs, rel] = resolve(arg);
    const bool unique = c.verb == "STOU";
    if (unique) {
      // For "/docs/a.txt" the folder is "/docs" and the base "a.txt". For "/a.txt" the text before
      // the last slash is empty and stands for the top folder.
      std::string folderAbs = arg.empty() ? cwd_ : abs.substr(0, abs.rfind('/'));
      if (folderAbs.empty()) folderAbs = "/";
      std::string base = arg.empty() ? "upload" : baseName(arg);
      if (base == "/" || base == "." || base == "..") base = "upload";
      // A folder of a tree that is not full has fewer names than the tree
      // may hold, so a free one turns up within that many tries; a folder
      // path that names a file never frees one, and must not spin.
      bool found = false;
      for (std::size_t i = 0; !found && i <= L_.treeEntries; ++i) {
        // Tries a.txt, then a.txt.1, a.txt.2 and so on.
        std::string candidate = i == 0 ? base : base + "." + std::to_string(i);
        auto r = resolve((folderAbs == "/" ? "/" : folderAbs + "/") + candidate);
        auto seen = root_.linkInfo(r.second);
        if (!seen && seen.error().wrapsCondition(std::errc::no_such_file_or_directory)) {
          abs = r.first;
          rel = r.second;
          found = true;
        }
      }
      // "." is refused just below, so a search without a free name ends in the same 553.
      if (!found) rel = ".";
    }
    if (rel == "." || full()) {
      closePassive();
      return said(reply(553, "Cannot store this file"));
    }
    // STOU creates exclusively, so if another session took the name since the search, this fails
    // and leaves that file as it is.
    auto fd = root_.create(rel, unique);
    if (!fd) {
      closePassive();
      return said(reply(553, "Cannot create file"));
    }
    auto accepted = acceptData();
    if (!accepted) return step::next;
    // STOU tells the client here which name was chosen.
    if (!reply(150, unique ? "FILE: " + abs : "Opening data connection")) return step::end;
    auto data = secureData(std::move(accepted));
    if (!data) return step::next;
    bool ok = true;
    std::uint64_t total = 0;
    std::string buf(65536, '\0');
    while (total <= L_.uploadBytes) {
      // Asks for at most one byte more than the limit allows. When total equals uploadBytes, want
      // is 1: a file of exactly that size ends with end of input and is kept, while one more byte
      // takes total to 209715201, ends the loop and leads to 552.
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), L_.uploadBytes + 1 - total));
      auto n = data->readSome(base_.child(L_.dataIdle), std::span<char>(buf.data(), want));
      if (!n) {
        // The client marks the end of the file by closing, so end of input is the normal way out.
        if (n.error().kind != errorKind::endOfInput) ok = false;
        break;
      }
      if (!writeAllTo(fd->get(), std::string_view(buf.data(), *n), rel)) {
        ok = false;
        break;
      }
      total += *n;
    }
    data->shutdown();
    data->close();
    // Closing can report a write error the system had held back, so it counts towards the result.
    if (!fd->close(rel)) ok = false;
    if (!ok) return said(reply(426, "Transfer interrupted"));
    if (total > L_.uploadBytes) {
      (void)root_.removeFile(rel);
      return said(reply(552, "The demo server takes files up to 200 MB"));
    }
    return said(reply(226, "Transfer complete"));
  }

  // Parent of the time-limited contexts used for each wait; it carries the stop token.
  context base_;
  std::shared_ptr<socketStream> raw_;
  // Null until AUTH TLS has succeeded, then kept until the session ends.
  std::unique_ptr<tlsStream> secure_;
  // Reads from raw_ or, after startTLS, from secure_; it has to be rebuilt whenever that stream
  // changes.
  std::unique_ptr<bufferedReader> reader_;
  demoSessionSetup setup_;
  demoLimits L_;
  confinedFolder root_;
  std::string peerIP_;
  std::string given_;
  bool authed_ = false;
  int wrongPasswords_ = 0;
  // The path as the client sees it, with "/" for the demo folder.
  std::string cwd_ = "/";
  // Set from EPSV or PASV until a transfer takes it or is refused.
  std::unique_ptr<socketListener> passive_;
  std::uint64_t rest_ = 0;
  // Source of a pending rename, relative to the demo folder; empty when no RNFR stands.
  std::string rename_;
  // Data connections stay in clear until PROT P.
  bool private_ = false;
};

}  // namespace

// Sleeps for the span or until a stop is requested, whichever comes first. The condition is local
// and its test is always false, so stray wake-ups go back to waiting. A zero or negative span
// returns at once.
void pauseFor(std::stop_token stop, std::chrono::milliseconds span) {
  if (span <= std::chrono::milliseconds::zero()) return;
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, span, [] { return false; });
}

// Compares the owner of the other end with this process's effective user; an owner that cannot be
// found counts as someone else.
bool heldByThisUser(const socketStream& conn) {
  auto owner = loopbackPeerOwner(conn);
  return owner && *owner == ::geteuid();
}

void serveDemo(std::stop_token stop, std::shared_ptr<socketStream> conn, const demoSessionSetup& setup) {
  // A folder that cannot be opened ends the connection without a greeting.
  auto root = confinedFolder::open(setup.folder);
  if (!root) {
    conn->shutdown();
    conn->close();
    return;
  }
  // The session is a local object, so its destructor has closed the listener, TLS layer and socket
  // by the time this function returns.
  session s(stop, std::move(conn), setup, std::move(*root));
  s.run();
}

}  // namespace tarvolin
