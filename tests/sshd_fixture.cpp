/*
 * Prepares the machine once per program (account, password, sshd's run folder), then builds each
 * server from a fresh temporary folder that holds its keys, configuration, log and optional SFTP
 * script. Everything startSshd makes is recorded in the sshdServer as soon as it exists, so an
 * early return cleans up through the destructor. A server is handed out only after a TCP
 * connection to it succeeds. Its profiles, log and marker files then stay usable until
 * destruction, even after stop().
 */
#include "tests/sshd_fixture.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/problem.h"
#include "net/socket.h"
#include "platform/private_file.h"
#include "tests/run_tool.h"

namespace tarvolin::testing {
namespace fs = std::filesystem;

const char* const sshTestUser = "tarvolin-ssh";

namespace {

using namespace std::chrono_literals;

// The ASSERT macros return only from the lambda, which call_once then counts as done. The caller
// therefore has to ask HasFatalFailure whether the setup went through.
void ensureSshAccount() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (getpwnam(sshTestUser) == nullptr) {
      ASSERT_EQ(geteuid(), 0u) << "the SSH test account is missing and only root can create it";
      // Another test program may be making the account at this moment.
      ASSERT_TRUE(retried([] {
        // Losing the race to another program counts as success: useradd fails, but the lookup
        // after it finds the account.
        return runTool("useradd", {"-m", "-s", "/bin/sh", sshTestUser}) || getpwnam(sshTestUser) != nullptr;
      }));
    }
    ASSERT_TRUE(retried(
        [] { return runTool("chpasswd", {}, std::string(sshTestUser) + ":" + sshTestPassword() + "\n"); }));
    // sshd refuses to start without its privilege-separation folder.
    fs::create_directories("/run/sshd");
    ::chmod("/run/sshd", 0755);
  });
}

