#pragma once
// Which FTPS certificates the engine accepts: those the system trusts for the
// server's name, and otherwise only the one fingerprint the user approved and
// pinned for that endpoint. The decision runs inside the TLS handshake of the
// control connection and of every data connection, before any password or
// file byte is sent.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "ftp/client.h"
#include "net/tls.h"

namespace tarvolin {

// "host:port", or "[host]:port" when the host holds a ":". Keys the pins.
std::string ftpsEndpoint(const profile& p);
// A fingerprint in any spelling the page may send (case, ":" and blanks) as
// 32 upper-case pairs joined by ":"; empty when it is not 64 hex digits.
std::string normalFingerprint(const std::string& text);
// "ftps-" and the lower-case hex SHA-256 of the endpoint text.
std::string ftpsPinID(const std::string& endpoint);

#define TARVOLIN_FTPS_PIN_FIELDS(X)   \
  X(std::string, endpoint, always)    \
  X(std::string, fingerprint, always) \
  X(std::string, subject, omitEmpty)  \
  X(std::string, issuer, omitEmpty)   \
  X(std::string, notAfter, omitEmpty)
struct ftpsPin {
  TARVOLIN_FIELDS(ftpsPin, TARVOLIN_FTPS_PIN_FIELDS)
};

// Reads the pin file `name` of `folder` (at most 64 KiB). The open error is
// returned as is (ENOENT when there is none); a damaged file gives an empty
// pin; a pin whose endpoint does not hash to its file name loses its endpoint.
result<ftpsPin> readFTPSPin(const std::string& folder, const std::string& name);
// Replaces the pin file atomically (mode 0600); no temporary file survives a failure.
status writeFTPSPin(const std::string& path, const ftpsPin& pin);

// One row of the trusted-servers list made from a pin file.
struct ftpsPinRow {
  std::string id;  // the file name
  std::string endpoint;
  std::string kind;  // "TLS certificate"
  std::string fingerprint;
  std::string protocol;  // "ftps"
  std::string subject;
  std::string notAfter;
};
// The rows of the regular files among `entries` (names in `folder`) that are
// named like pins, in the order given.
std::vector<ftpsPinRow> listFTPSPins(const std::string& folder, const std::vector<std::string>& entries);

// The certificate a refused handshake presented, as the page sees it.
ftpsCertificate describeCertificate(const std::string& endpoint, const certificateInfo& leaf);

// The decision of one connection attempt. Thread-safe: control and data
// handshakes may run on different threads.
class ftpsTrust {
 public:
  using pinWriter = std::function<status(const certificateInfo&)>;
  ftpsTrust(std::string endpoint, std::string host, std::string pin, std::string approved, pinWriter save)
      : endpoint_(std::move(endpoint)),
        host_(std::move(host)),
        pin_(std::move(pin)),
        approved_(std::move(approved)),
        save_(std::move(save)) {}

  // Accepts a certificate the system trusts for the host, the pinned one, or
  // the approved one (pinning it first; an approval is used once). Refuses
  // every other with "FTPS certificate not trusted" and remembers why.
  status verify(const certificateInfo& leaf);

  struct refusal {
    ftpsCertificate certificate;
    bool changed = false;
    bool store = false;
  };
  std::optional<refusal> lastRefusal() const;
  const std::string& host() const { return host_; }
  std::string pin() const;

 private:
  mutable std::mutex mu_;
  std::string endpoint_;
  std::string host_;
  std::string pin_;
  std::string approved_;
  pinWriter save_;
  std::optional<refusal> refused_;
};

// The TLS starter of an FTPS client built on a trust.
class ftpsSettings : public ftpTLSStarter {
 public:
  ftpsSettings(std::shared_ptr<ftpsTrust> trust, std::shared_ptr<tlsClient> client)
      : trust_(std::move(trust)), client_(std::move(client)) {}
  result<std::unique_ptr<stream>> start(const context& ctx, stream& under) override;
  problem handshakeProblem(const error& e) const override;
  const std::shared_ptr<ftpsTrust>& trust() const { return trust_; }

 private:
  std::shared_ptr<ftpsTrust> trust_;
  std::shared_ptr<tlsClient> client_;
};

// The problem of a refused or failed control handshake (stage "Verify TLS").
problem ftpsTLSProblem(const error& e, const std::optional<ftpsTrust::refusal>& why);

// The pin file of a profile in the settings folder.
std::string ftpsPinPath(const std::string& settingsFolder, const profile& p);

// The TLS settings of an FTPS profile; none for other protocols. `approved`
// is the fingerprint the user ticked for this attempt ("" for none).
ftpResult<std::shared_ptr<ftpTLSStarter>> ftpsTLS(const std::string& settingsFolder,
                                                  const std::string& approved, const profile& p);

}  // namespace tarvolin
