#include "tests/vsftpd_fixture.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "net/socket.h"
#include "tests/run_tool.h"

namespace tarvolin::testing {

const char* const ftpTestUser = "tarvolin-ftp";
const char* const ftpTestPassword = "Ftp-test-Pass1";

namespace {

namespace fs = std::filesystem;
// Home of the account, shared by all server instances and left in place afterwards; vsftpd
// sessions start in the instance's own `local_root` instead.
const char* const testHome = "/var/lib/tarvolin-test-ftp";

// Throws when no folder can be made: an empty path would put the server's
// root at "/root", which the fixture then gives to the test account.
std::string reachableTempFolder(const char* prefix) {
  // mkdtemp overwrites the six X in place, so the template must end in them and the string itself
  // becomes the real folder name.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  // The test account must reach its folder inside.
  chmod(pattern.c_str(), 0755);
  return pattern;
}

// The local account both servers sign in; made once, as root.
void ensureFtpAccount() {
  static std::once_flag once;
  // The body is a lambda without a result because the fatal ASSERT macros return from the function
  // they stand in and need it to be void.
  std::call_once(once, [] {
    if (getpwnam(ftpTestUser) == nullptr) {
      ASSERT_EQ(geteuid(), 0u) << "the FTP test account is missing and only root can create it";
      // useradd also fails when another process has made the account in the meantime, so finding
      // the account counts as success.
      ASSERT_TRUE(retried([] {
        return runTool("useradd", {"-M", "-d", testHome, "-s", "/bin/sh", ftpTestUser}) ||
               getpwnam(ftpTestUser) != nullptr;
      }));
    }
    // useradd ran with -M, which makes no home folder, so it is made and handed over here.
    fs::create_directories(testHome);
    const passwd* pw = getpwnam(ftpTestUser);
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(testHome, pw->pw_uid, pw->pw_gid), 0);
    // Set even when the account already existed, so that one left with another password can still
    // sign in.
    ASSERT_TRUE(retried(
        [] { return runTool("chpasswd", {}, std::string(ftpTestUser) + ":" + ftpTestPassword + "\n"); }));
  });
}

void ownByAccount(const std::string& path) {
  const passwd* pw = getpwnam(ftpTestUser);
  if (pw != nullptr) (void)chown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

// Tries up to 200 times with 25 ms between tries: about 5 s when connections are refused at once,
// longer when attempts use up their 200 ms.
void waitListening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    auto c = dialTcp(context().child(std::chrono::milliseconds(200)), "127.0.0.1", port);
    if (c) {
      (*c)->close();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  FAIL() << "the FTP server did not start listening on port " << port;
}

}  // namespace

// The error code overload keeps a failed removal from throwing out of the destructor.
testCertificate::~testCertificate() {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

std::unique_ptr<testCertificate> makeTestCertificate(const std::string& commonName) {
  auto c = std::make_unique<testCertificate>();
  c->folder = reachableTempFolder("tarvolin-cert-");
  c->certFile = c->folder + "/cert.pem";
  c->keyFile = c->folder + "/key.pem";
  // -nodes leaves the key without a passphrase, so a server can load it with nobody there to type
  // one.
  EXPECT_TRUE(runTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", c->keyFile, "-out", c->certFile, "-days", "2", "-subj",
                                  "/CN=" + commonName + "/O=Tarvolin tests"}));
  return c;
}

