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

}  // namespace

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
    return problems::unreachable(situations::unreachable::connect,
                                 "Check the address, port and network, then try again.");
  return problems::sessionFailed();
}

std::optional<problem> openSession(const sshSetup& s, const context& parent, const profile& given,
                                   std::chrono::milliseconds timeout, const sessionWork& work) {
  auto [p, refused] = given.checked();
  if (refused) return refused;
  const std::string trust = trustPath(s, p);
  struct stat st {};
  if (::stat(trust.c_str(), &st) != 0) return problems::notTrusted();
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
  sshChild child(std::move(*spawned), s.lim.errorOutputCap, s.lim.killGrace, s.lim.endDrain);
  // A stop of the session ends `ssh` at once, whatever the work is doing.
  std::stop_callback killOnStop(ctx.token(), [&child] { child.proc().signalGroup(SIGKILL); });

  // Bigger pipes than the default 64 KiB let a batch of requests, and many
  // replies, pass without waking either side for each part. A refusal (a
  // lower system limit) only costs speed.
  for (int fd : {child.proc().in->writeFd(), child.proc().out->readFd()})
    (void)::fcntl(fd, F_SETPIPE_SZ, s.lim.pipeBytes);
  streamChannel reader(*child.proc().out);
  streamChannel writer(*child.proc().in);
  wire w(reader, writer, ctx, s.lim);
  if (auto ok = w.initialize(); !ok) {
    child.end(ctx);
    problem issue = connectionIssue(child.log(), ctx.done(), withPassword);
    // The user's own cancellation says nothing about the server.
    if (s.backoff != nullptr && countsAgainstEndpoint(issue.code) && !parent.stopped())
      s.backoff->failed(endpoint);
    return issue;
  }
  if (s.backoff != nullptr) s.backoff->succeeded(endpoint);

  std::optional<problem> result = work ? work(w) : std::nullopt;
  child.end(ctx);
  if (ask) ask->close();
  if (result && !result->warning && ctx.done())
    return problems::connectionClosed(
        "Transfer", situations::connectionClosed::transfer,
        "Check the network and reconnect. An unfinished transfer may leave a temporary file.");
  return result;
}

}  // namespace tarvolin::sftp
