/*
 * Exercises the TLS layer by running its client and server against each other over loopback TCP.
 * Most tests start an echo server on a free port, dial it with a client whose roots, name or check
 * are the thing under test, and judge the result by the error, the echoed bytes and the counters
 * the server keeps. The others build both ends by hand, where a test needs a silent peer, a
 * borrowed socket or the server's own view of a connection. Server threads write the counters, so
 * a test that reads one must first know that the server has got that far.
 */
#include "net/tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "net/socket.h"

using namespace tarvolin;
using namespace std::chrono_literals;

namespace {

// Made once, on first use, and shared by the tests, since creating a key costs time. If that fails
// the expectation is recorded and an empty certificate is returned, so later uses fail rather than
// crash here.
const selfSignedCertificate& testCert() {
  static const selfSignedCertificate cert = [] {
    auto c = makeSelfSigned({.names = {"localhost", "127.0.0.1"}});
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return c.value_or(selfSignedCertificate{});
  }();
  return cert;
}

// A TLS echo server on 127.0.0.1: each connection gets its handshake, then
// every byte back until the client ends; it records what it saw.
class echoServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. The thread starts last
  // because serve() uses the listener and the TLS server at once.
  explicit echoServer(const selfSignedCertificate& cert, std::optional<tlsVersion> maxVersion = std::nullopt,
                      std::string groups = "") {
    auto l = listenTcp("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    auto s = tlsServer::make({.certificatePem = cert.certificatePem,
                              .keyPem = cert.keyPem,
                              .maxVersion = maxVersion,
                              .groups = std::move(groups)});
    EXPECT_TRUE(s.has_value()) << s.error().message;
    server_ = *s;
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  // The stop source ends the accept and the echo reads through their contexts. The members then go
  // in reverse order: thread_ is joined first, while the listener and the TLS server it uses still
  // exist.
  ~echoServer() {
    stopSource_.request_stop();
    listener_->shutdown();
  }
  uint16_t port() const { return listener_->localPort(); }
  // The counters are atomic because worker threads raise them while a test reads them. A
  // connection counts in handshakes and reused only after its handshake succeeded, so a refused
  // client leaves both unchanged.
  std::atomic<int> reused{0};
  std::atomic<int> handshakes{0};
  std::atomic<int> cleanCloses{0};
  std::atomic<int> cutOff{0};
  std::atomic<size_t> bytesIn{0};

 private:
  // Two stop signals meet here: `stop` belongs to the jthread and is looked at between
  // connections, while ctx follows stopSource_ and can interrupt a blocked accept.
  void serve(std::stop_token stop) {
    context ctx(stopSource_.get_token());
    // Joined on the way out; the stop source ends their reads first.
    std::vector<std::jthread> workers;
    while (!stop.stop_requested()) {
      auto conn = listener_->accept(ctx);
      // A failed accept ends the loop for good; returning joins the workers.
      if (!conn) return;
      workers.emplace_back(
          [this, ctx, c = std::shared_ptr<stream>(std::move(*conn))]() mutable { echo(ctx, std::move(c)); });
    }
  }
  // Runs on a worker thread, one per connection, until the read or the write fails. Returning
  // destroys the TLS stream, which sends this side's close_notify if the connection still allows
  // it.
  void echo(const context& ctx, std::shared_ptr<stream> conn) {
    auto tls = server_->accept(ctx.child(10s), std::make_unique<sharedStream>(conn));
    if (!tls) return;
    ++handshakes;
    if ((*tls)->sessionReused()) ++reused;
    char buf[4096];
    for (;;) {
      // The 10 seconds start anew with each read, so they limit a silent client and not the whole
      // connection.
      auto n = (*tls)->readSome(ctx.child(10s), std::span(buf));
      if (!n) {
        ((*tls)->peerClosed() ? cleanCloses : cutOff)++;
        return;
      }
      // Counted before the echo is written: a test that sees the total knows the bytes were read,
      // not that the answer has gone out.
      bytesIn += *n;
      if (!(*tls)->writeAll(ctx, std::string_view(buf, *n))) return;
    }
  }
  // Lets a std::function-held connection be handed on as a unique stream.
  class sharedStream : public stream {
   public:
    explicit sharedStream(std::shared_ptr<stream> s) : s_(std::move(s)) {}
    status closeWrite() override { return s_->closeWrite(); }
    void shutdown() noexcept override { s_->shutdown(); }
    void close() noexcept override { s_->close(); }

