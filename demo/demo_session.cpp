#include "demo/demo_session.h"

#include <unistd.h>

#include <cinttypes>
#include <ctime>

#include "core/paths.h"
#include "demo/demo_folder.h"
#include "net/stream.h"
#include "net/tls.h"

namespace tarvolin {
namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string utcStamp(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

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

class session {
 public:
  session(std::stop_token stop, std::shared_ptr<socketStream> conn, const demoSessionSetup& setup,
          confinedFolder root)
      : base_(stop), raw_(std::move(conn)), setup_(setup), L_(setup.limits), root_(std::move(root)) {
    reader_ = std::make_unique<bufferedReader>(*raw_, 4096);
    if (auto peer = raw_->peerAddress()) peerIP_ = peer->ip;
  }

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
      auto line = reader_->readLine(base_.child(L_.silence), L_.lineBytes - 1);
      if (!line) return;
      std::string text = *line;
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      auto blank = text.find(' ');
      std::string verb = upper(text.substr(0, blank));
      std::string arg = blank == std::string::npos ? "" : text.substr(blank + 1);
      static const char* open[] = {"USER", "PASS", "FEAT", "SYST", "OPTS",
                                   "QUIT", "NOOP", "AUTH", "PBSZ", "PROT"};
      bool allowed = authed_;
      for (const char* o : open) allowed = allowed || verb == o;
      if (!allowed) {
        if (!reply(530, "Please log in with USER and PASS")) return;
        continue;
      }
      if (handle(verb, arg)) return;
      if (verb != "RNFR") rename_.clear();
      if (verb != "REST") rest_ = 0;
    }
  }

 private:
  stream& conn() { return secure_ ? *secure_ : static_cast<stream&>(*raw_); }

  bool reply(int code, const std::string& text) {
    return conn()
        .writeAll(base_.child(L_.replyWrite), std::to_string(code) + " " + text + "\r\n")
        .has_value();
  }

  // The absolute path and the name relative to the demo folder.
  std::pair<std::string, std::string> resolve(const std::string& arg) const {
    std::string joined = (!arg.empty() && arg.front() == '/') ? arg : cwd_ + "/" + arg;
    std::string abs = cleanPath("/" + joined);
    if (abs.empty() || abs.front() != '/') abs = "/";
    return {abs, abs == "/" ? "." : abs.substr(1)};
  }

  void closePassive() {
    if (passive_) {
      passive_->shutdown();
      passive_->close();
      passive_.reset();
    }
  }

  bool full() const { return root_.count(L_.treeEntries) > L_.treeEntries; }

  // The data connection of a listing, retrieval or storage; replies itself on failure.
  std::unique_ptr<stream> openData() {
    if (!passive_) {
      reply(425, "Use EPSV or PASV first");
      return nullptr;
    }
    std::unique_ptr<socketListener> listener = std::move(passive_);
    const context wait = base_.child(L_.passiveWait);
    std::unique_ptr<socketStream> accepted;
    while (!accepted) {
      auto c = listener->accept(wait);
      if (!c) break;
      // Only the client of this session may connect its data channel.
      auto from = (*c)->peerAddress();
      if (from && from->ip == peerIP_) {
        accepted = std::move(*c);
      } else {
        (*c)->shutdown();
        (*c)->close();
      }
    }
    listener->close();
    if (!accepted) {
      reply(425, "No data connection");
      return nullptr;
    }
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
    return std::move(*secure);
  }

