/*
 * Runs TLS with OpenSSL over any lower stream. OpenSSL works on two memory buffers: `flush` sends
 * what it has sealed to the lower stream and `fill` feeds it what arrived. Client and server
 * objects each hold a configured SSL_CTX and hand out a connection only once its handshake has
 * succeeded; the connection keeps its maker alive through `owner_`. Handshake, read and write
 * share one loop: clear the error queue, call OpenSSL, note the error code, flush, and fill when
 * more input is wanted. Certificate decisions and new sessions arrive through callbacks that find
 * their connection by ex-data index. The last part builds self-signed certificates.
 */
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "net/openssl.h"

namespace tarvolin {

namespace {

// Bytes moved between OpenSSL's memory buffers and the lower stream at a time.
constexpr size_t ioChunk = 16384;
// Plaintext handed to OpenSSL per record batch, so the outgoing buffer stays small.
constexpr size_t writeChunk = 65536;

// One process-wide slot in which each SSL keeps its tlsStream pointer. The static is initialised
// once, even with several threads, so the constructor and the callbacks agree on the index.
int exIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Empties the calling thread's OpenSSL error queue, so a second call for the same failure finds
// nothing. The loops below clear the queue before each operation to keep older errors out of this
// text.
std::string opensslErrors() {
  std::string out;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

error tlsError(const std::string& what) {
  std::string detail = opensslErrors();
  return makeError(errorKind::protocol, detail.empty() ? what : what + ": " + detail);
}

int versionCode(tlsVersion v) { return v == tlsVersion::tls13 ? TLS1_3_VERSION : TLS1_2_VERSION; }

// The text is copied because BIO_get_mem_data points into the BIO, which is freed on return. The
// RFC 2253 flags print entries in reverse: a name built as CN then O reads O first.
std::string nameText(const X509_NAME* name) {
  bioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data ? data : "", len > 0 ? static_cast<size_t>(len) : 0);
}

// A missing or unreadable time gives the epoch, which `rfc3339` then prints as
// 1970-01-01T00:00:00Z. timegm reads the fields as UTC; mktime would shift them by the local time
// zone.
std::chrono::system_clock::time_point asn1Time(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

std::string rfc3339(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Fills in what the certificate itself says and leaves the verification fields alone; `verifyPeer`
// and `peerCertificate` set those afterwards.
certificateInfo describe(X509* cert) {
  certificateInfo info;
  // With a null target i2d_X509 only gives the encoded length. The second call writes the bytes
  // and moves the pointer it is given past them, hence the separate `p`.
  int len = i2d_X509(cert, nullptr);
  if (len > 0) {
    info.der.resize(static_cast<size_t>(len));
    auto* p = reinterpret_cast<unsigned char*>(info.der.data());
    i2d_X509(cert, &p);
  }
  info.fingerprint = sha256Fingerprint(info.der);
  info.subject = nameText(X509_get_subject_name(cert));
  info.issuer = nameText(X509_get_issuer_name(cert));
  info.notBefore = asn1Time(X509_get0_notBefore(cert));
  info.notAfter = asn1Time(X509_get0_notAfter(cert));
  info.notBeforeText = rfc3339(info.notBefore);
  info.notAfterText = rfc3339(info.notAfter);
  return info;
}

// Only a bare numeric address counts: one with brackets or a port fails both parses and is treated
// as a host name. The 16 bytes hold an IPv6 address, the larger of the two results.
bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Loads every certificate of a PEM text into `store`; gives how many.
result<int> addPemCertificates(X509_STORE* store, const std::string& pem) {
  bioPtr bio = memoryReader(pem);
  if (!bio) return fail(tlsError("read roots"));
  int count = 0;
  // The store takes its own reference to a certificate it accepts, so each turn can free the local
  // one.
  while (x509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    X509_STORE_add_cert(store, cert.get());
    ++count;
  }
  ERR_clear_error();  // the end of the text reads as an error
  if (count == 0) return fail(makeError(errorKind::other, "read roots: no certificate in PEM text"));
  return count;
}

// Each session a server begins with a full handshake gets a random lineage
// mark. OpenSSL keeps it inside every ticket made from the session and copies
// it into the sessions it resumes, so a resumption can be traced back to the
// connection that began it.
constexpr size_t lineageBytes = 16;

// Copies the mark, since OpenSSL gives a pointer into the session. An empty result stands for no
// session or no mark.
std::string lineageOf(SSL_SESSION* s) {
  void* data = nullptr;
  size_t len = 0;
  if (!s || SSL_SESSION_get0_ticket_appdata(s, &data, &len) != 1 || !data) return {};
  return std::string(static_cast<const char*>(data), len);
}

// An existing mark is left alone, so a resumed session keeps that of the connection that began it.
// If no random bytes can be had the session stays unmarked, and `resumesSessionOf` then answers
// false.
void markLineage(SSL_SESSION* s) {
  unsigned char mark[lineageBytes];
  if (s && lineageOf(s).empty() && RAND_bytes(mark, sizeof mark) == 1)
    SSL_SESSION_set1_ticket_appdata(s, mark, sizeof mark);
}

// Called by OpenSSL while it makes a ticket, so the mark is in the session before the ticket is
// sealed. Returning 1 lets the ticket go out.
int markTicket(SSL* ssl, void*) {
  markLineage(SSL_get0_session(ssl));
  return 1;
}

}  // namespace

std::string sha256Fingerprint(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte gives two hex digits, high half first: 0x3F becomes 3 (0x3F >> 4) and F (0x3F & 15).
  // The 32 bytes of SHA-256 make 95 characters, colons included.
  for (unsigned int i = 0; i < len; ++i) {
    if (i) out += ':';
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

result<certificateInfo> describePemCertificate(const std::string& pem) {
  bioPtr bio = memoryReader(pem);
  if (!bio) return fail(tlsError("read certificate"));
  // Only the first certificate in the text is read; further ones are ignored.
  x509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return fail(tlsError("read certificate"));
  return describe(cert.get());
}

// ---- sessions

tlsSession tlsSession::adopt(ssl_session_st* s) {
  tlsSession out;
  // Takes a reference of its own, which the shared_ptr gives back through SSL_SESSION_free when
  // the last copy goes. The caller's reference is untouched, and a null `s` gives an empty
  // session.
  if (s && SSL_SESSION_up_ref(s) == 1) out.session_ = std::shared_ptr<ssl_session_st>(s, SSL_SESSION_free);
  return out;
}

void tlsSessionCache::put(tlsSession s) {
  if (s.empty()) return;
  std::lock_guard lock(mu_);
  // Sessions are told apart by pointer. Putting in a known one moves it to the newest place and
  // makes it count as unused again; the oldest, at the front, are the first to go when the cache
  // is over capacity.
  std::erase_if(sessions_, [&](const entry& x) { return x.session.get() == s.get(); });
  sessions_.push_back({std::move(s), false});
  while (sessions_.size() > capacity_) sessions_.erase(sessions_.begin());
}

tlsSession tlsSessionCache::newest() {
  std::lock_guard lock(mu_);
  // Sessions that OpenSSL no longer calls resumable are dropped here, so a lookup can shrink the
  // cache.
  std::erase_if(sessions_, [](const entry& x) { return SSL_SESSION_is_resumable(x.session.get()) != 1; });
  if (sessions_.empty()) return {};
  // A fresh ticket first; servers may take each one only once.
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if (!it->used) {
      it->used = true;
      return it->session;
    }
  }
  // Once all have been offered, the newest is offered again. With A and then B in the cache, four
  // calls give B, A, B, B.
  return sessions_.back().session;
}

size_t tlsSessionCache::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

// TLS 1.3 sessions arrive as tickets after the handshake; each one is kept by
// the connection (for `session`) and by the client's cache.
int tlsStream::newSession(SSL* ssl, SSL_SESSION* session) {
  auto fresh = tlsSession::adopt(session);
  if (auto* self = static_cast<tlsStream*>(SSL_get_ex_data(ssl, exIndex()))) {
    self->received_.push_back(fresh);
    // Keeps the four latest sessions; a fifth pushes out the oldest.
    if (self->received_.size() > 4) self->received_.erase(self->received_.begin());
  }
  if (auto* cache = static_cast<tlsSessionCache*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))))
    cache->put(fresh);
  // Returning 1 would tell OpenSSL that its own reference was kept, and nothing here would ever
  // free it.
  return 0;  // adopt took its own reference
}

// ---- certificate decision inside the handshake

int tlsStream::verifyPeer(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<tlsStream*>(SSL_get_ex_data(ssl, exIndex())) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!self || !leaf) return 0;
  // This callback replaces OpenSSL's own verification step, so the chain and name check happens
  // only because it is called here. Its result does not end the matter: it goes into `info` for
  // the configured check to weigh.
  int ok = X509_verify_cert(store);
  certificateInfo info = describe(leaf);
  info.verified = ok == 1;
  if (!info.verified) {
    info.verifyCode = X509_STORE_CTX_get_error(store);
    // A failed check whose code still says OK would later read as success, so an unspecified error
    // stands in.
    if (info.verifyCode == X509_V_OK) info.verifyCode = X509_V_ERR_UNSPECIFIED;
    info.verifyError = X509_verify_cert_error_string(info.verifyCode);
  }
  ERR_clear_error();
  const auto* check = static_cast<const certificateCheck*>(SSL_get_app_data(ssl));
  // Kept before the decision, so that `peerCertificate` can report the chain result even when the
  // configured check rules otherwise.
  self->checked_ = info;
  if (check && *check) {
    status decision;
    try {
      decision = (*check)(info);
    } catch (const std::exception& e) {
      // Nothing may unwind through OpenSSL's frames.
      decision = fail(makeError(errorKind::other, std::string("certificate check failed: ") + e.what()));
    } catch (...) {
      decision = fail(makeError(errorKind::other, "certificate check failed"));
    }
    if (!decision) {
      // `sslFailure` wraps this error, so the caller of `connect` learns the check's own reason
      // and not just OpenSSL's general handshake failure.
      self->checkError_ = decision.error();
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    // The configured check has the last word. Without this, the chain's error code would remain as
    // the connection's verify result after an accepted handshake.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (!info.verified) {
    self->checkError_ = makeError(errorKind::protocol, "certificate verify failed: " + info.verifyError);
    return 0;
  }
  return 1;
}

// ---- client and server contexts

result<std::shared_ptr<tlsClient>> tlsClient::make(tlsClientConfig config) {
  // Without a name there is nothing to check the certificate against.
  if (config.serverName.empty()) return fail(makeError(errorKind::other, "TLS client without a server name"));
  // The config moves into the object first, because the context set up below and later connections
  // hold raw pointers into it.
  std::shared_ptr<tlsClient> c(new tlsClient(std::move(config)));
  c->ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!c->ctx_) return fail(tlsError("TLS set-up"));
  SSL_CTX_set_min_proto_version(c->ctx_.get(), versionCode(c->config_.minVersion));
  if (c->config_.maxVersion)
    SSL_CTX_set_max_proto_version(c->ctx_.get(), versionCode(*c->config_.maxVersion));
  // With SSL_VERIFY_PEER a 0 from the verify callback ends a client's handshake; with no
  // verification mode set the handshake would go on.
  SSL_CTX_set_verify(c->ctx_.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(c->ctx_.get(), tlsStream::verifyPeer, nullptr);
  if (c->config_.rootsPem.empty()) {
    if (SSL_CTX_set_default_verify_paths(c->ctx_.get()) != 1) return fail(tlsError("load system roots"));
  } else {
    auto added = addPemCertificates(SSL_CTX_get_cert_store(c->ctx_.get()), c->config_.rootsPem);
    if (!added) return fail(added.error());
  }
  // A raw pointer for `newSession`. `config_` owns the cache, and a connection's `owner_` keeps
  // the client, and so the cache, alive while callbacks can still come.
  SSL_CTX_set_app_data(c->ctx_.get(), c->config_.sessions.get());
  // Client mode is what makes OpenSSL report new sessions to the callback; its internal store
  // stays off because the sessions are kept in `received_` and the configured cache.
  SSL_CTX_set_session_cache_mode(c->ctx_.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(c->ctx_.get(), tlsStream::newSession);
  return c;
}

tlsClient::~tlsClient() = default;

result<std::unique_ptr<tlsStream>> tlsClient::connect(const context& ctx, std::unique_ptr<stream> lower,
                                                      tlsSession resume) const {
  SSL* ssl = SSL_new(ctx_.get());
  if (!ssl) return fail(tlsError("TLS set-up"));
  // From here the tlsStream owns `ssl` and the lower stream, so an early return frees both.
  std::unique_ptr<tlsStream> s(new tlsStream(ssl, std::move(lower), config_.closeTimeout));
  s->owner_ = shared_from_this();
  // App data is a slot apart from `exIndex`. It points at the check inside `config_`, which
  // `owner_`, set just above, keeps valid for as long as the connection lives.
  SSL_set_app_data(ssl, const_cast<certificateCheck*>(&config_.check));
  const std::string& name = config_.serverName;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must then be a whole label: *.example.org can match, w*.example.org cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is matched against the certificate's IP entries and sent without server name
  // indication, which carries DNS names only. A name is both sent and checked.
  if (isIpAddress(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else if (!name.empty()) {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  // A session passed in by the caller wins; the cache is asked only without one, since `newest`
  // marks what it gives as used.
  if (resume.empty() && config_.sessions) resume = config_.sessions->newest();
  if (!resume.empty()) {
    // OpenSSL retires a TLS 1.3 session once it resumed a connection; offering
    // a copy keeps the original for the next connection when the server sends
    // no fresh ticket in time (an upload closes before it reads one).
    sslSessionPtr offer(SSL_SESSION_dup(resume.get()));
    SSL_set_session(ssl, offer ? offer.get() : resume.get());
  }
  // A TLS 1.3 client sends a key share for the first group it lists only; a
  // server that wants another asks again (HelloRetryRequest), a round trip
  // more on every connection. vsftpd takes only P-256, for one. The group the
  // newest handshake agreed goes first, so the connections after it (an FTPS
  // control connection's data connections) start with the share it wants.
  if (const int agreed = agreedGroup_.load(std::memory_order_relaxed); agreed != 0) {
    // OpenSSL's own list, which it gives back only once it was set.
    std::vector<int> groups = {NID_X25519, NID_X9_62_prime256v1, NID_X448, NID_secp521r1, NID_secp384r1};
    // Moves the agreed group to the front without listing it twice. If P-256 was agreed, the order
    // becomes P-256, X25519, X448, P-521, P-384.
    std::erase(groups, agreed);
    groups.insert(groups.begin(), agreed);
    SSL_set1_groups(ssl, groups.data(), static_cast<long>(groups.size()));
  }
  SSL_set_connect_state(ssl);
  if (auto st = s->handshake(ctx); !st) return fail(st.error());
  // The flag bit marks a group OpenSSL has no NID for, which SSL_set1_groups could not take back.
  // Relaxed order is enough: the number is only a hint, and no other data is published through it.
  if (const int group = SSL_get_negotiated_group(ssl); group > 0 && (group & TLSEXT_nid_unknown) == 0)
    agreedGroup_.store(group, std::memory_order_relaxed);
  return s;
}

result<std::shared_ptr<tlsServer>> tlsServer::make(tlsServerConfig config) {
  std::shared_ptr<tlsServer> s(new tlsServer(std::move(config)));
  s->ctx_.reset(SSL_CTX_new(TLS_server_method()));
  if (!s->ctx_) return fail(tlsError("TLS set-up"));
  SSL_CTX_set_min_proto_version(s->ctx_.get(), versionCode(s->config_.minVersion));
  if (s->config_.maxVersion)
    SSL_CTX_set_max_proto_version(s->ctx_.get(), versionCode(*s->config_.maxVersion));
  static const unsigned char sessionContext[] = "tarvolin";
  // A session is resumed only under the same context id; the - 1 leaves out the literal's closing
  // NUL, giving 8 bytes.
  SSL_CTX_set_session_id_context(s->ctx_.get(), sessionContext, sizeof sessionContext - 1);
  SSL_CTX_set_session_ticket_cb(s->ctx_.get(), markTicket, nullptr, nullptr);
  if (!s->config_.groups.empty() && SSL_CTX_set1_groups_list(s->ctx_.get(), s->config_.groups.c_str()) != 1)
    return fail(tlsError("set key exchange groups"));

  bioPtr certs = memoryReader(s->config_.certificatePem);
  // The first certificate in the text must be the server's own; those after it are sent as its
  // chain, in the order given.
  x509Ptr leaf(certs ? PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!leaf || SSL_CTX_use_certificate(s->ctx_.get(), leaf.get()) != 1)
    return fail(tlsError("read server certificate"));
  while (x509Ptr extra{PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)}) {
    // add0 takes the certificate only when it succeeds.
    if (SSL_CTX_add0_chain_cert(s->ctx_.get(), extra.get()) == 1) (void)extra.release();
  }
  // Reading past the last certificate leaves an error in the queue, which would otherwise turn up
  // in the message of a later failure.
  ERR_clear_error();

  bioPtr keyText = memoryReader(s->config_.keyPem);
  pkeyPtr key(keyText ? PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || SSL_CTX_use_PrivateKey(s->ctx_.get(), key.get()) != 1) return fail(tlsError("read server key"));
  if (SSL_CTX_check_private_key(s->ctx_.get()) != 1)
    return fail(tlsError("server key does not match its certificate"));
  return s;
}

tlsServer::~tlsServer() = default;

result<std::unique_ptr<tlsStream>> tlsServer::accept(const context& ctx,
                                                     std::unique_ptr<stream> lower) const {
  SSL* ssl = SSL_new(ctx_.get());
  if (!ssl) return fail(tlsError("TLS set-up"));
  std::unique_ptr<tlsStream> s(new tlsStream(ssl, std::move(lower), config_.closeTimeout));
  s->owner_ = shared_from_this();
  SSL_set_accept_state(ssl);
  if (auto st = s->handshake(ctx); !st) return fail(st.error());
  // A client that takes no tickets resumes by session id; its session is marked here.
  if (!s->sessionReused()) markLineage(SSL_get0_session(ssl));
  return s;
}

// ---- the stream

tlsStream::tlsStream(SSL* ssl, std::unique_ptr<stream> lower, std::chrono::milliseconds closeTimeout)
    : sslOwner_(ssl), ssl_(ssl), lower_(std::move(lower)), closeTimeout_(closeTimeout) {
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // An empty input buffer means "wait for more", never end of input.
  BIO_set_mem_eof_return(in, -1);
  BIO_set_mem_eof_return(out, -1);
  // The SSL takes ownership of both BIOs and frees them with itself.
  SSL_set_bio(ssl_, in, out);
  // The callbacks get this raw pointer back, so the object must stay at its address while the SSL
  // lives.
  SSL_set_ex_data(ssl_, exIndex(), this);
}

tlsStream::~tlsStream() {
  // Closing comes first because it may still seal and send a close_notify, which needs both the
  // SSL and the lower stream.
  close();
  // Before `owner_`, whose OpenSSL context the connection was made from.
  sslOwner_.reset();
  ssl_ = nullptr;
}

void sslFree::operator()(ssl_st* ssl) const noexcept { SSL_free(ssl); }
void sslContextFree::operator()(ssl_ctx_st* ctx) const noexcept { SSL_CTX_free(ctx); }

error tlsStream::sslFailure(const std::string& what, int rc) {
  // Read before anything else, since SSL_get_error also looks at the error queue and `tlsError`
  // empties it. A refusal by the certificate check outranks whatever OpenSSL reports.
  int code = SSL_get_error(ssl_, rc);
  if (checkError_) return wrapError(what, *checkError_);
  if (code == SSL_ERROR_ZERO_RETURN)
    return makeError(errorKind::endOfInput, what + ": peer closed the connection");
  return tlsError(what);
}

// Everything OpenSSL has sealed goes out in one write: handing the lower
// stream one record at a time cost a second system call and a tiny segment
// for every record's 22-byte tail.
status tlsStream::flush(const context& ctx) {
  BIO* out = SSL_get_wbio(ssl_);
  char* pending = nullptr;
  long n = BIO_get_mem_data(out, &pending);
  if (n <= 0) return {};
  status st = lower_->writeAll(ctx, std::string_view(pending, static_cast<size_t>(n)));
  // A failed write fails the stream, so what was not sent is dropped either way.
  (void)BIO_reset(out);
  return st;
}

// Makes one read of the lower stream, which may bring part of a record or several; callers loop
// until OpenSSL has enough. `lowerEnded_` later spares `close` from sending a close_notify to a
// peer that has gone.
status tlsStream::fill(const context& ctx) {
  char buf[ioChunk];
  auto n = lower_->readSome(ctx, std::span(buf));
  if (!n) {
    if (n.error().kind == errorKind::endOfInput) lowerEnded_ = true;
    return fail(n.error());
  }
  BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(*n));
  return {};
}

status tlsStream::handshake(const context& ctx) {
  for (;;) {
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    int code = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
    // Flushes whatever the result: the peer may be waiting for these bytes before it answers, so
    // filling first could leave both sides waiting. After a failure this sends the alert, and
    // OpenSSL's error is still the one reported.
    auto flushed = flush(ctx);
    if (rc == 1) {
      if (!flushed) return fail(wrapError("TLS handshake", flushed.error()));
      // Set only after the last handshake bytes went out. `sendCloseNotify` does nothing before
      // this.
      established_ = true;
      return {};
    }
    if (code == SSL_ERROR_WANT_READ) {
      if (!flushed) return fail(wrapError("TLS handshake", flushed.error()));
      if (auto st = fill(ctx); !st) {
        if (st.error().kind == errorKind::endOfInput) {
          return fail(makeError(errorKind::endOfInput, "TLS handshake: connection closed by peer"));
        }
        return fail(wrapError("TLS handshake", st.error()));
      }
      continue;
    }
    if (code == SSL_ERROR_WANT_WRITE) continue;
    return fail(sslFailure("TLS handshake", rc));
  }
}

result<size_t> tlsStream::doRead(const context& ctx, std::span<std::byte> buf) {
  if (buf.empty()) return size_t{0};
  if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
  for (;;) {
    // Tested on each turn because a close_notify can be found by the read below or, earlier, by
    // `pickUpArrived`. Once set, later reads end here too.
    if (peerClosed_) return fail(makeError(errorKind::endOfInput, "end of input"));
    if (auto e = ctx.done()) return fail(*e);
    ERR_clear_error();
    size_t got = 0;
    // Asks OpenSSL before the lower stream, so plaintext it already holds is given out without
    // waiting for the network.
    int rc = SSL_read_ex(ssl_, buf.data(), buf.size(), &got);
    int code = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
    // A read may have produced output (key updates, alerts).
    if (auto st = flush(ctx); !st && rc == 1) return fail(st.error());
    if (rc == 1) return got;
    if (code == SSL_ERROR_ZERO_RETURN) {
      peerClosed_ = true;
      continue;
    }
    if (code == SSL_ERROR_WANT_READ) {
      if (auto st = fill(ctx); !st) {
        // An end without close_notify has the same kind as a regular one, endOfInput; only the
        // message tells them apart.
        if (st.error().kind == errorKind::endOfInput) {
          return fail(makeError(errorKind::endOfInput, "connection closed without TLS close_notify"));
        }
        return fail(st.error());
      }
      continue;
    }
    if (code == SSL_ERROR_WANT_WRITE) continue;
    return fail(sslFailure("TLS read", rc));
  }
}

status tlsStream::doWrite(const context& ctx, std::span<const std::byte> buf) {
  if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
  // An empty write after the close still succeeds. Otherwise the error has the form `writeAll`
  // promises for a reader that went away: kind closedPipe with EPIPE as its code.
  if (closeNotifySent_ && !buf.empty()) {
    error e = systemError(EPIPE, "TLS write after close");
    e.kind = errorKind::closedPipe;
    return fail(e);
  }
  while (!buf.empty()) {
    if (auto e = ctx.done()) return fail(*e);
    // Each piece is sealed and sent before the next: 200000 bytes go as three of 65536 and one of
    // 3392.
    size_t take = std::min(buf.size(), writeChunk);
    ERR_clear_error();
    size_t written = 0;
    int rc = SSL_write_ex(ssl_, buf.data(), take, &written);
    int code = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
    if (auto st = flush(ctx); !st) return st;
    if (rc == 1) {
      buf = buf.subspan(written);
      continue;
    }
    // `buf` has not moved, so the retry passes the same pointer and length, as OpenSSL requires
    // for a repeated write.
    if (code == SSL_ERROR_WANT_READ) {
      if (auto st = fill(ctx); !st) return st;
      continue;
    }
    if (code == SSL_ERROR_WANT_WRITE) continue;
    return fail(sslFailure("TLS write", rc));
  }
  return {};
}

void tlsStream::pickUpArrived(const context& ctx) {
  // A connection that only wrote (an upload) never read the session ticket
  // the server sent after the handshake; taking it now keeps a session for
  // the next connection to resume. Peeking leaves application data unread.
  char buf[ioChunk];
  size_t total = 0;
  // Stops asking once 65536 bytes are in, so a peer that keeps sending cannot hold up the close.
  // `readReady` itself never waits.
  while (total < 4 * ioChunk) {
    size_t n = lower_->readReady(std::as_writable_bytes(std::span(buf)));
    if (n == 0) break;
    BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(n));
    total += n;
  }
  if (total == 0) return;
  ERR_clear_error();
  char c;
  size_t got = 0;
  // The peek makes OpenSSL process the records just fed in, and a ticket among them reaches
  // `newSession`. The same step can uncover the peer's close_notify, which later reads then see as
  // the end.
  if (SSL_peek_ex(ssl_, &c, 1, &got) != 1 && SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN)
    peerClosed_ = true;
  ERR_clear_error();
  (void)flush(ctx);
}

status tlsStream::sendCloseNotify(const context& ctx) {
  if (closeNotifySent_ || !established_) return {};
  // Only a client looks for late tickets, as servers are the side that sends them, and not once
  // the stream was shut down.
  if (!SSL_is_server(ssl_) && !shut_.load()) pickUpArrived(ctx);
  // Set before sending, so a `close` after a failed or timed-out `closeWrite` does not try, and
  // wait, a second time.
  closeNotifySent_ = true;
  ERR_clear_error();
  SSL_shutdown(ssl_);  // queues close_notify; the peer's reply is not awaited
  ERR_clear_error();
  return flush(ctx);
}

status tlsStream::closeWrite() {
  if (!lower_) return {};
  // There is no caller's context here, so `closeTimeout_` bounds the wait for a peer that has
  // stopped reading.
  auto st = sendCloseNotify(context().child(closeTimeout_));
  // The lower stream is half-closed even if the close_notify failed, so the peer still sees an
  // end; the close_notify error is reported first.
  auto half = lower_->closeWrite();
  if (!st) return st;
  return half;
}

void tlsStream::shutdown() noexcept {
  // Set before the lower stream is woken, so a call starting from now on is refused at its first
  // check.
  shut_.store(true);
  if (lower_) lower_->shutdown();
}

void tlsStream::close() noexcept {
  if (!lower_) return;
  if (!shut_.load() && !lowerEnded_) (void)sendCloseNotify(context().child(closeTimeout_));
  lower_->close();
}

bool tlsStream::sessionReused() const { return SSL_session_reused(ssl_) == 1; }

bool tlsStream::resumesSessionOf(const tlsStream& first) const {
  if (!sessionReused()) return false;
  const std::string mine = lineageOf(SSL_get0_session(ssl_));
  // Equal marks mean both sessions go back to one full handshake. An empty mark proves nothing and
  // counts as no match.
  return !mine.empty() && mine == lineageOf(SSL_get0_session(first.ssl_));
}

tlsSession tlsStream::session() const {
  for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
    if (SSL_SESSION_is_resumable(it->get()) == 1) return *it;
  }
  // With no usable ticket the connection's current session is given, as in TLS 1.2, where the
  // handshake itself sets it up.
  return tlsSession::adopt(SSL_get0_session(ssl_));
}

std::optional<certificateInfo> tlsStream::peerCertificate() const {
  x509Ptr cert(SSL_get1_peer_certificate(ssl_));
  if (!cert) return std::nullopt;
  certificateInfo info = describe(cert.get());
  // `checked_` holds what the callback found in this handshake. A resumed connection gets no
  // certificate message and runs no callback, so there the verify result OpenSSL carries with the
  // session is used.
  if (checked_ && checked_->fingerprint == info.fingerprint) {
    info.verified = checked_->verified;
    info.verifyCode = checked_->verifyCode;
    info.verifyError = checked_->verifyError;
  } else {
    long v = SSL_get_verify_result(ssl_);
    info.verified = v == X509_V_OK;
    info.verifyCode = static_cast<int>(v);
    if (v != X509_V_OK) info.verifyError = X509_verify_cert_error_string(v);
  }
  return info;
}

std::string tlsStream::version() const { return SSL_get_version(ssl_); }

// ---- self-signed certificates

namespace {

result<pkeyPtr> generateKey(keyKind kind) {
  pkeyPtr key(kind == keyKind::rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  if (!key) return fail(tlsError("generate key"));
  return key;
}

status setSerialAndValidity(X509* cert, const selfSignedOptions& options) {
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  bignumPtr bn(BN_new());
  if (!bn || BN_rand(bn.get(), options.serialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)))
    return fail(tlsError("certificate serial number"));
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(options.notBeforeOffset.count()));
  // Both times are seconds from now, and the validity runs from notBefore: an offset of -3600 with
  // a validity of 86400 ends 82800 seconds from now.
  X509_gmtime_adj(X509_getm_notAfter(cert),
                  static_cast<long>((options.notBeforeOffset + options.validFor).count()));
  return {};
}

// The subject is also the issuer: the certificate signs itself.
void setSubject(X509* cert, const selfSignedOptions& options) {
  X509_NAME* name = X509_get_subject_name(cert);
  // Needs at least one name, which `makeSelfSigned` has checked. The first becomes the common
  // name; a length of -1 lets OpenSSL measure the string.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.names[0].c_str()), -1, -1, 0);
  if (!options.organisation.empty())
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(options.organisation.c_str()), -1, -1,
                               0);
  // Copies the name as it stands, so it has to come after the last entry was added.
  X509_set_issuer_name(cert, name);
}

