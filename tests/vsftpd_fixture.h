#pragma once
// Real FTP servers for tests, each on 127.0.0.1 on a free port with its own
// temporary configuration and folder: vsftpd (plain FTP, explicit FTPS and
// implicit FTPS, with TLS session reuse demanded on data connections) and
// pure-ftpd (which answers MLSD). Both sign in the local test account
// `ftpTestUser`, which is created when missing (the tests run as root).
// Destroying a server stops it and removes its folder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/process.h"

namespace tarvolin::testing {

extern const char* const ftpTestUser;
extern const char* const ftpTestPassword;

enum class ftpTLSMode { none, explicitTLS, implicitTLS };

struct vsftpdOptions {
  ftpTLSMode tls = ftpTLSMode::none;
  // PEM files of the server's certificate and key; made fresh when empty.
  std::string certFile;
  std::string keyFile;
  // Seconds of silence after which vsftpd drops a session; 0 keeps its default.
  int idleSeconds = 0;
  // Whether SITE CHMOD is allowed (vsftpd's chmod_enable).
  bool chmodEnable = true;
};

// A self-signed certificate for "localhost" in a folder of its own.
struct testCertificate {
  std::string folder;
  std::string certFile;
  std::string keyFile;
  ~testCertificate();
};
std::unique_ptr<testCertificate> makeTestCertificate(const std::string& commonName = "localhost");
// A certificate for `dnsName` issued by a test authority of its own, whose
// certificate is `caFile` in the same folder.
struct issuedCertificate : testCertificate {
  std::string caFile;
};
std::unique_ptr<issuedCertificate> makeIssuedCertificate(const std::string& dnsName = "localhost");

class ftpTestServer {
 public:
  ~ftpTestServer();
  std::uint16_t port() const { return port_; }
  // The folder the account works in (owned by the test account).
  const std::string& root() const { return root_; }
  // Writes a file below root() owned by the test account; parents are made.
  void put(const std::string& relative, const std::string& content) const;
  // Stops the server now (a test of a server that went away).
  void stop();
  // vsftpd: kills the process of each signed-in session that serves its
  // commands and data, as a crash would; the session's privileged parent
  // stays and tells the client. Gives how many were killed.
  std::size_t killSessionWorkers();

 protected:
  friend std::unique_ptr<ftpTestServer> startVsftpd(const vsftpdOptions&);
  friend std::unique_ptr<ftpTestServer> startPureFtpd();
  ftpTestServer() = default;
  std::string folder_;  // everything of this instance
  std::string root_;
  std::uint16_t port_ = 0;
  std::unique_ptr<process> proc_;
  std::unique_ptr<testCertificate> cert_;
};

// Starts vsftpd and waits until it accepts connections. Fails the test (fatal
// assertion inside) when it cannot start.
std::unique_ptr<ftpTestServer> startVsftpd(const vsftpdOptions& opts = {});

// The pure-ftpd program that scripts/setup-deps unpacks, or empty when absent.
std::string pureFtpdProgram();
std::unique_ptr<ftpTestServer> startPureFtpd();

// A TCP port that was free a moment ago.
std::uint16_t freePort();

}  // namespace tarvolin::testing
