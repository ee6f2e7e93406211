#include "sftp/session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <future>
#include <thread>

#include "core/digest.h"
#include "net/process.h"
#include "sftp/askpass.h"
#include "sftp/channel.h"

namespace tarvolin::sftp {
namespace {

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

// A started `ssh` with its error output drained on a thread of its own. Ending
// it (on every way out) kills what still runs and waits for the error output.
class sshChild {
 public:
  sshChild(std::unique_ptr<process> p, std::size_t cap, std::chrono::milliseconds killGrace,
           std::chrono::milliseconds endDrain = std::chrono::milliseconds(0))
      : proc_(std::move(p)), log_(cap), killGrace_(killGrace), endDrain_(endDrain) {
    err_ = std::move(proc_->err);
    done_ = finished_.get_future();
    reader_ = std::jthread([this] {
      char buf[4096];
      for (;;) {
        auto n = err_->readSome(errCtx_, std::span<char>(buf, sizeof buf));
        if (!n) break;
        log_.write(std::string_view(buf, *n));
      }
      finished_.set_value();
    });
  }
  ~sshChild() { end(context().child(std::chrono::milliseconds(0))); }
  sshChild(const sshChild&) = delete;
  sshChild& operator=(const sshChild&) = delete;

  process& proc() { return *proc_; }

  // Closes `ssh`'s input and waits for it within `ctx` (killing it when `ctx`
  // ends first), then for its error output a short while more.
  void end(const context& ctx) {
    if (ended_) return;
    ended_ = true;
    if (proc_->in) (void)proc_->in->closeWrite();
    // Replies to requests nobody waits for any more (a loop that stopped
    // early) are read and dropped until `ssh` closes its output.
    if (proc_->out && endDrain_.count() > 0) {
      context drain = ctx.child(endDrain_);
      char buf[65536];
      while (proc_->out->readSome(drain, std::span<char>(buf, sizeof buf))) {
      }
    }
    (void)proc_->wait(ctx);
    // After a stop the rest of the log matters to nobody, and a descendant
    // that escaped the kill could hold the pipe open: the reader ends at once.
    if (ctx.stopped() || done_.wait_for(killGrace_) != std::future_status::ready) errCtx_.cancel();
    reader_.join();
  }
  const std::string& log() const { return log_.String(); }

 private:
  std::unique_ptr<process> proc_;
  std::unique_ptr<fdStream> err_;
  cappedBuffer log_;
  std::chrono::milliseconds killGrace_;
  std::chrono::milliseconds endDrain_;
  context errCtx_;
  std::promise<void> finished_;
  std::future<void> done_;
  std::jthread reader_;
  bool ended_ = false;
};

// When a trust file was last written, so that a session whose server was
// trusted afresh (or forgotten) since it signed in is not lent again.
struct trustStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t changedNs = 0;
  bool operator==(const trustStamp&) const = default;
};

std::optional<trustStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return trustStamp{st.st_dev, st.st_ino, st.st_size,
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// One signed-in `ssh` with its SFTP wire, owned by one user at a time.
struct liveSession {
  liveSession(std::unique_ptr<process> p, const limits& lim, context first)
      : child(std::move(p), lim.errorOutputCap, lim.killGrace, lim.endDrain),
        reader(*child.proc().out),
        writer(*child.proc().in),
        w(reader, writer, std::move(first), lim) {}
  liveSession(const liveSession&) = delete;
  liveSession& operator=(const liveSession&) = delete;

  std::string key;      // the account and how it signed in
  std::string account;  // the account's signature
  trustStamp trust;
  std::uint64_t generation = 0;
  bool pooled = false;                              // counted by the pool
  std::chrono::steady_clock::time_point keptSince;  // given back to the pool then
  std::unique_ptr<askpassServer> ask;
  sshChild child;
  streamChannel reader;
  streamChannel writer;
  wire w;
};

sessionPool::sessionPool(poolLimits lim) : lim_(lim) {
  reaper_ = std::jthread([this](std::stop_token stop) { closeExpired(std::move(stop)); });
}

sessionPool::~sessionPool() {
  reaper_.request_stop();
  wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  closeAll();
}

void sessionPool::closeNow(std::vector<std::unique_ptr<liveSession>> sessions) const {
  for (auto& s : sessions) {
    // Its input closed, `ssh` ends on its own; the limit only bounds a stuck one.
    s->child.end(context().child(lim_.closing));
    s.reset();
  }
}

void sessionPool::closeExpired(std::stop_token stop) {
  std::unique_lock l(mu_);
  while (!stop.stop_requested()) {
    auto now = clock::now();
    std::vector<std::unique_ptr<liveSession>> ending;
    auto soonest = clock::time_point::max();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->second.since >= lim_.idle) {
        if (auto k = kept_.find(it->second.session->account); k != kept_.end() && --k->second == 0)
          kept_.erase(k);
        ending.push_back(std::move(it->second.session));
        it = idle_.erase(it);
      } else {
        soonest = std::min(soonest, it->second.since + lim_.idle);
        ++it;
      }
    }
    if (!ending.empty()) {
      l.unlock();
      closeNow(std::move(ending));
      l.lock();
      continue;
    }
    if (soonest == clock::time_point::max()) {
      wake_.wait(l, stop, [this] { return !idle_.empty(); });
    } else {
      wake_.wait_until(l, stop, soonest, [] { return false; });
    }
  }
}