// Works in three openssl steps: a self-signed authority, a key and signing request for the server,
// then the authority's signature on that request. The authority's key and the request stay in the
// same folder and go with it.
std::unique_ptr<issuedCertificate> makeIssuedCertificate(const std::string& dnsName) {
  auto c = std::make_unique<issuedCertificate>();
  c->folder = reachableTempFolder("tarvolin-ca-");
  c->caFile = c->folder + "/ca.pem";
  const std::string caKey = c->folder + "/ca-key.pem", csr = c->folder + "/leaf.csr",
                    ext = c->folder + "/leaf.ext";
  c->certFile = c->folder + "/cert.pem";
  c->keyFile = c->folder + "/key.pem";
  // The unnamed stream closes at the end of this statement, so the extensions are on disk before
  // openssl reads them.
  std::ofstream(ext) << "subjectAltName=DNS:" << dnsName << "\nextendedKeyUsage=serverAuth\n"
                     << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n";
  EXPECT_TRUE(runTool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", caKey, "-out", c->caFile, "-days", "2", "-subj",
                                  "/CN=Tarvolin test authority"}));
  EXPECT_TRUE(runTool("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", c->keyFile, "-out", csr, "-subj", "/CN=" + dnsName}));
  // The DNS name has to come from the extension file, because the request carries only the common
  // name.
  EXPECT_TRUE(runTool("openssl", {"x509", "-req", "-in", csr, "-CA", c->caFile, "-CAkey", caKey,
                                  "-CAcreateserial", "-out", c->certFile, "-days", "2", "-extfile", ext}));
  return c;
}

// Binding port 0 lets the system choose. The listener is closed again so that the server can bind
// the number; 0 means that no listener could be opened.
std::uint16_t freePort() {
  auto l = listenTcp("127.0.0.1", 0);
  if (!l) return 0;
  std::uint16_t port = (*l)->localPort();
  (*l)->close();
  return port;
}

// The processes go first, so that none still writes into the folder while it is removed.
ftpTestServer::~ftpTestServer() {
  stop();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// Every process below `root` (sessions of a forking server live outside its
// process group), or only those at least `fromDepth` generations below it.
static std::vector<pid_t> descendants(pid_t root, int fromDepth = 1) {
  // One pass over /proc maps each parent to its children; the tree is then walked from `root`.
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    std::string name = d.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(d.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one: "42 (a) b) S 17" gives state S and parent 17. A process that
    // ended meanwhile leaves an empty line and is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out;
  std::vector<std::pair<pid_t, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [p, depth] = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      // With listener 10, its child 20 and grandchild 30, a `fromDepth` of 2 gives only 30; 20 is
      // left out but still queued, or 30 would not be reached.
      if (depth + 1 >= fromDepth) out.push_back(c);
      todo.emplace_back(c, depth + 1);
    }
  }
  return out;
}

std::size_t ftpTestServer::killSessionWorkers() {
  if (!proc_) return 0;
  // The listener forks a privileged process per connection, which forks the
  // one that serves the signed-in account's commands and data.
  auto workers = descendants(proc_->pid(), 2);
  for (pid_t p : workers) ::kill(p, SIGKILL);
  return workers.size();
}

void ftpTestServer::stop() {
  if (proc_) {
    // Collected before the listener ends: its orphans then get another parent and can no longer be
    // found from its pid.
    auto sessions = descendants(proc_->pid());
    (void)proc_->terminate();
    for (pid_t p : sessions) ::kill(p, SIGKILL);
    proc_.reset();
  }
}

void ftpTestServer::put(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(root_) / relative;
  // Climbs until the path is no longer than root_: for "a/b/f.txt" it visits root/a/b and root/a,
  // then stops. `relative` must not start with a slash, since joining would then drop root_.
  for (fs::path dir = p.parent_path(); dir.string().size() > root_.size(); dir = dir.parent_path()) {
    if (!fs::exists(dir)) {
      fs::create_directories(dir);
    }
  }
  // New folders belong to the user running the tests, so each level is handed over for the account
  // to write there.
  for (fs::path dir = p.parent_path(); dir.string().size() > root_.size(); dir = dir.parent_path())
    ownByAccount(dir.string());
  std::ofstream(p, std::ios::binary) << content;
  ownByAccount(p.string());
}

