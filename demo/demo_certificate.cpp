/*
 * Makes one self-signed certificate, and TLS server settings from it, the first time one of the
 * three accessors is called, then hands the stored results to later callers. A failure is stored
 * in the same way, so it is returned again and not retried. Clients get the certificate itself as
 * their root, since it is its own issuer.
 */
#include <mutex>

#include "core/profile.h"
#include "demo/demo.h"

namespace tarvolin {
namespace {

struct made {
  std::once_flag once;
  result<selfSignedCertificate> cert = fail(makeError(errorKind::other, "no demo certificate"));
  result<std::shared_ptr<tlsServer>> server = fail(makeError(errorKind::other, "no demo certificate"));
};

// Never destroyed: sessions of the process-wide server may still start TLS
// while static objects are torn down at exit.
made& state() {
  static made& m = *new made;
  std::call_once(m.once, [] {
    selfSignedOptions o;
    o.names = {std::string(demoHostName)};
    o.notBeforeOffset = std::chrono::seconds(-3600);
    o.validFor = std::chrono::hours(24 * 30) + std::chrono::hours(1);
    o.key = keyKind::ecP256;
    o.organisation = "Tarvolin demo server";
    o.authority = true;
    o.serialBits = 62;
    m.cert = makeSelfSigned(o);
    if (!m.cert) {
      // The certificate's own error replaces the placeholder, so both stored results report the
      // same cause.
      m.server = fail(m.cert.error());
      return;
    }
    tlsServerConfig c;
    c.certificatePem = m.cert->certificatePem;
    c.keyPem = m.cert->keyPem;
    c.minVersion = tlsVersion::tls12;
    m.server = tlsServer::make(c);
  });
  return m;
}

}  // namespace

result<selfSignedCertificate> demoCertificate() { return state().cert; }
result<std::shared_ptr<tlsServer>> demoServerTLS() { return state().server; }
result<std::string> demoRoots() {
  auto c = demoCertificate();
  if (!c) return fail(c.error());
  return c->certificatePem;
}

}  // namespace tarvolin