void sessionPool::closeAccount(const std::string& signature) {
  std::vector<std::unique_ptr<liveSession>> ending;
  {
    std::lock_guard l(mu_);
    ++generation_[signature];
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->second.session->account == signature) {
        ending.push_back(std::move(it->second.session));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    if (auto k = kept_.find(signature); k != kept_.end()) {
      k->second -= std::min(k->second, ending.size());
      if (k->second == 0) kept_.erase(k);
    }
  }
  closeNow(std::move(ending));
}

void sessionPool::closeAll() {
  std::vector<std::unique_ptr<liveSession>> ending;
  {
    std::lock_guard l(mu_);
    closedAll_ = true;
    for (auto& [key, entry] : idle_) {
      if (auto k = kept_.find(entry.session->account); k != kept_.end() && --k->second == 0) kept_.erase(k);
      ending.push_back(std::move(entry.session));
    }
    idle_.clear();
  }
  closeNow(std::move(ending));
}

std::uint64_t sessionPool::started() const {
  std::lock_guard l(mu_);
  return started_;
}

std::uint64_t sessionPool::reused() const {
  std::lock_guard l(mu_);
  return reused_;
}

std::uint64_t sessionPool::probed() const {
  std::lock_guard l(mu_);
  return probed_;
}

std::size_t sessionPool::idle() const {
  std::lock_guard l(mu_);
  return idle_.size();
}

void sessionPool::noteStarted() {
  std::lock_guard l(mu_);
  ++started_;
}

void sessionPool::noteReused() {
  std::lock_guard l(mu_);
  ++reused_;
}

void sessionPool::noteProbed() {
  std::lock_guard l(mu_);
  ++probed_;
}

std::unique_ptr<liveSession> sessionPool::take(const std::string& key) {
  std::lock_guard l(mu_);
  auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto s = std::move(it->second.session);
  idle_.erase(it);
  return s;
}

std::optional<std::uint64_t> sessionPool::admit(const std::string& account) {
  std::lock_guard l(mu_);
  if (closedAll_) return std::nullopt;
  auto& n = kept_[account];
  if (n >= lim_.perServer) return std::nullopt;
  ++n;
  return generation_[account];
}

void sessionPool::giveBack(std::unique_ptr<liveSession> s) {
  {
    std::lock_guard l(mu_);
    if (!closedAll_ && generation_[s->account] == s->generation) {
      std::string key = s->key;
      const auto now = clock::now();
      s->keptSince = now;
      idle_.emplace(std::move(key), idleEntry{std::move(s), now});
      wake_.notify_all();
      return;
    }
  }
  retire(std::move(s));
}

