#pragma once
// OpenSSH's sshd for tests, on 127.0.0.1 on a free port with its own temporary
// configuration, host key and log. It signs in the local test account
// `sshTestUser` with a password (random for each test run, set when the fixture
// first starts) or with the client key the fixture makes. The account is
// created when missing (the tests run as root). Destroying it stops sshd and
// every session it started, and removes its folder.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/profile.h"
#include "net/process.h"

namespace tarvolin::testing {

extern const char* const sshTestUser;
// The account's password for this test run.
const std::string& sshTestPassword();

struct sshdOptions {
  // The host key type: "ed25519" or "rsa"; the server offers only that one.
  std::string hostKeyType = "ed25519";
  // Host key files to reuse (a restarted server keeps its identity); fresh when empty.
  std::string hostKeyFile;
  // Options of the server's SFTP subsystem, such as "-P copy-data" to refuse
  // single requests (each refused with "permission denied").
  std::string sftpOptions;
  // Another authorized_keys file sshd reads for the account, beside the
  // fixture's own (a home folder's .ssh/authorized_keys that the tests write).
  std::string authorizedKeysFile{};
  // One SFTP session at a time: while one runs, the server ends every other
  // one as soon as it asks for SFTP (as a server limiting its sessions per
  // user would), and counts each refusal in `refusalsFile()`.
  bool oneSFTPSession = false;
  // The server's SFTP runs as sftp-server and logs each open and close (with
  // the bytes read) to `sftpLogFile()`.
  bool sftpLog = false;
  // The server's SFTP runs as sftp-server with at most this many descriptors
  // open, so it refuses an open beyond its few handles with a plain failure
  // (as a server limiting open handles does); 0: no limit of its own.
  int sftpOpenFiles = 0;
  // The server's SFTP runs as sftp-server, and a session that asks for it
  // while `holdFile()` exists waits there until the file is removed.
  bool holdSessions = false;
};

class sshdServer {
 public:
  ~sshdServer();
  std::uint16_t port() const { return port_; }
  // The folder of this instance (readable by the test account).
  const std::string& folder() const { return folder_; }
  // A private key the server accepts for the test account.
  const std::string& clientKey() const { return clientKey_; }
  // The host key file and its public blob (base64, as a known-hosts line has it).
  const std::string& hostKeyFile() const { return hostKey_; }
  const std::string& hostKeyBlob() const { return hostKeyBlob_; }
  // The test account on this server, signed in with the client key.
  profile keyProfile() const;
  // The same account with its password and no key.
  profile passwordProfile() const;
  // Makes `name` inside the folder, owned by the test account so that its
  // sessions can write there; gives its path.
  std::string accountFolder(const std::string& name) const;
  // What sshd logged.
  std::string log() const;
  // With `oneSFTPSession`: a file holding a line per refused session.
  std::string refusalsFile() const { return folder_ + "/sftp-refused"; }
  // With `sftpLog`: what the server's SFTP logged.
  std::string sftpLogFile() const { return folder_ + "/sftp.log"; }
  // With `holdSessions`: while this file exists, new SFTP sessions wait.
  std::string holdFile() const { return folder_ + "/sftp-hold"; }
  // Stops the server now.
  void stop();
  // The listening sshd, for a test that holds it still (SIGSTOP) so that new
  // sessions wait in their opening; -1 once stopped.
  pid_t pid() const { return proc_ ? proc_->pid() : -1; }

 private:
  friend std::unique_ptr<sshdServer> startSshd(const sshdOptions&);
  sshdServer() = default;
  std::string folder_;
  std::string clientKey_;
  std::string hostKey_;
  std::string hostKeyBlob_;
  std::uint16_t port_ = 0;
  std::unique_ptr<process> proc_;
};

// Starts sshd; fails the calling test (and gives null) when it cannot.
std::unique_ptr<sshdServer> startSshd(const sshdOptions& opts = {});

// The `ssh` processes this test process (or `parent`, such as an engine the
// test started) started and that still run (sessions of the code under
// test), found through /proc.
std::vector<pid_t> sshChildren();
std::vector<pid_t> sshChildren(pid_t parent);

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t freeLoopbackPort();

}  // namespace tarvolin::testing
