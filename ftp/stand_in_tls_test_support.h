#pragma once
// The TLS of the FTPS stand-in servers in the FTP client's tests: one
// self-signed certificate for 127.0.0.1 that every stand-in serves, and a TLS
// starter for the client that trusts that certificate and keeps the last
// handshake's error, so that a test can see why a connection ended.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ftp/client.h"
#include "ftp/problems.h"
#include "net/stream.h"
#include "net/tls.h"

namespace tarvolin::testing {

inline const selfSignedCertificate& standInCert() {
  static const selfSignedCertificate cert = [] {
    auto c = makeSelfSigned({.names = {"127.0.0.1"}});
    EXPECT_TRUE(c.has_value());
    return c.value_or(selfSignedCertificate{});
  }();
  return cert;
}

// The TLS side of a stand-in server, serving standInCert().
inline std::shared_ptr<tlsServer> standInServerTLS() {
  auto t = tlsServer::make({.certificatePem = standInCert().certificatePem, .keyPem = standInCert().keyPem});
  EXPECT_TRUE(t.has_value());
  return t ? *t : nullptr;
}

class standInTLS : public ftpTLSStarter {
 public:
  standInTLS() {
    auto c = tlsClient::make({.serverName = "127.0.0.1", .rootsPem = standInCert().certificatePem});
    EXPECT_TRUE(c.has_value());
    if (c) client_ = *c;
  }
  result<std::unique_ptr<stream>> start(const context& ctx, stream& under) override {
    auto s = client_->connect(ctx, std::make_unique<borrowedStream>(under));
    if (!s) {
      failure = s.error();
      return fail(s.error());
    }
    return std::unique_ptr<stream>(std::move(*s));
  }
  problem handshakeProblem(const error&) const override { return problems::ftpsTls("Start FTPS"); }
  std::optional<error> failure;

 private:
  std::shared_ptr<tlsClient> client_;
};

}  // namespace tarvolin::testing