// One subject alternative name: an IP address entry for numeric text, else a
// DNS entry. Null for a name that can be neither.
generalNamePtr alternativeName(const std::string& n) {
  if (isIpAddress(n)) {
    octetStringPtr ip(a2i_IPADDRESS(n.c_str()));
    if (!ip) return {};
    generalNamePtr gn(GENERAL_NAME_new());
    // set0 takes over the address, hence the release. If no GENERAL_NAME could be made, `ip` still
    // owns it and frees it.
    if (gn) GENERAL_NAME_set0_value(gn.get(), GEN_IPADD, ip.release());
    return gn;
  }
  // The entry is stored with its length, so a NUL inside would be kept while C string code stops
  // at it, and the two would see different names.
  if (n.empty() || n.find('\0') != std::string::npos) return {};
  ia5StringPtr dns(ASN1_IA5STRING_new());
  if (!dns || ASN1_STRING_set(dns.get(), n.data(), static_cast<int>(n.size())) != 1) return {};
  generalNamePtr gn(GENERAL_NAME_new());
  if (gn) GENERAL_NAME_set0_value(gn.get(), GEN_DNS, dns.release());
  return gn;
}

// Built entry by entry, so no name can smuggle in configuration syntax.
status addAlternativeNames(X509* cert, const std::vector<std::string>& names) {
  generalNamesPtr alt(sk_GENERAL_NAME_new_null());
  for (const auto& n : names) {
    generalNamePtr gn = alternativeName(n);
    if (!gn || !alt || sk_GENERAL_NAME_push(alt.get(), gn.get()) == 0)
      return fail(makeError(errorKind::other, "self-signed certificate: unusable name \"" + n + "\""));
    (void)gn.release();  // the stack owns it now
  }
  // The extension is an encoded copy, so `alt` and its entries are freed on return.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, alt.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return fail(tlsError("certificate names"));
  return {};
}