std::unique_ptr<ftpTestServer> startVsftpd(const vsftpdOptions& opts) {
  ensureFtpAccount();
  // The constructor is protected and open to this friend only, so make_unique cannot call it.
  std::unique_ptr<ftpTestServer> s(new ftpTestServer());
  s->folder_ = reachableTempFolder("tarvolin-vsftpd-");
  s->root_ = s->folder_ + "/root";
  fs::create_directories(s->root_);
  fs::create_directories(s->folder_ + "/empty");
  ownByAccount(s->root_);
  std::string cert = opts.certFile, key = opts.keyFile;
  // A given certificate needs its key given too; without a certificate, a key in the options is
  // replaced by the fresh pair.
  if (opts.tls != ftpTLSMode::none && cert.empty()) {
    s->cert_ = makeTestCertificate();
    cert = s->cert_->certFile;
    key = s->cert_->keyFile;
  }
  s->port_ = freePort();
  std::string conf = s->folder_ + "/vsftpd.conf";
  {
    // The inner block closes the file, so the whole configuration is written before vsftpd starts.
    std::ofstream f(conf);
    // background=NO keeps the listener as the spawned process itself, which the walks from
    // proc_->pid() depend on.
    f << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << s->port_ << "\n"
      << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
      << "local_root=" << s->root_ << "\nsecure_chroot_dir=" << s->folder_ << "/empty\n"
      << "delay_failed_login=0\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\npam_service_name=vsftpd\n"
      << "pasv_enable=YES\npasv_address=127.0.0.1\nuse_localtime=NO\nmax_per_ip=50\nmax_clients=100\n"
      << "vsftpd_log_file=" << s->folder_ << "/vsftpd.log\n";
    if (opts.idleSeconds > 0) f << "idle_session_timeout=" << opts.idleSeconds << "\n";
    f << "chmod_enable=" << (opts.chmodEnable ? "YES" : "NO") << "\n";
    if (opts.tls != ftpTLSMode::none) {
      f << "ssl_enable=YES\nrsa_cert_file=" << cert << "\nrsa_private_key_file=" << key << "\n"
        << "require_ssl_reuse=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
        << "ssl_tlsv1=NO\nssl_sslv2=NO\nssl_sslv3=NO\n";
      if (opts.tls == ftpTLSMode::implicitTLS) f << "implicit_ssl=YES\n";
    }
  }
  processOptions o;
  o.program = "/usr/sbin/vsftpd";
  o.args = {conf};
  auto p = process::spawn(o);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
  // Returning here destroys `s`, which removes the folder already made.
  if (!p) return nullptr;
  s->proc_ = std::move(*p);
  waitListening(s->port_);
  return s;
}

std::string pureFtpdProgram() {
  const char* path = "/opt/tarvolin-test/pure-ftpd/usr/sbin/pure-ftpd";
  return access(path, X_OK) == 0 ? path : "";
}

std::unique_ptr<ftpTestServer> startPureFtpd() {
  ensureFtpAccount();
  std::string program = pureFtpdProgram();
  EXPECT_FALSE(program.empty()) << "pure-ftpd is missing: run scripts/setup-deps";
  if (program.empty()) return nullptr;
  std::unique_ptr<ftpTestServer> s(new ftpTestServer());
  s->folder_ = reachableTempFolder("tarvolin-pureftpd-");
  s->root_ = s->folder_ + "/root";
  fs::create_directories(s->root_);
  ownByAccount(s->root_);
  s->port_ = freePort();
  processOptions o;
  o.program = program;
  // -l unix: the system account; -E: no anonymous sign-in; -H: no name look-ups.
  o.args = {"-S", "127.0.0.1," + std::to_string(s->port_), "-l", "unix", "-E", "-H", "-c", "50", "-C", "50"};
  auto p = process::spawn(o);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
  if (!p) return nullptr;
  s->proc_ = std::move(*p);
  waitListening(s->port_);
  return s;
}

}  // namespace tarvolin::testing
