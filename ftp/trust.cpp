/*
 * Decides whether an FTPS server's certificate is accepted, and keeps accepted ones as one JSON
 * file per endpoint, named by a hash of that endpoint. ftpsTLS loads the stored pin into an
 * ftpsTrust and gives the TLS client a callback into verify, so handshakes made through that
 * client share one pin, one approval and one last refusal. After a failed handshake,
 * handshakeProblem combines the error with that refusal to choose the problem to report.
 */
#include "ftp/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>

#include "core/digest.h"
#include "demo/demo.h"
#include "net/descriptor.h"
#include "platform/private_file.h"

namespace tarvolin {
namespace {

const char* const notTrustedText = "FTPS certificate not trusted";
const char* const trustStage = "Verify TLS";

// Accepts exactly the shape ftpsPinID produces: 5 characters of prefix and 64 lower-case hex
// digits, 69 in all. Upper-case digits are refused.
bool pinName(const std::string& name) {
  if (name.size() != 5 + 64 || name.compare(0, 5, "ftps-") != 0) return false;
  for (std::size_t i = 5; i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads at most `cap` bytes of a file.
result<std::string> readCapped(const std::string& path, std::size_t cap) {
  auto fd = openFile(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  return readUpTo(fd->get(), cap, path);
}

// A missing key and a value of another type both read as empty, so {"endpoint": 5} gives the same
// result as {}.
std::string textField(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

}  // namespace

std::string ftpsEndpoint(const profile& p) {
  const std::string port = std::to_string(p.port);
  // Without the brackets the port would run into the address: 2001:db8::1 with port 990 becomes
  // [2001:db8::1]:990.
  if (p.host.find(':') != std::string::npos) return "[" + p.host + "]:" + port;
  return p.host + ":" + port;
}

std::string normalFingerprint(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
    hex += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Counted after the separators are dropped, so the pair loop below can read hex[i + 1] without a
  // bounds check.
  if (hex.size() != 64) return {};
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  std::string out;
  for (std::size_t i = 0; i < 64; i += 2) {
    if (i) out += ':';
    // Digits sort below 'a' in ASCII, so they pass unchanged while 'a' to 'f' are raised to upper
    // case. The 32 pairs and 31 colons make 95 characters.
    out += static_cast<char>(hex[i] >= 'a' ? hex[i] - 'a' + 'A' : hex[i]);
    out += static_cast<char>(hex[i + 1] >= 'a' ? hex[i + 1] - 'a' + 'A' : hex[i + 1]);
  }
  return out;
}

std::string ftpsPinID(const std::string& endpoint) { return "ftps-" + sha256Hex(endpoint); }

std::string ftpsPinPath(const std::string& settingsFolder, const profile& p) {
  return settingsFolder + "/" + ftpsPinID(ftpsEndpoint(p));
}

result<ftpsPin> readFTPSPin(const std::string& folder, const std::string& name) {
  auto text = readCapped(folder + "/" + name, 65536);
  if (!text) return fail(text.error());
  ftpsPin pin;
  boost::system::error_code ec;
  auto v = boost::json::parse(*text, ec);
  // Damaged JSON is a success with an empty pin, which callers can tell apart from a file that
  // could not be read.
  if (ec || !v.is_object()) return pin;
  const auto& o = v.get_object();
  pin.endpoint = textField(o, "endpoint");
  pin.fingerprint = normalFingerprint(textField(o, "fingerprint"));
  pin.subject = textField(o, "subject");
  pin.issuer = textField(o, "issuer");
  pin.notAfter = textField(o, "notAfter");
  // Only the endpoint is cleared; the fingerprint and names stay, so the list can still show them.
  // ftpsTLS compares the endpoint before using a pin, and a real endpoint is never empty because
  // it contains the port.
  if (ftpsPinID(pin.endpoint) != name) pin.endpoint.clear();
  return pin;
}

status writeFTPSPin(const std::string& path, const ftpsPin& pin) {
  return platform::writePrivateFile(path, fields::encodeText(pin) + "\n");
}

std::vector<ftpsPinRow> listFTPSPins(const std::string& folder, const std::vector<std::string>& entries) {
  std::vector<ftpsPinRow> rows;
  for (const auto& name : entries) {
    if (!pinName(name)) continue;
    struct stat st {};
    // lstat does not follow symbolic links, so a link is skipped even when it points to a regular
    // file.
    if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto pin = readFTPSPin(folder, name);
    ftpsPinRow row;
    row.id = name;
    row.kind = "TLS certificate";
    row.protocol = "ftps";
    // An unreadable pin still gets a row, with its id but blank details, so it does not vanish
    // from the list.
    if (pin) {
      row.endpoint = pin->endpoint;
      row.fingerprint = pin->fingerprint;
      row.subject = pin->subject;
      row.notAfter = pin->notAfter;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ftpsCertificate describeCertificate(const std::string& endpoint, const certificateInfo& leaf) {
  ftpsCertificate c;
  c.endpoint = endpoint;
  c.fingerprint = leaf.fingerprint.empty() ? sha256Fingerprint(leaf.der) : leaf.fingerprint;
  c.subject = leaf.subject;
  c.issuer = leaf.issuer;
  c.notBefore = leaf.notBeforeText;
  c.notAfter = leaf.notAfterText;
  return c;
}

status ftpsTrust::verify(const certificateInfo& leaf) {
  if (leaf.der.empty()) return fail(makeError(errorKind::protocol, "FTPS server sent no certificate"));
  // A certificate that already passed verification needs no pin. The stored pin and a pending
  // approval stay untouched.
  if (leaf.verified) return {};
  ftpsCertificate cert = describeCertificate(endpoint_, leaf);
  // Held through the save as well, so a second handshake waits and then finds the new pin instead
  // of saving again.
  std::lock_guard l(mu_);
  // Fingerprints are compared as plain text, so both sides must be in the form normalFingerprint
  // gives. The empty test stops a missing pin from matching.
  if (!pin_.empty() && cert.fingerprint == pin_) return {};
  if (!approved_.empty() && cert.fingerprint == approved_) {
    if (save_) {
      if (auto saved = save_(leaf); !saved) {
        // The approval is kept and the pin left unchanged when saving fails, so a later handshake
        // can try again. The wrapped message lets isNotTrusted recognise this case too.
        refused_ = refusal{cert, false, true};
        return fail(wrapError(notTrustedText, saved.error()));
      }
    }
    pin_ = cert.fingerprint;
    approved_.clear();
    return {};
  }
  // With no pin, previous is empty and changed is false; with a pin for another certificate,
  // previous holds the old fingerprint and changed is true.
  cert.previous = pin_;
  refused_ = refusal{cert, !pin_.empty(), false};
  return fail(makeError(errorKind::protocol, notTrustedText));
}

std::optional<ftpsTrust::refusal> ftpsTrust::lastRefusal() const {
  std::lock_guard l(mu_);
  return refused_;
}

std::string ftpsTrust::pin() const {
  std::lock_guard l(mu_);
  return pin_;
}

namespace {

bool isNotTrusted(const error& e) {
  return e.wraps([](const error& x) { return x.message == notTrustedText; });
}

}  // namespace

result<std::unique_ptr<stream>> ftpsSettings::start(const context& ctx, stream& under) {
  // The same client serves each call, so connections started here share its session cache and
  // certificate check.
  auto s = client_->connect(ctx, std::make_unique<borrowedStream>(under));
  if (!s) return fail(s.error());
  return std::unique_ptr<stream>(std::move(*s));
}

problem ftpsSettings::handshakeProblem(const error& e) const {
  // A refusal stays stored after later handshakes, so it is consulted only when this error is a
  // trust error. Otherwise a timeout could be reported as an earlier certificate refusal.
  return ftpsTLSProblem(e, isNotTrusted(e) ? trust_->lastRefusal() : std::nullopt);
}

problem ftpsTLSProblem(const error& e, const std::optional<ftpsTrust::refusal>& why) {
  if (why && isNotTrusted(e)) {
    // Tested first because a failed save also carries changed as false and would otherwise be
    // shown as an untrusted certificate.
    if (why->store)
      return problems::trustStore(trustStage, situations::trustStore::saveCertificate,
                                  "Could not save the trusted certificate",
                                  "Check that Tarvolin can write to its settings folder.");
    return why->changed ? problems::ftpsCertChanged(trustStage, why->certificate)
                        : problems::ftpsCertUntrusted(trustStage, why->certificate);
  }
  return problems::ftpsTls(trustStage);
}

ftpResult<std::shared_ptr<ftpTLSStarter>> ftpsTLS(const std::string& settingsFolder,
                                                  const std::string& approved, const profile& p) {
  // A null starter is a success here and means the profile uses no FTPS.
  if (p.protocolName() != "ftps") return std::shared_ptr<ftpTLSStarter>();
  const std::string endpoint = ftpsEndpoint(p);
  tlsClientConfig config;
  std::shared_ptr<ftpsTrust> trust;
  if (isDemoProfile(p)) {
    auto roots = demoRoots();
    if (!roots)
      return std::unexpected(problems::ftpsTls(trustStage, situations::ftpsTls::demo,
                                               "The demo server could not start encryption",
                                               "Choose FTP to use the demo server without encryption."));
    config.serverName = std::string(demoHostName);
    config.rootsPem = *roots;
    // The demo has no pin, approval or writer, so verify accepts only a certificate already marked
    // as verified.
    trust = std::make_shared<ftpsTrust>(endpoint, config.serverName, "", "", nullptr);
  } else {
    const std::string name = ftpsPinID(endpoint);
    std::string pinned;
    auto pin = readFTPSPin(settingsFolder, name);
    // A missing file is the normal first contact. Other read errors stop here, because treating
    // them as no pin would present a changed certificate as one never seen before.
    if (!pin && !pin.error().wrapsCondition(std::errc::no_such_file_or_directory))
      return std::unexpected(problems::trustStore(trustStage, situations::trustStore::read,
                                                  "Could not read saved server trust",
                                                  "Check that Tarvolin can access its settings folder."));
    if (pin && pin->endpoint == endpoint) pinned = pin->fingerprint;
    const std::string path = settingsFolder + "/" + name;
    // Path and endpoint are captured by value because the writer outlives this call inside the
    // trust.
    auto writer = [path, endpoint](const certificateInfo& leaf) {
      ftpsPin fresh;
      fresh.endpoint = endpoint;
      fresh.fingerprint = leaf.fingerprint;
      fresh.subject = leaf.subject;
      fresh.issuer = leaf.issuer;
      fresh.notAfter = leaf.notAfterText;
      return writeFTPSPin(path, fresh);
    };
    config.serverName = p.host;
    // Normalising the approval makes it comparable with the certificate's fingerprint; malformed
    // text becomes empty and approves nothing.
    trust = std::make_shared<ftpsTrust>(endpoint, p.host, pinned, normalFingerprint(approved), writer);
  }
  config.minVersion = tlsVersion::tls12;
  config.sessions = std::make_shared<tlsSessionCache>(4);
  // The callback shares ownership of the trust, which is also passed to ftpsSettings below, so a
  // refusal recorded in a handshake is visible to handshakeProblem.
  config.check = [trust](const certificateInfo& leaf) { return trust->verify(leaf); };
  auto client = tlsClient::make(std::move(config));
  if (!client) return std::unexpected(problems::ftpsTls(trustStage));
  return std::shared_ptr<ftpTLSStarter>(std::make_shared<ftpsSettings>(trust, std::move(*client)));
}

}  // namespace tarvolin