   protected:
    result<size_t> doRead(const context& ctx, std::span<std::byte> b) override {
      return s_->readSome(ctx, b);
    }
    status doWrite(const context& ctx, std::span<const std::byte> b) override { return s_->writeAll(ctx, b); }

   private:
    std::shared_ptr<stream> s_;
  };
  // Separate from the jthread's own stop source, so the destructor can end blocked calls before
  // the join begins.
  std::stop_source stopSource_;
  std::unique_ptr<socketListener> listener_;
  std::shared_ptr<tlsServer> server_;
  // Must stay the last member: it is then destroyed, and so joined, before the members its thread
  // uses.
  std::jthread thread_;
};

// One deadline of 10 seconds covers both the TCP connect and the handshake. Failures of either
// come back as the error, so a test expecting a refusal should look at the message too. An empty
// `resume` leaves the choice of session to the client's cache.
result<std::unique_ptr<tlsStream>> dialTls(const tlsClient& client, uint16_t port, tlsSession resume = {}) {
  context ctx = context().child(10s);
  auto tcp = dialTcp(ctx, "127.0.0.1", port);
  if (!tcp) return fail(tcp.error());
  return client.connect(ctx, std::move(*tcp), resume);
}

// Sends the whole text before reading any of it back, so the text must fit in the socket queues;
// otherwise both sides could block on writing until the deadline.
std::string roundTrip(tlsStream& s, const std::string& text) {
  context ctx = context().child(10s);
  EXPECT_TRUE(s.writeAll(ctx, text));
  // Starts as zero bytes, so after a failed read the caller's comparison with ordinary text fails
  // as well.
  std::string got(text.size(), '\0');
  auto st = readExactly(s, ctx, std::span(got));
  EXPECT_TRUE(st.has_value()) << st.error().message;
  return got;
}

// Gives nullptr after recording the failure; callers check that before they dereference it.
std::shared_ptr<tlsClient> mustClient(tlsClientConfig cfg) {
  auto c = tlsClient::make(std::move(cfg));
  EXPECT_TRUE(c.has_value()) << c.error().message;
  return c ? *c : nullptr;
}

}  // namespace