  // Writes in pieces so the idle limit counts time without progress.
  bool sendData(stream& s, std::string_view bytes) {
    constexpr std::size_t piece = 65536;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (!s.writeAll(base_.child(L_.dataIdle), bytes.substr(at, piece))) return false;
    }
    return true;
  }

  static bool finishData(stream& s) {
    bool ok = s.closeWrite().has_value();
    s.close();
    return ok;
  }

  void listing(const std::string& verb, std::string arg) {
    if (!arg.empty() && arg.front() == '-') arg.clear();
    auto [abs, rel] = resolve(arg);
    auto items = root_.read(rel);
    if (!items) {
      closePassive();
      reply(550, "No such folder");
      return;
    }
    std::string text;
    if (verb == "MLSD") text += "type=cdir;modify=20261031093000; " + abs + "\r\n";
    for (const auto& it : *items) {
      const bool dir = S_ISDIR(it.st.st_mode);
      const std::int64_t size = static_cast<std::int64_t>(it.st.st_size);
      const std::int64_t mtime = static_cast<std::int64_t>(it.st.st_mtime);
      char line[512];
      if (verb == "LIST") {
        std::snprintf(line, sizeof line, "%s%s 1 demo demo %" PRId64 " %s ", dir ? "d" : "-",
                      dir ? "rwxr-xr-x" : "rw-r--r--", size, listDate(mtime).c_str());
        text += line + it.name + "\r\n";
      } else if (verb == "MLSD") {
        std::snprintf(line, sizeof line, "type=%s;size=%" PRId64 ";modify=%s;unix.mode=0%o; ",
                      dir ? "dir" : "file", size, utcStamp(mtime).c_str(), dir ? 0755u : 0644u);
        text += line + it.name + "\r\n";
      } else {
        text += it.name + "\r\n";
      }
    }
    if (!reply(150, "Opening data connection for listing")) return;
    auto data = openData();
    if (!data) return;
    bool ok = sendData(*data, text);
    ok = finishData(*data) && ok;
    reply(ok ? 226 : 426, ok ? "Listing sent" : "Listing interrupted");
  }

  void retrieve(const std::string& arg) {
    auto [abs, rel] = resolve(arg);
    auto fd = root_.openRead(rel);
    if (!fd) {
      closePassive();
      reply(550, "No such file");
      return;
    }
    struct closer {
      int fd;
      ~closer() { ::close(fd); }
    } guard{*fd};
    struct stat st {};
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      closePassive();
      reply(550, "Not a file");
      return;
    }
    if (rest_ > 0 && ::lseek(*fd, static_cast<off_t>(rest_), SEEK_SET) < 0) {
      closePassive();
      reply(550, "Cannot restart");
      return;
    }
    if (!reply(150, "Opening data connection")) return;
    auto data = openData();
    if (!data) return;
    bool ok = true;
    std::string buf(65536, '\0');
    for (;;) {
      ssize_t n = ::read(*fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if (!data->writeAll(base_.child(L_.dataIdle),
                          std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
        ok = false;
        break;
      }
    }
    ok = finishData(*data) && ok;
    reply(ok ? 226 : 426, ok ? "Transfer complete" : "Transfer interrupted");
  }

  void store(const std::string& verb, const std::string& arg) {
    auto [abs, rel] = resolve(arg);
    if (verb == "STOU") {
      std::string folderAbs =
          arg.empty() ? cwd_ : resolve(arg).first.substr(0, resolve(arg).first.rfind('/'));
      if (folderAbs.empty()) folderAbs = "/";
      std::string base = arg.empty() ? "upload" : baseName(arg);
      if (base == "/" || base == "." || base == "..") base = "upload";
      // A folder of a tree that is not full has fewer names than the tree
      // may hold, so a free one turns up within that many tries; a folder
      // path that names a file never frees one, and must not spin.
      bool found = false;
      for (std::size_t i = 0; !found && i <= L_.treeEntries; ++i) {
        std::string candidate = i == 0 ? base : base + "." + std::to_string(i);
        auto r = resolve((folderAbs == "/" ? "/" : folderAbs + "/") + candidate);
        auto seen = root_.linkInfo(r.second);
        if (!seen && seen.error().wrapsCondition(std::errc::no_such_file_or_directory)) {
          abs = r.first;
          rel = r.second;
          found = true;
        }
      }
      if (!found) rel = ".";
    }
    if (rel == "." || full()) {
      closePassive();
      reply(553, "Cannot store this file");
      return;
    }
    auto fd = root_.create(rel, verb == "STOU");
    if (!fd) {
      closePassive();
      reply(553, "Cannot create file");
      return;
    }
    if (!reply(150, verb == "STOU" ? "FILE: " + abs : "Opening data connection")) {
      ::close(*fd);
      return;
    }
    auto data = openData();
    if (!data) {
      ::close(*fd);
      return;
    }
    bool ok = true;
    std::uint64_t total = 0;
    std::string buf(65536, '\0');
    while (total <= L_.uploadBytes) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), L_.uploadBytes + 1 - total));
      auto n = data->readSome(base_.child(L_.dataIdle), std::span<char>(buf.data(), want));
      if (!n) {
        if (n.error().kind != errorKind::endOfInput) ok = false;
        break;
      }
      std::size_t done = 0;
      while (done < *n) {
        ssize_t w = ::write(*fd, buf.data() + done, *n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          ok = false;
          break;
        }
        done += static_cast<std::size_t>(w);
      }
      if (!ok) break;
      total += *n;
    }
    data->shutdown();
    data->close();
    if (::close(*fd) != 0) ok = false;
    if (!ok) {
      reply(426, "Transfer interrupted");
      return;
    }
    if (total > L_.uploadBytes) {
      (void)root_.removeFile(rel);
      reply(552, "The demo server takes files up to 200 MB");
      return;
    }
    reply(226, "Transfer complete");
  }

  bool startTLS() {
    auto server = demoServerTLS();
    if (!server) return !reply(504, "Use AUTH TLS");
    if (!reply(234, "Starting TLS")) return true;
    reader_.reset();
    auto secure = (*server)->accept(base_.child(L_.tlsHandshake), std::make_unique<borrowedStream>(*raw_));
    if (!secure) return true;
    secure_ = std::move(*secure);
    reader_ = std::make_unique<bufferedReader>(*secure_, 4096);
    given_.clear();
    authed_ = false;
    return false;
  }

  // True ends the session.
  bool handle(const std::string& verb, const std::string& arg) {
    if (verb == "USER") {
      given_ = arg;
      authed_ = false;
      return !reply(331, "Password required");
    }
    if (verb == "PASS") {
      const std::string password = setup_.password ? setup_.password() : std::string(defaultDemoPassword);
      if (given_ == demoUser && arg == password) {
        authed_ = true;
        return !reply(230, "Logged in to the Tarvolin demo server");
      }
      // The hint names the password only while it is the published default.
      return !reply(530,
                    password == defaultDemoPassword ? "Login incorrect: use demo / vexu" : "Login incorrect");
    }
    if (verb == "AUTH") {
      const std::string kind = upper(arg);
      if ((kind == "TLS" || kind == "SSL") && !secure_ && demoServerTLS()) return startTLS();
      return !reply(504, "Use AUTH TLS");
    }
    if (verb == "PBSZ") return !(secure_ ? reply(200, "PBSZ=0") : reply(503, "Use AUTH TLS first"));
    if (verb == "PROT") {
      if (!secure_) return !reply(503, "Use AUTH TLS first");
      const std::string level = upper(arg);
      if (level == "P") {
        private_ = true;
        return !reply(200, "Data channels are private");
      }
      if (level == "C") {
        private_ = false;
        return !reply(200, "Data channels are clear");
      }
      return !reply(504, "Use PROT P or PROT C");
    }
    if (verb == "FEAT") {
      const std::string text =
          "211-Features\r\n MLST type*;size*;modify*;\r\n SIZE\r\n MDTM\r\n REST STREAM\r\n UTF8\r\n "
          "EPSV\r\n PASV\r\n"
          " AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n";
      return !conn().writeAll(base_.child(L_.replyWrite), text);
    }
    if (verb == "SYST") return !reply(215, "UNIX Type: L8");
    if (verb == "OPTS" || verb == "NOOP" || verb == "SITE") return !reply(200, "OK");
    if (verb == "QUIT") {
      reply(221, "Goodbye");
      return true;
    }
    if (verb == "TYPE") {
      const std::string t = upper(arg);
      return !(t == "I" || t == "A" ? reply(200, "Type set") : reply(504, "Type not supported"));
    }
    if (verb == "PWD" || verb == "XPWD") return !reply(257, quoted(cwd_) + " is the current folder");
    if (verb == "CWD" || verb == "CDUP") {
      auto [abs, rel] = resolve(verb == "CDUP" ? ".." : arg);
      auto st = root_.info(rel);
      if (st && S_ISDIR(st->st_mode)) {
        cwd_ = abs;
        return !reply(250, "Folder changed");
      }
      return !reply(550, "No such folder");
    }
    if (verb == "MKD" || verb == "XMKD") {
      auto [abs, rel] = resolve(arg);
      if (rel != "." && !full() && root_.makeFolder(rel, 0700)) return !reply(257, quoted(abs) + " created");
      return !reply(550, "Cannot create folder");
    }
    if (verb == "RMD" || verb == "XRMD") {
      auto [abs, rel] = resolve(arg);
      auto st = root_.linkInfo(rel);
      if (rel != "." && st && S_ISDIR(st->st_mode) && root_.removeFolder(rel))
        return !reply(250, "Folder removed");
      return !reply(550, "Cannot remove folder");
    }
    if (verb == "DELE") {
      auto [abs, rel] = resolve(arg);
      auto st = root_.linkInfo(rel);
      if (rel != "." && st && !S_ISDIR(st->st_mode) && root_.removeFile(rel))
        return !reply(250, "File deleted");
      return !reply(550, "Cannot delete file");
    }
    if (verb == "RNFR") {
      auto [abs, rel] = resolve(arg);
      if (rel != "." && root_.linkInfo(rel)) {
        rename_ = rel;
        return !reply(350, "Ready for RNTO");
      }
      return !reply(550, "No such file");
    }
    if (verb == "RNTO") {
      std::string from = std::move(rename_);
      rename_.clear();
      if (from.empty()) return !reply(503, "RNFR first");
      auto [abs, rel] = resolve(arg);
      if (rel != "." && !root_.linkInfo(rel) && root_.rename(from, rel)) return !reply(250, "Renamed");
      return !reply(553, "Cannot rename");
    }
    if (verb == "SIZE" || verb == "MDTM") {
      auto [abs, rel] = resolve(arg);
      auto st = root_.info(rel);
      if (!st || !S_ISREG(st->st_mode)) return !reply(550, "No such file");
      if (verb == "SIZE") return !reply(213, std::to_string(st->st_size));
      return !reply(213, utcStamp(static_cast<std::int64_t>(st->st_mtime)));
    }
    if (verb == "REST") {
      bool digits =
          !arg.empty() && arg.size() <= 19 && arg.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return !reply(501, "Invalid offset");
      rest_ = std::stoull(arg);
      return !reply(350, "Restarting");
    }
    if (verb == "EPSV" || verb == "PASV") {
      closePassive();
      auto l = listenTcp("127.0.0.1", 0);
      if (!l) return !reply(425, "Cannot open passive port");
      passive_ = std::move(*l);
      const unsigned port = passive_->localPort();
      if (verb == "EPSV")
        return !reply(229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
      return !reply(227, "Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                             std::to_string(port % 256) + ")");
    }
    if (verb == "LIST" || verb == "NLST" || verb == "MLSD") {
      listing(verb, arg);
      return false;
    }
    if (verb == "RETR") {
      retrieve(arg);
      return false;
    }
    if (verb == "STOR" || verb == "STOU") {
      store(verb, arg);
      return false;
    }
    return !reply(502, "Command not implemented");
  }

  context base_;
  std::shared_ptr<socketStream> raw_;
  std::unique_ptr<stream> secure_;
  std::unique_ptr<bufferedReader> reader_;
  demoSessionSetup setup_;
  demoLimits L_;
  confinedFolder root_;
  std::string peerIP_;
  std::string given_;
  bool authed_ = false;
  std::string cwd_ = "/";
  std::unique_ptr<socketListener> passive_;
  std::uint64_t rest_ = 0;
  std::string rename_;
  bool private_ = false;
};

}  // namespace

void serveDemo(std::stop_token stop, std::shared_ptr<socketStream> conn, const demoSessionSetup& setup) {
  auto root = confinedFolder::open(setup.folder);
  if (!root) {
    conn->shutdown();
    conn->close();
    return;
  }
  session s(stop, std::move(conn), setup, std::move(*root));
  s.run();
}

}  // namespace tarvolin