// Gives empty text for a file that is missing or can't be opened; callers rely on this instead of
// an error.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Test programs run side by side and each sets the account's password, so the
// random password is drawn once per machine and kept in a root-only file.
const std::string& sshTestPassword() {
  static const std::string pw = [] {
    const std::string folder = "/var/lib/tarvolin-tests";
    const std::string file = folder + "/sshd-password";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::string fresh = "Pw-" + randomHex(12).value_or("a9f3c0d2e1b4");
    (void)platform::writeNewPrivateFile(file, fresh);
    // The text in the file wins over this program's own draw, so that programs sharing the account
    // agree. Another program may still be writing it, so a length other than the expected one
    // means read again, for up to 50 x 10 ms, half a second.
    for (int i = 0; i < 50; ++i) {
      std::string kept = readText(file);
      if (kept.size() == fresh.size()) return kept;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fresh;
  }();
  return pw;
}

// Port 0 lets the kernel pick, and the number must be read before the socket closes. Nothing
// reserves the port afterwards, so use it soon. Gives 0 when listening fails.
std::uint16_t freeLoopbackPort() {
  auto l = listenTcp("127.0.0.1", 0);
  if (!l) return 0;
  std::uint16_t port = (*l)->localPort();
  (*l)->close();
  return port;
}

std::unique_ptr<sshdServer> startSshd(const sshdOptions& opts) {
  ensureSshAccount();
  if (::testing::Test::HasFatalFailure()) return nullptr;
  std::unique_ptr<sshdServer> s(new sshdServer());
  std::string base = (fs::temp_directory_path() / "tarvolin-sshd-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so base holds the real path from here on.
  if (::mkdtemp(base.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return nullptr;
  }
  // Set before anything else can fail, since the destructor removes only a folder it knows.
  // mkdtemp makes it 0700; the test account needs 0755 to reach the files inside.
  s->folder_ = base;
  ::chmod(base.c_str(), 0755);

  s->hostKey_ = opts.hostKeyFile;
  if (s->hostKey_.empty()) {
    s->hostKey_ = base + "/host_" + opts.hostKeyType;
    std::vector<std::string> args = {"-q", "-t", opts.hostKeyType, "-N", "", "-f", s->hostKey_};
    // Position 3 is just after the type, giving "-q -t rsa -b 2048 -N ...".
    if (opts.hostKeyType == "rsa") args.insert(args.begin() + 3, {"-b", "2048"});
    EXPECT_TRUE(runTool("ssh-keygen", args));
  }
  // A public key line reads "type blob comment"; only the second field is kept. A reused host key
  // needs its .pub file beside it.
  std::istringstream pub(readText(s->hostKey_ + ".pub"));
  std::string type;
  pub >> type >> s->hostKeyBlob_;

  s->clientKey_ = base + "/client_ed25519";
  EXPECT_TRUE(runTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", s->clientKey_}));
  { std::ofstream(base + "/authorized_keys") << readText(s->clientKey_ + ".pub"); }
  ::chmod((base + "/authorized_keys").c_str(), 0644);

  std::string subsystem = "internal-sftp";
  if (opts.oneSFTPSession || opts.sftpLog || opts.sftpOpenFiles > 0 || opts.holdSessions) {
    // sftp-server under a script of the fixture's, writable files for it
    // beside. With one session at a time, the lock is held for the life of
    // the first session's sftp-server; a second finds it taken and ends
    // before any SFTP is spoken.
    const std::string lock = base + "/sftp.lock", script = base + "/sftp-subsystem";
    // Made beforehand and writable by everyone, because the script runs as the test account, which
    // can't create files in this folder.
    for (const std::string& f : {lock, s->refusalsFile(), s->sftpLogFile()}) {
      std::ofstream(f).flush();
      ::chmod(f.c_str(), 0666);
    }
    // Held sessions wait before trying the lock, so they don't occupy it. Status 75 is what flock
    // returns for a taken lock, which tells a refusal apart from sftp-server's own endings; the
    // script passes either status on.
    std::ofstream(script)
        << "#!/bin/sh\n"
        << (opts.sftpOpenFiles > 0 ? "ulimit -n " + std::to_string(opts.sftpOpenFiles) + "\n" : "")
        << (opts.holdSessions ? "while [ -e " + s->holdFile() + " ]; do sleep 0.05; done\n" : "")
        << (opts.oneSFTPSession ? "flock -n -E 75 " + lock + " " : "") << "/usr/lib/openssh/sftp-server "
        << opts.sftpOptions << (opts.sftpLog ? " -e -l INFO 2>>" + s->sftpLogFile() : "") << "\nended=$?\n"
        << "[ $ended -eq 75 ] && echo refused >> " << s->refusalsFile() << "\nexit $ended\n";
    ::chmod(script.c_str(), 0755);
    subsystem = script;
  }

  s->port_ = freeLoopbackPort();
  std::string conf = base + "/sshd_config";
  {
    std::ofstream f(conf);
    // The SFTP options are added here only for internal-sftp, as the script already carries them.
    // StrictModes is off so that sshd accepts key files whatever the ownership and modes of the
    // folders above them.
    f << "Port " << s->port_ << "\nListenAddress 127.0.0.1\nHostKey " << s->hostKey_ << "\n"
      << "PidFile " << base << "/sshd.pid\nAuthorizedKeysFile " << base << "/authorized_keys"
      << (opts.authorizedKeysFile.empty() ? "" : " " + opts.authorizedKeysFile) << "\n"
      << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
      << "PermitRootLogin no\nAllowUsers " << sshTestUser << "\nStrictModes no\nMaxAuthTries 3\n"
      << "MaxStartups 100\nLoginGraceTime 20\nSubsystem sftp " << subsystem
      << (opts.sftpOptions.empty() || subsystem != "internal-sftp" ? "" : " " + opts.sftpOptions)
      << "\nLogLevel VERBOSE\n";
  }
  // With -D sshd stays in the foreground, so the spawned process is the listener itself, the one
  // pid() reports and stop() ends.
  processOptions o;
  o.program = "/usr/sbin/sshd";
  o.args = {"-D", "-f", conf, "-E", base + "/sshd.log"};
  auto p = process::spawn(o);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
  if (!p) return nullptr;
  s->proc_ = std::move(*p);

  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto c = dialTcp(context().child(1s), "127.0.0.1", s->port_)) {
      (*c)->close();
      return s;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The log has to be read before the return, which destroys the server and its folder.
  ADD_FAILURE() << "sshd did not start: " << s->log();
  return nullptr;
}

profile sshdServer::keyProfile() const {
  profile p;
  p.host = "127.0.0.1";
  p.port = port_;
  p.user = sshTestUser;
  p.key = clientKey_;
  return p;
}

profile sshdServer::passwordProfile() const {
  profile p = keyProfile();
  p.key.clear();
  p.password = sshTestPassword();
  return p;
}

// Only the last folder changes owner: for "a/b", b goes to the test account while a newly made a
// stays with the creating user.
std::string sshdServer::accountFolder(const std::string& name) const {
  const std::string path = folder_ + "/" + name;
  fs::create_directories(path);
  struct passwd* pw = ::getpwnam(sshTestUser);
  EXPECT_NE(pw, nullptr);
  if (pw != nullptr) {
    EXPECT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
  }
  return path;
}

std::vector<pid_t> sshChildren() { return sshChildren(::getpid()); }

std::vector<pid_t> sshChildren(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold spaces, so read after its last ")".
    const std::string stat = readText(d.path() / "stat");
    // A process that ended since the listing reads as empty text, has no parentheses and is
    // skipped. From "412 (ssh) S 400 ..." the name is "ssh", the state S and the parent 400.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    // Counts direct children with exactly this name, so sshd doesn't match; a zombie has already
    // ended and is left out.
    if (stat.substr(open + 1, close - open - 1) == "ssh" && ppid == parent && state != 'Z')
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::string sshdServer::log() const { return readText(folder_ + "/sshd.log"); }

// Can be called repeatedly, as the destructor does after a test's own call. The folder stays, so
// the log can still be read.
void sshdServer::stop() {
  if (proc_) {
    (void)proc_->terminate();
    proc_.reset();
  }
}

sshdServer::~sshdServer() {
  stop();
  if (folder_.empty()) return;
  // A connection child of sshd that was stopped with it can still append its
  // last line to the log while the folder is being removed; try again briefly
  // so no folder is left behind.
  for (int tries = 0; tries < 20; ++tries) {
    // The error code overloads keep a failed removal from throwing out of the destructor; after 20
    // tries, about a second of waiting, it gives up silently.
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (!fs::exists(folder_, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tarvolin::testing