TEST(Tls, SelfSignedCertificateDescribesItself) {
  const auto& cert = testCert();
  ASSERT_NE(cert.certificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
  ASSERT_NE(cert.keyPem.find("PRIVATE KEY"), std::string::npos);
  auto info = describePemCertificate(cert.certificatePem);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  // The first name becomes the common name, and no organisation is set, so the subject has one
  // part. The issuer is the same because the certificate signs itself.
  EXPECT_EQ(info->subject, "CN=localhost");
  EXPECT_EQ(info->issuer, "CN=localhost");
  // 32 digest bytes give 64 hex digits, and the 31 colons between them make 95.
  EXPECT_EQ(info->fingerprint.size(), 95u);
  EXPECT_EQ(info->fingerprint, sha256Fingerprint(info->der));
  EXPECT_LT(info->notBefore, std::chrono::system_clock::now());
  // The default validity is 825 days from one hour ago, so it lies well beyond a year from now.
  EXPECT_GT(info->notAfter, std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
  // A time such as 2026-10-31T09:30:00Z has 20 characters: 10 for the date, the T, 8 for the time
  // and the Z.
  EXPECT_EQ(info->notAfterText.size(), 20u);
  EXPECT_EQ(info->notAfterText.back(), 'Z');
  // Two certificates never share a key or a fingerprint.
  auto other = makeSelfSigned({.names = {"localhost"}, .key = keyKind::rsa2048});
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(describePemCertificate(other->certificatePem)->fingerprint, info->fingerprint);
  // The matching RSA pair has to be accepted first; this shows that the refusal below comes from
  // the mismatch and not from the key's type.
  EXPECT_TRUE(
      tlsServer::make({.certificatePem = other->certificatePem, .keyPem = other->keyPem}).has_value());
  // A key that belongs to another certificate is refused.
  EXPECT_FALSE(tlsServer::make({.certificatePem = cert.certificatePem, .keyPem = other->keyPem}).has_value());
}

TEST(Tls, CertificateNamesAreTakenLiterally) {
  // A name with configuration syntax in it must not add a name of its own.
  auto odd = makeSelfSigned({.names = {"a.example,IP:10.0.0.1"}});
  // Refusing to make such a certificate is as good an outcome as taking the name literally, so the
  // rest runs only if one was made.
  if (odd) {
    echoServer server(*odd);
    // The certificate is its own trusted root here, which leaves the name check as the reason to
    // refuse it.
    auto client = mustClient({.serverName = "10.0.0.1", .rootsPem = odd->certificatePem});
    // Dialled at 127.0.0.1 but checked as 10.0.0.1: only a smuggled IP entry would pass.
    EXPECT_FALSE(dialTls(*client, server.port()).has_value());
  }
  EXPECT_FALSE(makeSelfSigned({.names = {}}).has_value());
  EXPECT_FALSE(tlsClient::make({.serverName = ""}).has_value());
}

TEST(Tls, Sha256FingerprintOfKnownInput) {
  // The literal converts to a view of three bytes without its terminating zero; hashing the zero
  // as well would give another digest.
  EXPECT_EQ(
      sha256Fingerprint("abc"),
      "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
}

TEST(Tls, StandardVerificationDecides) {
  const auto& cert = testCert();
  // Valid from 48 hours ago for 24 hours, so it ran out a day ago. It is also passed as the root
  // below, which leaves its age as the one fault.
  auto expired = makeSelfSigned({.names = {"localhost"},
                                 .notBeforeOffset = -std::chrono::hours(48),
                                 .validFor = std::chrono::hours(24)});
  ASSERT_TRUE(expired.has_value());
  struct verifyCase {
    const char* name;
    const selfSignedCertificate* serverCert;
    std::string roots;  // empty: the system's roots
    std::string serverName;
    bool connects;
    std::string reason;  // in the error when refused
  };
  // A self-signed certificate verifies once it is given as its own root. The rows change one thing
  // at a time from there: the root, the name, the address or the validity.
  const verifyCase cases[] = {
      {"system roots refuse self-signed", &cert, "", "localhost", false, "self-signed certificate"},
      {"trusted root, matching name", &cert, cert.certificatePem, "localhost", true, ""},
      {"trusted root, matching IP", &cert, cert.certificatePem, "127.0.0.1", true, ""},
      {"trusted root, other name", &cert, cert.certificatePem, "other.example", false, "hostname mismatch"},
      {"trusted root, other IP", &cert, cert.certificatePem, "127.0.0.2", false, "IP address mismatch"},
      {"trusted but expired", &*expired, expired->certificatePem, "localhost", false,
       "certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each row keep the session cache empty. A resumed session skips
    // the certificate check, so a shared client could carry an earlier row's acceptance into the
    // next.
    echoServer server(*c.serverCert);
    auto client = mustClient({.serverName = c.serverName, .rootsPem = c.roots});
    ASSERT_TRUE(client);
    auto s = dialTls(*client, server.port());
    ASSERT_EQ(s.has_value(), c.connects) << (s ? "" : s.error().message);
    if (s) {
      EXPECT_EQ(roundTrip(**s, "hello"), "hello");
      auto peer = (*s)->peerCertificate();
      ASSERT_TRUE(peer.has_value());
      EXPECT_TRUE(peer->verified);
    } else {
      // Looks for a part of the message, because the reason stands behind a general text about the
      // failed verification.
      EXPECT_NE(s.error().message.find(c.reason), std::string::npos) << s.error().message;
    }
  }
}

TEST(Tls, CheckDecidesInsideTheHandshake) {
  const auto& cert = testCert();
  std::string want = describePemCertificate(cert.certificatePem)->fingerprint;
  struct checkCase {
    const char* name;
    std::string serverName;
    std::string acceptFingerprint;
    bool connects;
    std::string seenReason;
  };
  // No roots are given, so standard verification fails in all three rows and the check alone
  // decides. The name in the last row is wrong too, but the reported reason stays the untrusted
  // certificate. 95 letters A have the length of a fingerprint but no colons, so they match none.
  const checkCase cases[] = {
      {"pinned fingerprint accepted", "127.0.0.1", want, true, "self-signed certificate"},
      {"other fingerprint refused", "127.0.0.1", std::string(95, 'A'), false, "self-signed certificate"},
      {"name mismatch seen by the check", "ftp.example", want, true, "self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    echoServer server(cert);
    // The check writes this by reference without a lock, which works because it runs on the
    // handshaking thread, and dialTls handshakes on this one.
    std::optional<certificateInfo> seen;
    auto client =
        mustClient({.serverName = c.serverName, .check = [&](const certificateInfo& info) -> status {
                      // Recorded before the decision, so the fields can be examined after a
                      // refusal as well.
                      seen = info;
                      if (info.fingerprint == c.acceptFingerprint) return {};
                      return fail(makeError(errorKind::other, "certificate not approved"));
                    }});
    ASSERT_TRUE(client);
    auto s = dialTls(*client, server.port());
    ASSERT_TRUE(seen.has_value());
    EXPECT_FALSE(seen->verified);
    EXPECT_EQ(seen->verifyError, c.seenReason);
    EXPECT_EQ(seen->fingerprint, want);
    EXPECT_EQ(seen->subject, "CN=localhost");
    EXPECT_FALSE(seen->der.empty());
    ASSERT_EQ(s.has_value(), c.connects);
    if (s) {
      EXPECT_EQ(roundTrip(**s, "after approval"), "after approval");
    } else {
      // The refusal is the cause, not a generic TLS failure, and nothing got through.
      EXPECT_NE(s.error().message.find("certificate not approved"), std::string::npos) << s.error().message;
      // The server's accept needs the client's last handshake message, which a client that refuses
      // the certificate does not send. The count therefore stays 0 however late the server thread
      // runs.
      EXPECT_EQ(server.handshakes.load(), 0);
    }
  }
}

TEST(Tls, CheckSeesHostNameMismatchOfATrustedCertificate) {
  const auto& cert = testCert();
  echoServer server(cert);
  std::optional<certificateInfo> seen;
  // With the certificate trusted as a root, the name is the remaining fault, so the check sees the
  // mismatch instead of the self-signed reason of the test above.
  auto client = mustClient({.serverName = "other.example",
                            .rootsPem = cert.certificatePem,
                            .check = [&](const certificateInfo& info) -> status {
                              seen = info;
                              return fail(makeError(errorKind::other, "refused"));
                            }});
  ASSERT_TRUE(client);
  EXPECT_FALSE(dialTls(*client, server.port()).has_value());
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->verified);
  EXPECT_EQ(seen->verifyError, "hostname mismatch");
}

TEST(Tls, SessionsAreReused) {
  const auto& cert = testCert();
  for (auto version : {tlsVersion::tls12, tlsVersion::tls13}) {
    SCOPED_TRACE(version == tlsVersion::tls12 ? "TLS 1.2" : "TLS 1.3");
    // The lowest version stays at TLS 1.2 on both sides; the cap on the highest picks the version
    // under test, and the version text is checked below.
    echoServer server(cert, version);
    auto accept = [](const certificateInfo&) -> status { return {}; };
    // The check accepts every certificate, so no roots are needed and the outcome depends on the
    // sessions alone.
    auto client = mustClient({.serverName = "127.0.0.1", .check = accept, .maxVersion = version});
    ASSERT_TRUE(client);
    auto control = dialTls(*client, server.port());
    ASSERT_TRUE(control.has_value()) << control.error().message;
    // The cache is still empty at this point, so the first connection has to make a full
    // handshake.
    EXPECT_FALSE((*control)->sessionReused());
    // The round trip also delivers TLS 1.3 session tickets.
    EXPECT_EQ(roundTrip(**control, "control"), "control");
    EXPECT_EQ((*control)->version(), version == tlsVersion::tls12 ? "TLSv1.2" : "TLSv1.3");

    // A data connection of the same client resumes from the shared cache...
    auto data = dialTls(*client, server.port());
    ASSERT_TRUE(data.has_value()) << data.error().message;
    EXPECT_TRUE((*data)->sessionReused());
    EXPECT_EQ(roundTrip(**data, "data"), "data");
    // ...and the certificate of a resumed session is still known.
    auto peer = (*data)->peerCertificate();
    // A resumed TLS handshake carries no certificate message, so this has to come from the
    // session.
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->subject, "CN=localhost");

    // A second data connection resumes too (a TLS 1.3 session resumes one
    // connection only; the cache hands out the newest unused one).
    auto data2 = dialTls(*client, server.port());
    ASSERT_TRUE(data2.has_value()) << data2.error().message;
    EXPECT_TRUE((*data2)->sessionReused());
    EXPECT_EQ(roundTrip(**data2, "data2"), "data2");
    // An explicit session works for a client without a cache.
    auto lone =
        mustClient({.serverName = "127.0.0.1", .check = accept, .maxVersion = version, .sessions = nullptr});
    // This client has no cache, so a resumption can come only from the session passed here.
    auto explicitResume = dialTls(*lone, server.port(), (*control)->session());
    ASSERT_TRUE(explicitResume.has_value()) << explicitResume.error().message;
    EXPECT_TRUE((*explicitResume)->sessionReused());
    EXPECT_EQ(roundTrip(**explicitResume, "x"), "x");
    // One session resumes several connections, whatever their version.
    tlsSession kept = (*control)->session();
    for (int i = 0; i < 3; ++i) {
      auto again = dialTls(*lone, server.port(), kept);
      ASSERT_TRUE(again.has_value()) << again.error().message;
      EXPECT_TRUE((*again)->sessionReused()) << i;
    }
    // The counterpart of the resumptions above: without a session argument or a cache, the same
    // client falls back to a full handshake.
    auto fresh = dialTls(*lone, server.port());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE((*fresh)->sessionReused());
    EXPECT_EQ(roundTrip(**fresh, "y"), "y");

    // Each variable is a result holding a unique_ptr; this destroys the stream inside and so
    // closes the connection while the server still runs.
    control->reset();
    data->reset();
    data2->reset();
    explicitResume->reset();
    fresh->reset();
  }
}

// Counts the writes a client makes beneath TLS: one flight of its handshake each.
class flightCounter : public stream {
 public:
  explicit flightCounter(std::unique_ptr<stream> s) : s_(std::move(s)) {}
  // A plain int is enough, since the handshake writes on the thread that calls connect and the
  // test reads the count there afterwards.
  int writes = 0;
  status closeWrite() override { return s_->closeWrite(); }
  void shutdown() noexcept override { s_->shutdown(); }
  void close() noexcept override { s_->close(); }

 protected:
  result<size_t> doRead(const context& ctx, std::span<std::byte> b) override { return s_->readSome(ctx, b); }
  status doWrite(const context& ctx, std::span<const std::byte> b) override {
    // Counts calls, not bytes, and counts a write even if it then fails.
    ++writes;
    return s_->writeAll(ctx, b);
  }

 private:
  std::unique_ptr<stream> s_;
};

TEST(Tls, LaterConnectionsOfferTheKeyShareTheServerTook) {
  // A server that takes only P-256 asks a client that led with another group
  // to say hello again: a flight more. Only the first connection pays it.
  echoServer server(testCert(), tlsVersion::tls13, "P-256");
  // One client serves all three connections, because the group agreed last is remembered in the
  // client.
  auto client = mustClient({.serverName = "127.0.0.1", .rootsPem = testCert().certificatePem});
  ASSERT_TRUE(client);
  std::vector<int> flights;
  std::vector<std::unique_ptr<tlsStream>> open;
  for (int i = 0; i < 3; ++i) {
    context ctx = context().child(10s);
    auto tcp = dialTcp(ctx, "127.0.0.1", server.port());
    ASSERT_TRUE(tcp.has_value());
    auto counted = std::make_unique<flightCounter>(std::move(*tcp));
    // Taken before the ownership moves on. The pointer stays valid while the TLS stream lives, as
    // that stream owns the counter from here.
    flightCounter* counter = counted.get();
    auto s = client->connect(ctx, std::move(counted));
    ASSERT_TRUE(s.has_value()) << s.error().message;
    // Read before the round trip, whose own writes would otherwise add to the handshake's count.
    flights.push_back(counter->writes);
    EXPECT_EQ(roundTrip(**s, "hello"), "hello");
    open.push_back(std::move(*s));
  }
  // Counts of 3, 2, 2 would pass. 3, 3, 3 would mean that the group was not remembered, and 3, 2,
  // 1 would fail the next line.
  EXPECT_LT(flights[1], flights[0]);
  EXPECT_EQ(flights[2], flights[1]);
}

TEST(Tls, CloseSendsCloseNotifyAndCutOffIsVisible) {
  const auto& cert = testCert();
  echoServer server(cert);
  auto client = mustClient({.serverName = "localhost", .rootsPem = cert.certificatePem});
  ASSERT_TRUE(client);
  {
    auto s = dialTls(*client, server.port());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(roundTrip(**s, "bye"), "bye");
    // Ends the client's writing side alone; reading stays possible, which the next step relies on.
    ASSERT_TRUE((*s)->closeWrite());
    // The server answers our close_notify by ending too.
    char c;
    auto end = (*s)->readSome(context().child(10s), std::span(&c, 1));
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind, errorKind::endOfInput);
    // The context has no deadline because this write must fail at once, without waiting for the
    // peer.
    auto again = (*s)->writeAll(context(), "late");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, errorKind::closedPipe);
  }
  {
    auto s = dialTls(*client, server.port());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(roundTrip(**s, "cut"), "cut");
    // Ending the socket beneath sends no close_notify.
    (*s)->lower().shutdown();
  }
  // The server counts the two endings on its own threads, so this polls for both, for about 10
  // seconds at most (2000 steps of 5 ms).
  for (int i = 0; i < 2000 && server.cleanCloses + server.cutOff < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.cleanCloses.load(), 1);
  EXPECT_EQ(server.cutOff.load(), 1);
}

TEST(Tls, HandshakeEndsOnCancelAndDeadline) {
  // A peer that accepts TCP and never answers the handshake.
  auto l = listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  auto client = mustClient({.serverName = "localhost"});
  ASSERT_TRUE(client);
  struct stopCase {
    const char* name;
    errorKind want;
  };
  for (const auto& c : {stopCase{"cancel", errorKind::cancelled}, stopCase{"deadline", errorKind::timeout}}) {
    SCOPED_TRACE(c.name);
    // The 60 ms also cover the dial and the accept, which are quick on loopback, so the time runs
    // out in the handshake. In the cancel case, 20 seconds merely bound a failing run.
    context ctx = std::string_view(c.name) == "deadline" ? context().child(60ms) : context().child(20s);
    auto tcp = dialTcp(ctx, "127.0.0.1", (*l)->localPort());
    ASSERT_TRUE(tcp.has_value());
    // Held open to the end of the round. Dropping it would end the client's handshake with a
    // closed connection instead of the expected error.
    auto silent = (*l)->accept(ctx);
    ASSERT_TRUE(silent.has_value());
    // Declared outside the `if` so that it lives past the connect, and after ctx so that it is
    // joined before the context it cancels goes away.
    std::jthread canceller;
    if (c.want == errorKind::cancelled) {
      canceller = std::jthread([&] {
        std::this_thread::sleep_for(30ms);
        ctx.cancel();
      });
    }
    auto s = client->connect(ctx, std::move(*tcp));
    ASSERT_FALSE(s.has_value());
    // Searches the causes too, since the handshake may wrap the context's error in one of its own.
    EXPECT_TRUE(s.error().wrapsKind(c.want)) << s.error().message;
  }
}

TEST(Tls, ShutdownWakesABlockedTlsRead) {
  const auto& cert = testCert();
  echoServer server(cert);
  auto client = mustClient({.serverName = "localhost", .rootsPem = cert.certificatePem});
  ASSERT_TRUE(client);
  auto s = dialTls(*client, server.port());
  ASSERT_TRUE(s.has_value());
  // Declared after the stream, so it is joined before the stream is destroyed.
  std::jthread t([&] {
    std::this_thread::sleep_for(30ms);
    (*s)->shutdown();
  });
  char buf[8];
  // The context has no deadline and the server sends nothing unasked, so the shutdown is what
  // should end this read. The error kind tells it apart from the server giving up after its own 10
  // seconds.
  auto r = (*s)->readSome(context(), std::span(buf));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, errorKind::cancelled);
}