void sessionPool::retire(std::unique_ptr<liveSession> s) {
  {
    std::lock_guard l(mu_);
    if (auto k = kept_.find(s->account); k != kept_.end() && --k->second == 0) kept_.erase(k);
  }
  std::vector<std::unique_ptr<liveSession>> one;
  one.push_back(std::move(s));
  closeNow(std::move(one));
}

std::optional<std::vector<hostKey>> scanCache::fresh(const std::string& key, clock::duration age) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || now_() - it->second.at >= age) return std::nullopt;
  return it->second.keys;
}

void scanCache::remember(const std::string& key, std::vector<hostKey> keys) {
  std::lock_guard lock(mu_);
  entries_[key] = scanEntry{std::move(keys), now_()};
}

void scanCache::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::string scanCacheKey(const profile& p) {
  std::string key = p.endpoint();
  if (p.useSSHConfig) {
    key.push_back('\0');
    key += "ssh-config";
  }
  return key;
}

std::string trustPath(const sshSetup& s, const profile& p) {
  return s.data + "/host-" + sha256Hex(p.endpoint());
}

bool isTrusted(const sshSetup& s, const profile& p) {
  struct stat st {};
  return ::stat(trustPath(s, p).c_str(), &st) == 0;
}

std::optional<std::string> knownHostsValue(const std::string& path) {
  if (path.find("${") != std::string::npos) return std::nullopt;
  // Inside the quotes `ssh` keeps every other byte as it is, control
  // characters included, so only these need escaping.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::expected<std::vector<std::string>, problem> sessionArguments(const profile& p,
                                                                  const std::string& trustFile,
                                                                  bool withPassword,
                                                                  std::vector<std::string> base) {
  auto known = knownHostsValue(trustFile);
  if (!known)
    return std::unexpected(problems::trustStore("Connect", situations::trustStore::trustFile,
                                                "Tarvolin cannot pass its trust file to OpenSSH",
                                                "Choose a settings folder whose path has no ${ sequence."));
  std::vector<std::string> a = std::move(base);
  if (withPassword) {
    a.insert(a.end(),
             {"-o", "BatchMode=no", "-o", "PreferredAuthentications=publickey,password,keyboard-interactive",
              "-o", "NumberOfPasswordPrompts=1"});
  } else {
    a.insert(a.end(), {"-o", "BatchMode=yes"});
  }
  a.insert(a.end(), {"-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + *known,
                     "-o", "GlobalKnownHostsFile=none", "-o", "UpdateHostKeys=no",
                     "-o", "ClearAllForwardings=yes",   "-o", "ConnectTimeout=8",
                     "-o", "ServerAliveInterval=10",    "-o", "ServerAliveCountMax=2",
                     "-p", std::to_string(p.port),      "-l", p.user});
  if (!p.key.empty()) {
    std::string key;
    for (char c : p.key) {
      key.push_back(c);
      if (c == '%') key.push_back('%');
    }
    a.insert(a.end(), {"-o", "IdentitiesOnly=yes", "-i", key});
  }
  if (p.useSSHConfig) a.insert(a.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=none"});
  a.insert(a.end(), {"-s", "--", p.host, "sftp"});
  return a;
}

problem connectionIssue(std::string_view log, const std::optional<error>& err, bool withPassword) {
  std::string t = lowerCase(log);
  if (contains(t, "host key verification failed") || contains(t, "host identification has changed") ||
      contains(t, "host key for"))
    return problems::hostKeyRejected();
  bool denied = contains(t, "permission denied");
  if (denied && withPassword)
    return problems::loginRejected("Sign in", situations::loginRejected::password,
                                   "The server refused your sign-in",
                                   "Check your username and password, then try again.");
  if (denied && (contains(t, "password") || contains(t, "keyboard-interactive")))
    return problems::passwordRequired(
        "Sign in", situations::passwordRequired::sftp, "This server asks for a password",
        "Enter the password for this account, or check that your SSH key is accepted by the server.");
  if (denied || contains(t, "sign_and_send_pubkey"))
    return problems::loginRejected(
        "Sign in", situations::loginRejected::key, "The server refused your sign-in",
        "Check your username and SSH key. If your key has a passphrase, unlock it in your SSH agent "
        "first.");
  if (contains(t, "subsystem request failed")) return problems::subsystem();
  if (err || contains(t, "timed out") || contains(t, "could not resolve") ||
      contains(t, "connection refused") || contains(t, "no route"))
    return problems::unreachable();
  return problems::sessionFailed();
}

namespace {

// What a kept session must match to be lent: the account, and the key and
// password it signed in with.
std::string sessionKeyOf(const profile& p, const std::string& password) {
  std::string key = p.signature();
  key.push_back('\0');
  key += p.key;
  key.push_back('\0');
  key += sha256Hex(password);
  return key;
}

// Whether the process is held still (stopped by a signal or a debugger): so
// it sends nothing, which looks just like a session with nothing to say. A
// state that cannot be read counts as held, so the server is asked instead.
bool heldStill(pid_t pid) {
  auto fd = openFile("/proc/" + std::to_string(pid) + "/stat", O_RDONLY);
  if (!fd) return true;
  auto text = readUpTo(fd->get(), 4096, "the state of ssh");
  if (!text) return true;
  const auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return true;
  const char state = (*text)[close + 2];
  return state == 'T' || state == 't';
}

// Whether a kept session may be lent, within `ctx`; the server's answer is
// awaited for `probe` at most, so a frozen session costs the next job that
// long, not its whole stall limit. A reply that is not the one asked for (one
// left over from its last work) fails it. One given back a moment ago is
// taken on what this side can see: its last work had every reply, and its
// `ssh` has neither sent more nor gone nor been held still.
bool stillAnswers(sessionPool& pool, liveSession& s, const context& ctx) {
  s.w.rebind(ctx.child(pool.lim().probe));
  if (s.w.replyReady()) return false;
  if (std::chrono::steady_clock::now() - s.keptSince < pool.lim().fresh && s.w.settled() &&
      s.child.proc().out->quiet() && !heldStill(s.child.proc().pid()))
    return true;
  pool.noteProbed();
  return static_cast<bool>(s.w.realpath("."));
}

}  // namespace

std::optional<problem> openSession(const sshSetup& s, const context& parent, const profile& given,
                                   std::chrono::milliseconds timeout, const sessionWork& work,
                                   versionWait version) {
  auto [p, refused] = given.checked();
  if (refused) return refused;
  const std::string trust = trustPath(s, p);
  auto stamp = stampOf(trust);
  if (!stamp) return problems::notTrusted();
  const std::string endpoint = p.endpoint();
  if (s.backoff != nullptr) {
    if (auto paused = s.backoff->paused(endpoint)) return paused;
  }

  context ctx = parent.child(timeout);
  struct cancelOnExit {
    const context& c;
    ~cancelOnExit() { c.cancel(); }
  } cancelGuard{ctx};

  std::string password = p.password;
  if (password.empty() && s.heldPassword) password = s.heldPassword(p);
  const bool withPassword = !password.empty();
  const std::string key = s.pool != nullptr ? sessionKeyOf(p, password) : std::string();

  std::unique_ptr<liveSession> session;
  std::optional<problem> result;
  bool started = false;  // the work already ran, right behind INIT
  while (s.pool != nullptr) {
    auto kept = s.pool->take(key);
    if (!kept) break;
    if (kept->trust == *stamp && stillAnswers(*s.pool, *kept, ctx)) {
      session = std::move(kept);
      s.pool->noteReused();
      break;
    }
    s.pool->retire(std::move(kept));
  }

  if (!session) {
    std::vector<std::string> base = {"-F", "none"};
    if (p.useSSHConfig) {
      if (!s.sshConfigArgs) return problems::sshConfigUnusable();
      auto b = s.sshConfigArgs(ctx, p, withPassword);
      if (!b) return b.error();
      base = std::move(*b);
    }
    auto args = sessionArguments(p, trust, withPassword, std::move(base));
    if (!args) return args.error();

    std::unique_ptr<askpassServer> ask;
    if (withPassword) {
      auto a = startAskpassFor(password, "", 1, s.lim);
      if (!a) return problems::askpassUnavailable();
      ask = std::move(*a);
    }

    processOptions o;
    o.program = s.sshProgram;
    o.args = std::move(*args);
    o.env = sshEnv(ask.get(), s.askpassProgram);
    o.in = stdioMode::pipe;
    o.out = stdioMode::pipe;
    o.err = stdioMode::pipe;
    auto spawned = process::spawn(o);
    if (!spawned) {
      const error& e = spawned.error();
      if (e.message.rfind("pipe", 0) == 0 || e.message.rfind("eventfd", 0) == 0)
        return explain("Start SFTP", e);
      return problems::sshMissing("Start SFTP", situations::sshMissing::start, "OpenSSH could not be started",
                                  "Enable OpenSSH on this computer and try again.");
    }
    if (s.pool != nullptr) s.pool->noteStarted();
    session = std::make_unique<liveSession>(std::move(*spawned), s.lim, ctx);
    session->ask = std::move(ask);
    session->key = key;
    session->account = p.signature();
    session->trust = *stamp;
    {
      // A stop of the session ends `ssh` at once, whatever the work is doing.
      process& proc = session->child.proc();
      std::stop_callback killOnStop(ctx.token(), [&proc] { proc.signalGroup(SIGKILL); });
      // Bigger pipes than the default 64 KiB let a batch of requests, and many
      // replies, pass without waking either side for each part. A refusal (a
      // lower system limit) only costs speed.
      for (int fd : {proc.in->writeFd(), proc.out->readFd()})
        (void)::fcntl(fd, F_SETPIPE_SZ, s.lim.pipeBytes);
      const bool ahead = version == versionWait::ahead && work;
      auto ok = ahead ? session->w.initializeAhead() : session->w.initialize();
      if (ok && ahead) {
        // The work's first requests follow INIT; its result counts only
        // once the server answered the version exchange.
        started = true;
        result = work(session->w);
        ok = session->w.awaitVersion();
      }
      if (!ok) {
        session->child.end(ctx);
        problem issue = connectionIssue(session->child.log(), ctx.done(), withPassword);
        // The user's own cancellation says nothing about the server.
        if (s.backoff != nullptr && countsAgainstEndpoint(issue.code) && !parent.stopped())
          s.backoff->failed(endpoint);
        return issue;
      }
    }
    if (s.backoff != nullptr) s.backoff->succeeded(endpoint);
    // Signed in: the password is not asked for again, and a kept session
    // holds no channel for it.
    if (session->ask) session->ask->close();
    if (s.pool != nullptr) {
      if (auto generation = s.pool->admit(session->account)) {
        session->pooled = true;
        session->generation = *generation;
      }
    }
  }

  if (!started) {
    session->w.rebind(ctx);
    process& proc = session->child.proc();
    std::stop_callback killOnStop(ctx.token(), [&proc] { proc.signalGroup(SIGKILL); });
    result = work ? work(session->w) : std::nullopt;
  }
  // Only a session whose work went through untroubled is lent again: after a
  // failure its stream may hold what nobody reads, and after a stop `ssh` is gone.
  const bool clean = (!result || result->warning) && !ctx.done() && !session->w.replyReady();
  if (session->pooled && clean) {
    session->w.rebind(context());
    s.pool->giveBack(std::move(session));
  } else {
    session->child.end(ctx);
    if (session->pooled) s.pool->retire(std::move(session));
  }
  if (result && !result->warning && ctx.done())
    return problems::connectionClosed(
        "Transfer", situations::connectionClosed::transfer,
        "Check the network and reconnect. An unfinished transfer may leave a temporary file.");
  return result;
}

}  // namespace tarvolin::sftp