status addUsageExtensions(X509* cert, bool authority) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The certificate is both issuer and subject. The "hash" entry below computes the key identifier
  // from its public key, so the key must be set before this function runs.
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, std::string> extensions[] = {
      {NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE"},
      {NID_key_usage,
       authority ? "critical,digitalSignature,keyCertSign" : "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
  };
  for (const auto& [nid, value] : extensions) {
    x509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return fail(tlsError("certificate extension"));
  }
  return {};
}

// What `write` puts into a memory BIO, as text; empty when it fails.
template <class writer>
std::string pemText(writer write) {
  // The text is copied out before the BIO that holds it is freed.
  bioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

result<selfSignedCertificate> makeSelfSigned(const selfSignedOptions& options) {
  if (options.names.empty()) return fail(makeError(errorKind::other, "self-signed certificate: no name"));
  auto key = generateKey(options.key);
  if (!key) return fail(key.error());
  x509Ptr cert(X509_new());
  if (!cert) return fail(tlsError("make certificate"));
  if (auto st = setSerialAndValidity(cert.get(), options); !st) return fail(st.error());
  X509_set_pubkey(cert.get(), key->get());
  setSubject(cert.get(), options);
  if (auto st = addAlternativeNames(cert.get(), options.names); !st) return fail(st.error());
  if (auto st = addUsageExtensions(cert.get(), options.authority); !st) return fail(st.error());
  // Signing comes last because the signature covers all the fields and extensions set above.
  // X509_sign gives the signature's size, so 0 or less is failure.
  if (X509_sign(cert.get(), key->get(), EVP_sha256()) <= 0) return fail(tlsError("sign certificate"));
  selfSignedCertificate out;
  out.certificatePem = pemText([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  // No cipher is passed, so the key comes out as unencrypted PEM.
  out.keyPem = pemText(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key->get(), nullptr, nullptr, 0, nullptr, nullptr); });
  if (out.certificatePem.empty() || out.keyPem.empty()) return fail(tlsError("write PEM"));
  return out;
}

}  // namespace tarvolin