TEST(Tls, LargeTransferBothWays) {
  const auto& cert = testCert();
  echoServer server(cert);
  auto client = mustClient({.serverName = "localhost", .rootsPem = cert.certificatePem});
  ASSERT_TRUE(client);
  auto s = dialTls(*client, server.port());
  ASSERT_TRUE(s.has_value());
  // The echo server answers as it reads, so the sender must not block both
  // sides: send and receive in halves of a buffer the socket queues can hold.
  std::string chunk(60000, '\0');
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values before it repeats:
  // 0, 7, 14 and so on, with index 37 giving 259 % 256 = 3. Lost or swapped pieces are likely to
  // show.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 % 256);
  // 60000 bytes exceed the 16384 a TLS record can hold, so each round takes several records.
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts.
  for (int round = 0; round < 5; ++round) EXPECT_TRUE(roundTrip(**s, chunk) == chunk);
}

TEST(Tls, OverABorrowedConnectionCloseLeavesTheSocketToItsOwner) {
  const auto& cert = testCert();
  auto l = listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  auto server = tlsServer::make({.certificatePem = cert.certificatePem, .keyPem = cert.keyPem});
  ASSERT_TRUE(server.has_value());
  context ctx = context().child(10s);
  std::string afterTls;
  // Tells the client side that the peer's TLS layer is gone; without this order that layer could
  // read the plain bytes as TLS records.
  std::promise<void> detached;
  std::jthread peer([&] {
    auto raw = (*l)->accept(ctx);
    ASSERT_TRUE(raw.has_value());
    // The TLS stream only borrows the socket, so `raw` must outlive it; it is declared first and
    // used again below.
    auto tls = (*server)->accept(ctx, std::make_unique<borrowedStream>(**raw));
    ASSERT_TRUE(tls.has_value()) << tls.error().message;
    char c;
    auto end = (*tls)->readSome(ctx, std::span(&c, 1));
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE((*tls)->peerClosed());
    tls->reset();  // detaches from the socket without closing it
    detached.set_value();
    // Ends when the client closes its writing side; the 11 bytes expected are well within the
    // limit of 100.
    auto rest = readAll(**raw, ctx, 100);
    ASSERT_TRUE(rest.has_value());
    afterTls = *rest;
  });
  auto raw = dialTcp(ctx, "127.0.0.1", (*l)->localPort());
  ASSERT_TRUE(raw.has_value());
  auto client = mustClient({.serverName = "localhost", .rootsPem = cert.certificatePem});
  auto tls = client->connect(ctx, std::make_unique<borrowedStream>(**raw));
  ASSERT_TRUE(tls.has_value()) << tls.error().message;
  (*tls)->close();  // close_notify, then the socket is still ours
  tls->reset();
  // The descriptor would be -1 had closing the TLS stream closed the socket too.
  ASSERT_GE((*raw)->readFd(), 0);
  // Written only once the peer's TLS layer is gone, so it cannot swallow the bytes.
  detached.get_future().wait_for(20s);  // bounds only a failing run
  ASSERT_TRUE((*raw)->writeAll(ctx, "plain again"));
  (*raw)->closeWrite();
  // afterTls is written by the peer thread without a lock; the join makes it readable here.
  peer.join();
  EXPECT_EQ(afterTls, "plain again");
}

