#pragma once
// TLS (OpenSSL 3) over any `stream`: the handshake, reads and writes go through
// the lower stream, so they wait, time out and are cancelled exactly like it.
// Certificate decisions run inside the handshake, before the caller sends a byte.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/context.h"
#include "net/error.h"
#include "net/stream.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct x509_store_ctx_st;

namespace tarvolin {

// What a peer's leaf certificate says, and what standard verification made of it.
struct certificateInfo {
  std::string der{};          // the DER bytes
  std::string fingerprint{};  // SHA-256 of `der`: 32 upper-case hex pairs joined by ":"
  std::string subject{};      // distinguished names in RFC 2253 form
  std::string issuer{};
  std::chrono::system_clock::time_point notBefore{};
  std::chrono::system_clock::time_point notAfter{};
  std::string notBeforeText{};  // RFC 3339 UTC, e.g. "2026-10-31T09:30:00Z"
  std::string notAfterText{};
  // Standard verification: the chain reaches a trusted root and the leaf is
  // valid now, for server authentication, for the expected host name or address.
  bool verified = false;
  int verifyCode = 0;         // OpenSSL's X509_V_ERR_* code; 0 when verified
  std::string verifyError{};  // OpenSSL's text for it, e.g. "hostname mismatch"; empty when verified
};

// "AB:CD:…" of the SHA-256 digest of `der`.
std::string sha256Fingerprint(std::string_view der);

// Reads the first certificate of a PEM text (verification fields left unset).
result<certificateInfo> describePemCertificate(const std::string& pem);

// A resumable TLS session; empty when there is none. Copies share the session.
// A client offers a copy of it, so one session can resume several connections
// (the server may still insist on a fresh TLS 1.3 ticket each time; those
// arrive on every resumed connection and go to the cache).
class tlsSession {
 public:
  tlsSession() = default;
  bool empty() const { return !session_; }
  ssl_session_st* get() const { return session_.get(); }
  // Holds a reference of its own to `s` (nullptr makes an empty session).
  static tlsSession adopt(ssl_session_st* s);

 private:
  std::shared_ptr<ssl_session_st> session_;
};

// The newest sessions of a client, at most `capacity`, least recently used
// dropped first. Thread-safe.
class tlsSessionCache {
 public:
  explicit tlsSessionCache(size_t capacity = 4) : capacity_(capacity ? capacity : 1) {}
  // Stores `s` as the newest (again, when it is already held).
  void put(tlsSession s);
  // The newest session not handed out yet, else the newest one, or an empty
  // one. Sessions that can no longer resume are dropped here.
  tlsSession newest();
  size_t size() const;

 private:
  size_t capacity_;
  mutable std::mutex mu_;
  struct entry {
    tlsSession session;
    bool used = false;  // handed out once already
  };
  std::vector<entry> sessions_{};  // oldest first
};

enum class tlsVersion { tls12, tls13 };

// Decides on the peer's certificate inside the handshake. Success accepts the
// certificate (even when `verified` is false); an error refuses it and the
// handshake fails with that error as its cause. Runs on the handshaking thread.
using certificateCheck = std::function<status(const certificateInfo&)>;

struct tlsClientConfig {
  // The server's name (sent as SNI) or IP address (never sent as SNI); the
  // certificate is checked against it.
  std::string serverName{};
  // Trusted roots as PEM; empty uses the system's default roots.
  std::string rootsPem{};
  // Without a check only certificates that pass standard verification are accepted.
  certificateCheck check{};
  tlsVersion minVersion = tlsVersion::tls12;
  std::optional<tlsVersion> maxVersion{};
  // Sessions offered for resumption and stored from handshakes; none disables reuse.
  std::shared_ptr<tlsSessionCache> sessions = std::make_shared<tlsSessionCache>(4);
  // How long closing may wait to send close_notify (closeWrite, close).
  std::chrono::milliseconds closeTimeout{5000};
};

struct tlsServerConfig {
  std::string certificatePem{};  // the leaf, optionally followed by its chain
  std::string keyPem{};
  tlsVersion minVersion = tlsVersion::tls12;
  std::optional<tlsVersion> maxVersion{};
  std::chrono::milliseconds closeTimeout{5000};
  // The key exchange groups accepted, in OpenSSL's list form ("P-256:X25519");
  // empty keeps OpenSSL's own.
  std::string groups{};
};

class tlsStream;

// Deleters of the OpenSSL objects the classes below own (net/openssl.h has the
// rest; this header keeps OpenSSL's own headers out of its includers).
struct sslFree {
  void operator()(ssl_st* ssl) const noexcept;
};
struct sslContextFree {
  void operator()(ssl_ctx_st* ctx) const noexcept;
};

// Settings shared by the connections of one client (one FTP control
// connection and its data connections): one OpenSSL context and one session
// cache. Thread-safe; connections may be made from several threads.
class tlsClient : public std::enable_shared_from_this<tlsClient> {
 public:
  // Fails when the roots cannot be loaded or the server name is empty.
  static result<std::shared_ptr<tlsClient>> make(tlsClientConfig config);
  ~tlsClient();
  tlsClient(const tlsClient&) = delete;
  tlsClient& operator=(const tlsClient&) = delete;

  // Runs the client handshake over `lower` (taking ownership; wrap a stream
  // its owner keeps in a borrowedStream). Offers `resume` when given, else the
  // newest session of the cache; a resumed session is not checked again, its
  // certificate was when it was made. Failures: the context's cancelled or
  // timeout error and the lower stream's others, the check's refusal as the
  // cause, "certificate verify failed: REASON" without a check, TLS alerts.
  // Any thread.
  result<std::unique_ptr<tlsStream>> connect(const context& ctx, std::unique_ptr<stream> lower,
                                             tlsSession resume = {}) const;