TEST(Tls, ConnectionsThatOnlyWriteStillLeaveASessionToResume) {
  // Uploads never read, yet each must hand the next one a TLS 1.3 ticket.
  const auto& cert = testCert();
  echoServer server(cert);
  auto client = mustClient({.serverName = "localhost", .rootsPem = cert.certificatePem});
  ASSERT_TRUE(client);
  auto control = dialTls(*client, server.port());
  ASSERT_TRUE(control.has_value());
  // This round trip reads, so it stores the first tickets for the uploads to start from.
  EXPECT_EQ(roundTrip(**control, "USER"), "USER");
  // The 4 bytes of USER are in the server's total already; each upload adds 4, which makes 20
  // after the last.
  size_t sent = 4;
  const int uploads = 4;
  for (int i = 0; i < uploads; ++i) {
    SCOPED_TRACE(i);
    auto up = dialTls(*client, server.port());
    ASSERT_TRUE(up.has_value()) << up.error().message;
    EXPECT_TRUE((*up)->sessionReused());
    ASSERT_TRUE((*up)->writeAll(context().child(10s), "file"));
    sent += 4;
    // The server has the bytes, so its ticket (sent before them) is here too.
    for (int k = 0; k < 2000 && server.bytesIn < sent; ++k) std::this_thread::sleep_for(1ms);
    // Waiting for the bytes puts the ticket's arrival before the close. Closing earlier could
    // leave the next upload without an unused session.
    ASSERT_EQ(server.bytesIn.load(), sent);
    (*up)->close();
  }
  // The control connection made a full handshake and is not counted. The server raises this
  // counter before it reads data, so the last wait above makes it final.
  EXPECT_EQ(server.reused.load(), uploads);
}

namespace {

// Either end is null when its handshake failed, so callers check the end they use.
struct tlsPair {
  std::unique_ptr<tlsStream> server;
  std::unique_ptr<tlsStream> client;
};

// One handshake with both ends kept, and a byte each way so TLS 1.3 tickets arrive.
tlsPair handshakePair(const tlsServer& server, socketListener& listener, const tlsClient& client,
                      tlsSession resume = {}) {
  tlsPair p;
  const context ctx = context().child(10s);
  // The dial runs on a second thread because each side's handshake waits for the other's messages;
  // on one thread both would stall. The captured references stay valid, as the result is collected
  // before this function returns.
  auto dialing = std::async(std::launch::async, [&]() -> result<std::unique_ptr<tlsStream>> {
    auto tcp = dialTcp(ctx, "127.0.0.1", listener.localPort());
    if (!tcp) return fail(tcp.error());
    return client.connect(ctx, std::move(*tcp), resume);
  });
  auto tcp = listener.accept(ctx);
  EXPECT_TRUE(tcp.has_value());
  if (tcp) {
    auto s = server.accept(ctx, std::move(*tcp));
    EXPECT_TRUE(s.has_value()) << s.error().message;
    if (s) p.server = std::move(*s);
  }
  auto c = dialing.get();
  EXPECT_TRUE(c.has_value()) << c.error().message;
  if (c) p.client = std::move(*c);
  if (!p.server || !p.client) return p;
  char byte = 0;
  // The server writes first: reading its byte takes the client through the tickets sent ahead of
  // it, so the client has a session to offer afterwards.
  EXPECT_TRUE(p.server->writeAll(ctx, "s"));
  EXPECT_TRUE(readExactly(*p.client, ctx, std::span(&byte, 1)));
  EXPECT_TRUE(p.client->writeAll(ctx, "c"));
  EXPECT_TRUE(readExactly(*p.server, ctx, std::span(&byte, 1)));
  return p;
}

}  // namespace