  const tlsClientConfig& config() const { return config_; }

 private:
  explicit tlsClient(tlsClientConfig config) : config_(std::move(config)) {}
  tlsClientConfig config_;
  std::unique_ptr<ssl_ctx_st, sslContextFree> ctx_;
  // The key exchange group of the newest handshake (an OpenSSL NID; 0 before
  // the first), offered first by the next ones.
  mutable std::atomic<int> agreedGroup_{0};
};

// A server certificate and key ready for handshakes. Thread-safe.
class tlsServer : public std::enable_shared_from_this<tlsServer> {
 public:
  // Fails when the certificate or key cannot be read or do not match.
  static result<std::shared_ptr<tlsServer>> make(tlsServerConfig config);
  ~tlsServer();
  tlsServer(const tlsServer&) = delete;
  tlsServer& operator=(const tlsServer&) = delete;

  // Runs the server handshake over `lower` (taking ownership). Sessions of
  // earlier handshakes with this server may be resumed by the client.
  result<std::unique_ptr<tlsStream>> accept(const context& ctx, std::unique_ptr<stream> lower) const;

 private:
  explicit tlsServer(tlsServerConfig config) : config_(std::move(config)) {}
  tlsServerConfig config_;
  std::unique_ptr<ssl_ctx_st, sslContextFree> ctx_;
};

// An established TLS connection. One call at a time (OpenSSL's connection state
// is not shared between a reader and a writer); `shutdown` from any thread.
class tlsStream : public stream {
 public:
  ~tlsStream() override;
  tlsStream(const tlsStream&) = delete;
  tlsStream& operator=(const tlsStream&) = delete;

  // Sends close_notify (waiting at most the configured close time), then
  // half-closes the lower stream. Later writes fail.
  status closeWrite() override;
  // Shuts the lower stream down; blocked calls fail at once.
  void shutdown() noexcept override;
  // Sends close_notify when not yet sent (best effort, within the close time,
  // never after `shutdown`) and closes the lower stream.
  void close() noexcept override;

  // Sends close_notify under `ctx` without closing anything beneath.
  status sendCloseNotify(const context& ctx);

  // True once the peer's close_notify arrived. A read that met the end of the
  // lower stream without it fails with endOfInput and leaves this false, so a
  // caller can tell a cut-off transfer from a complete one.
  bool peerClosed() const { return peerClosed_; }

  bool sessionReused() const;
  // On a server: true when this connection resumed a session that began with
  // the full handshake of `first`, directly or through a ticket handed out on
  // a connection that resumed it. A fresh handshake, or the resumption of
  // another connection's session, gives false. Lets a server tie a data
  // connection to the client of its control connection.
  bool resumesSessionOf(const tlsStream& first) const;
  // The session to resume on another connection to the same server: the
  // newest one the server handed out on this connection that is still unused.
  tlsSession session() const;
  // The peer's leaf certificate (a client's view of the server), if any.
  std::optional<certificateInfo> peerCertificate() const;
  // "TLSv1.3" and the like.
  std::string version() const;

  // The stream beneath (a TCP socket, usually).
  stream& lower() const { return *lower_; }

 protected:
  result<size_t> doRead(const context& ctx, std::span<std::byte> buf) override;
  status doWrite(const context& ctx, std::span<const std::byte> buf) override;

 private:
  friend class tlsClient;
  friend class tlsServer;
  tlsStream(ssl_st* ssl, std::unique_ptr<stream> lower, std::chrono::milliseconds closeTimeout);
  status handshake(const context& ctx);
  status flush(const context& ctx);
  status fill(const context& ctx);
  void pickUpArrived(const context& ctx);
  error sslFailure(const std::string& what, int rc);

  std::unique_ptr<ssl_st, sslFree> sslOwner_;
  ssl_st* ssl_ = nullptr;  // what sslOwner_ holds, for OpenSSL's calls
  std::unique_ptr<stream> lower_;
  // The client or server whose settings OpenSSL still calls back into.
  std::shared_ptr<const void> owner_;
  std::chrono::milliseconds closeTimeout_;
  bool established_ = false;
  bool closeNotifySent_ = false;
  bool peerClosed_ = false;
  bool lowerEnded_ = false;
  std::atomic<bool> shut_{false};
  std::optional<error> checkError_{};  // the certificate check's refusal
  std::optional<certificateInfo> checked_{};
  std::vector<tlsSession> received_;  // the newest sessions handed out on this connection, newest last
  // OpenSSL's certificate verification hook; decides inside the handshake.
  static int verifyPeer(::x509_store_ctx_st* store, void* unused);
  static int newSession(ssl_st* ssl, ssl_session_st* session);
};

enum class keyKind { ecP256, rsa2048 };

struct selfSignedOptions {
  // DNS names and IP addresses for the certificate; the first is also its common name.
  std::vector<std::string> names = {"localhost", "127.0.0.1"};
  // Validity starts at now + notBeforeOffset and lasts `validFor`.
  std::chrono::seconds notBeforeOffset{-3600};
  std::chrono::seconds validFor{std::chrono::hours(24 * 825)};
  keyKind key = keyKind::ecP256;
  // The subject's organisation; none when empty.
  std::string organisation{};
  // Marks the certificate as an authority that may sign certificates, as a
  // root that is also its own server certificate must be.
  bool authority = false;
  // The serial number is a random number below 2 to this power.
  int serialBits = 127;
};

struct selfSignedCertificate {
  std::string certificatePem{};
  std::string keyPem{};
};

// A new key and a self-signed X.509 v3 certificate (SHA-256, server
// authentication, the names as subject alternative names).
result<selfSignedCertificate> makeSelfSigned(const selfSignedOptions& options = {});

}  // namespace tarvolin