TEST(Tls, AServerTellsWhichConnectionsSessionWasResumed) {
  const auto& cert = testCert();
  for (auto version : {tlsVersion::tls12, tlsVersion::tls13}) {
    SCOPED_TRACE(version == tlsVersion::tls12 ? "TLS 1.2" : "TLS 1.3");
    auto made = tlsServer::make(
        {.certificatePem = cert.certificatePem, .keyPem = cert.keyPem, .maxVersion = version});
    ASSERT_TRUE(made.has_value());
    auto l = listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    const tlsServer& server = **made;
    auto accept = [](const certificateInfo&) -> status { return {}; };
    // Two clients with a cache each, so their sessions cannot mix, and a third below without one,
    // which resumes just what it is handed.
    auto one = mustClient({.serverName = "127.0.0.1", .check = accept, .maxVersion = version});
    auto two = mustClient({.serverName = "127.0.0.1", .check = accept, .maxVersion = version});
    auto lone =
        mustClient({.serverName = "127.0.0.1", .check = accept, .maxVersion = version, .sessions = nullptr});

    auto control = handshakePair(server, **l, *one);
    auto other = handshakePair(server, **l, *two);
    ASSERT_TRUE(control.server && other.server);
    // A full handshake resumes nothing, so a connection does not count as resuming its own
    // session.
    EXPECT_FALSE(control.server->resumesSessionOf(*control.server));

    // Data connections of the same client, the second maybe through a ticket of the first.
    for (int i = 0; i < 2; ++i) {
      auto data = handshakePair(server, **l, *one);
      ASSERT_TRUE(data.server);
      // Must hold in the second round too, where the session offered may come from the first data
      // connection and lead back to the control connection indirectly.
      EXPECT_TRUE(data.server->resumesSessionOf(*control.server)) << i;
      EXPECT_FALSE(data.server->resumesSessionOf(*other.server)) << i;
    }
    // Another connection's session resumes, but is not the control connection's.
    auto foreign = handshakePair(server, **l, *lone, other.client->session());
    ASSERT_TRUE(foreign.server);
    // Shows that a resumption did take place, so the refusal on the next line rests on whose
    // session it was. Checking sessionReused alone would not tell the two clients apart.
    EXPECT_TRUE(foreign.server->sessionReused());
    EXPECT_FALSE(foreign.server->resumesSessionOf(*control.server));
    EXPECT_TRUE(foreign.server->resumesSessionOf(*other.server));
    // A fresh handshake resumes nothing.
    auto fresh = handshakePair(server, **l, *lone);
    ASSERT_TRUE(fresh.server);
    EXPECT_FALSE(fresh.server->resumesSessionOf(*control.server));
  }
}
