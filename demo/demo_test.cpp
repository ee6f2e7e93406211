// The demo server with the engine's own client, in-process (also run under
// the sanitizers): sign-in over FTP and FTPS, listings, unique uploads that
// never overwrite, restarted downloads and the upload cap.
#include "demo/demo.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/profile.h"
#include "ftp/client.h"
#include "ftp/data.h"
#include "ftp/folders.h"
#include "ftp/trust.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// Drives the demo server in-process and checks replies, stored files and open descriptors. Tests
// set demoLimits first, because the server takes them at construction, then build this fixture and
// open sessions, either signed in through connect() or as raw command lines through handSession
// and tlsHand. Members here depend on their order: folder is read from dir, and the server is
// destroyed before the folder it serves. Sessions are normally declared after the fixture and so
// close first; the stop test turns that around on purpose by keeping its clients outside the
// fixture's block.
struct demoHere {
  testing::tempFolder dir{"tarvolin-demo-unit-"};
  std::string folder = dir.path();
  demoServer server;
  // The root is a subfolder of the temporary folder, so a session's /photos/x is folder +
  // "/demo-server/photos/x" on disk. Tests use that path to check and remove stored files.
  explicit demoHere(demoLimits l) : server(l) { server.setRoot(folder + "/demo-server"); }
  // Returns a signed-in client, or the problem that prevented it. The hook in how.demo takes the
  // place of an ordinary dial: it gets just a context, so neither the host nor port 21 reaches
  // server.dial. It captures this, so the fixture must stay where it is while the hook can be
  // called.
  ftpResult<std::unique_ptr<ftpClient>> connect(const std::string& protocol) {
    profile p;
    p.protocol = protocol;
    p.host = std::string(demoHostName);
    p.port = 21;
    p.user = demoUser;
    auto tls = ftpsTLS(folder, "", p);
    if (!tls) return std::unexpected(tls.error());
    ftpSignIn how;
    how.password = defaultDemoPassword;
    how.tls = *tls;
    how.demo = [this](const context& ctx) { return server.dial(ctx); };
    return openFTP(context(), how, p);
  }
};

// Returns nullopt when the upload completed. A failed write and the server's refusal both come
// back through r.trouble, which is how an upload over the cap surfaces as FTP_552. named may be
// null; otherwise it receives the text passed to the callback, which for STOU holds the name the
// server chose.
std::optional<problem> upload(ftpClient& c, const std::string& command, const std::string& bytes,
                              std::string* named) {
  auto r = transferData(context(), c, "Upload", command, [&](ftpDataStream& s, const std::string& pre, bool) {
    if (named) *named = pre;
    return ftpDataProblem(
        "Upload", s.write(bytes) ? std::nullopt : std::optional<error>(makeError(errorKind::other, "write")));
  });
  return r.trouble;
}

// Reads the file from byte `from` to its end: offset 1 into "two" gives "wo".
std::string download(ftpClient& c, const std::string& path, std::uint64_t from) {
  std::string got;
  auto r = transferDataAt(
      context(), c, "Download", "RETR " + path, from, [&](ftpDataStream& s, const std::string&, bool) {
        char buf[4096];
        for (;;) {
          auto n = s.read(std::span<char>(buf, sizeof buf));
          // End of input is how a finished download looks, so it maps to no problem; other read
          // errors are passed on and end up in r.trouble.
          if (!n)
            return n.error().kind == errorKind::endOfInput ? std::nullopt
                                                           : ftpDataProblem("Download", n.error());
          got.append(buf, *n);
        }
      });
  // This records a failure without stopping the test, and the bytes that did arrive are still
  // returned for the caller's own comparison.
  EXPECT_FALSE(r.trouble.has_value()) << (r.trouble ? r.trouble->code : "");
  return got;
}

TEST(DemoServerUnit, ClientWorksOverFtpAndFtps) {
  demoLimits l;
  // The cap is small so that the 1001-byte upload below passes it by a single byte.
  l.uploadBytes = 1000;
  demoHere d(l);
  for (const char* protocol : {"ftp", "ftps"}) {
    SCOPED_TRACE(protocol);
    auto c = d.connect(protocol);
    ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
    auto root = list(context(), **c, "");
    ASSERT_TRUE(root.has_value()) << root.error().code;
    EXPECT_EQ(root->path, "/");
    std::vector<std::string> names;
    for (const auto& e : *root->entries) names.push_back(e.name);
    // The comparison depends on order: the folders by name, then the file.
    EXPECT_EQ(names, (std::vector<std::string>{"backups", "config", "photos", "public_html", "reports",
                                               "README.txt"}));

    // Both uploads ask for the same name. The second must get the suffix .1 and leave the first
    // one's bytes alone, which the two downloads confirm.
    std::string first, second;
    ASSERT_FALSE(upload(**c, "STOU /photos/shot.txt", "one", &first));
    ASSERT_FALSE(upload(**c, "STOU /photos/shot.txt", "two", &second));
    EXPECT_EQ(first, "FILE: /photos/shot.txt");
    EXPECT_EQ(second, "FILE: /photos/shot.txt.1");
    EXPECT_EQ(download(**c, "/photos/shot.txt", 0), "one");
    EXPECT_EQ(download(**c, "/photos/shot.txt.1", 1), "wo");

    auto big = upload(**c, "STOR /photos/big.bin", std::string(1001, 'b'), nullptr);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->code, "FTP_552");
    // A refused upload must not leave its partial file behind.
    EXPECT_FALSE(fs::exists(d.folder + "/demo-server/photos/big.bin"));
    // Both protocols run against the same server and folder. Without this cleanup the second
    // round's first STOU would find shot.txt taken and be given another name.
    fs::remove(d.folder + "/demo-server/photos/shot.txt");
    fs::remove(d.folder + "/demo-server/photos/shot.txt.1");
  }
}

TEST(DemoServerUnit, DataTimeLimitCountsOnlyTimeWithoutProgress) {
  demoLimits l;
  // The pauses below are chosen around this limit. Eight pauses of 100 ms add up to 800 ms, twice
  // the limit, yet each gap is a quarter of it; a pause of 1200 ms is three times the limit.
  l.dataIdle = std::chrono::milliseconds(400);
  demoHere d(l);
  auto c = d.connect("ftp");
  ASSERT_TRUE(c.has_value()) << c.error().code;
  // Sleeps after each piece, the last one included, so the data connection also stays open and
  // silent for one pause after the final write.
  auto slowly = [&](std::chrono::milliseconds pause, int pieces) {
    return transferData(context(), **c, "Upload", "STOR /photos/slow.txt",
                        [&](ftpDataStream& s, const std::string&, bool) {
                          for (int i = 0; i < pieces; ++i) {
                            if (!s.write("piece\n"))
                              return ftpDataProblem("Upload", makeError(errorKind::other, "write"));
                            std::this_thread::sleep_for(pause);
                          }
                          return std::optional<problem>();
                        });
  };
  // Well past the limit in all, but never silent for long: complete.
  auto steady = slowly(std::chrono::milliseconds(100), 8);
  ASSERT_FALSE(steady.trouble.has_value()) << steady.trouble->code;
  std::ifstream f(d.folder + "/demo-server/photos/slow.txt");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Eight pieces of six bytes, the newline counted, make 48.
  EXPECT_EQ(text.size(), 8 * 6u);
  // Silent for longer than the limit: the server gives up on the data connection.
  auto stalled = slowly(std::chrono::milliseconds(1200), 2);
  // Trouble may come from the second write or from the server's final reply, depending on when the
  // closed connection is noticed, so the test doesn't ask which.
  ASSERT_TRUE(stalled.trouble.has_value());
}

TEST(DemoServerUnit, AnotherFolderRestartsTheListenerButKeepsOpenSessions) {
  demoHere d{demoLimits{}};
  auto c = d.connect("ftp");
  ASSERT_TRUE(c.has_value());
  // The server is already running for the session above; this call is made to learn the port of
  // its listener.
  auto oldPort = d.server.start();
  ASSERT_TRUE(oldPort.has_value());
  const std::string other = d.folder + "/other-demo";
  d.server.setRoot(other);
  // The old listener must be closed by the time setRoot returns, since the dial follows at once.
  // The two-second limit bounds the attempt.
  EXPECT_FALSE(dialTcp(context().child(std::chrono::seconds(2)), "127.0.0.1", *oldPort).has_value());
  // The open session still works on the old folder.
  auto l = list(context(), **c, "/reports");
  ASSERT_TRUE(l.has_value()) << l.error().code;
  // The next connection starts the server again on the new folder.
  auto fresh = d.connect("ftp");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().code;
  // The new folder must have been filled with the demo files, not merely created.
  EXPECT_TRUE(fs::exists(other + "/README.txt"));
}

TEST(DemoServerUnit, CertificateIsItsOwnAuthorityForTheDemoName) {
  auto made = demoCertificate();
  ASSERT_TRUE(made.has_value());
  // The BIO reads the PEM text in place without copying it, so `made` must outlive it.
  BIO* bio = BIO_new_mem_buf(made->certificatePem.data(), static_cast<int>(made->certificatePem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  // Frees the certificate on every way out, because a failing ASSERT returns from the test at
  // once.
  struct freeCert {
    X509* c;
    ~freeCert() { X509_free(c); }
  } guard{cert};

  auto info = describePemCertificate(made->certificatePem);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->subject.find("O=Tarvolin demo server"), std::string::npos) << info->subject;
  EXPECT_NE(info->subject.find("CN=" + std::string(demoHostName)), std::string::npos) << info->subject;
  EXPECT_EQ(info->issuer, info->subject);
  // One hour back, thirty days ahead (the two ends may be stamped a second apart).
  const auto span = std::chrono::duration_cast<std::chrono::seconds>(info->notAfter - info->notBefore);
  // The span is 30 * 24 + 1 = 721 hours, or 2,595,600 seconds, with two seconds of slack either
  // way.
  EXPECT_LE(std::abs(span.count() - (30 * 24 + 1) * 3600), 2) << span.count();

  EXPECT_TRUE(X509_get_extension_flags(cert) & EXFLAG_CA);
  // Comparing the whole mask makes an additional usage bit fail as well as a missing one.
  EXPECT_EQ(X509_get_key_usage(cert), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_LE(BN_num_bits(serial), 62);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);
  // X509_get_ext_d2i returns a decoded copy that the caller must free. `only` points into it, so
  // it is used before GENERAL_NAMES_free.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* only = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(only->type, GEN_DNS);
  // The string is built from its stored length, not up to a NUL, so a NUL inside the name would
  // show up as a difference.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(only->d.dNSName)),
                        static_cast<std::size_t>(ASN1_STRING_length(only->d.dNSName))),
            demoHostName);
  GENERAL_NAMES_free(names);
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  // The same certificate every time in one process.
  EXPECT_EQ(demoCertificate()->certificatePem, made->certificatePem);
}

// A control session spoken by hand, for command lines the engine's client
// never sends.
struct handSession {
  // The reader works on *conn, so conn is declared first and destroyed last.
  std::unique_ptr<socketStream> conn;
  std::unique_ptr<bufferedReader> reader;
  // One context with a 20-second limit serves the reads and writes of the session, so a server
  // that fails to answer gives a failed check and not a hung test.
  const context ctx = context().child(std::chrono::seconds(20));
  explicit handSession(demoServer& server) {
    auto c = server.dial(context());
    EXPECT_TRUE(c.has_value());
    conn = std::move(*c);
    reader = std::make_unique<bufferedReader>(*conn);
    // The greeting is taken off the stream here; otherwise the first say() would return it in
    // place of its own reply.
    greeting = next();
  }
  std::string greeting;
  // Reads one reply line per command. Failures come back as plain text, so a comparison with the
  // expected reply fails and prints what went wrong. Where no prompt reply is expected, tests
  // write to conn directly.
  std::string say(const std::string& line) {
    if (!conn->writeAll(ctx, line + "\r\n")) return "write failed";
    return next();
  }
  std::string next() {
    auto r = reader->readLine(ctx, 1000);
    return r ? *r : "no reply";
  }
  // True when the server closed the session (and sent nothing more).
  bool ended() {
    // Running out of time also gives no line, so the error kind is checked. A line that does
    // arrive is consumed and yields false, so a caller expecting leftover replies has to call
    // again.
    auto r = reader->readLine(ctx, 1000);
    return !r && r.error().kind == errorKind::endOfInput;
  }
  void signIn() {
    EXPECT_EQ(say("USER demo"), "331 Password required");
    EXPECT_EQ(say("PASS vexu"), "230 Logged in to the Tarvolin demo server");
  }
};

// The descriptor that the iteration itself opens is listed too. It is in both counts being
// compared, so it cancels out.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DemoServerUnit, CutShortNamesAndHopelessUniqueNamesAreRefused) {
  demoHere d{demoLimits{}};
  handSession h(d.server);
  ASSERT_EQ(h.say("USER demo"), "331 Password required");
  ASSERT_EQ(h.say("PASS vexu"), "230 Logged in to the Tarvolin demo server");
  // Built by count, since a string made from a literal would end at the NUL and be empty.
  const std::string nul(1, '\0');
  struct row {
    std::string line, reply;
  };
  // The rows run in order on one session. The closing NOOP shows that replies are still in step
  // with commands after the refusals.
  const std::vector<row> rows = {
      // A NUL must not cut a name down to ".." past the checks.
      {"RNFR .." + nul + "x", "550 No such file"},
      {"RNFR public_html/.." + nul, "550 No such file"},
      // A folder part that is a file frees no name however long one looks.
      {"STOU README.txt/x", "553 Cannot store this file"},
      {"NOOP", "200 OK"},
  };
  for (const auto& r : rows) EXPECT_EQ(h.say(r.line), r.reply) << r.line;

  auto c = d.connect("ftp");
  ASSERT_TRUE(c.has_value()) << c.error().code;
  std::string first, second;
  // STOU without a name falls back to "upload", with the same numbering when that is taken.
  ASSERT_FALSE(upload(**c, "STOU", "one", &first));
  ASSERT_FALSE(upload(**c, "STOU", "two", &second));
  EXPECT_EQ(first, "FILE: /upload");
  EXPECT_EQ(second, "FILE: /upload.1");
  EXPECT_EQ(download(**c, "/upload.1", 0), "two");
}

TEST(DemoServerUnit, SilentSessionsEnd) {
  demoLimits l;
  l.silence = std::chrono::milliseconds(300);
  demoHere d(l);
  auto conn = d.server.dial(context());
  ASSERT_TRUE(conn.has_value());
  bufferedReader reader(**conn);
  const context ctx = context().child(std::chrono::seconds(20));
  auto greeting = reader.readLine(ctx, 1000);
  ASSERT_TRUE(greeting.has_value());
  EXPECT_EQ(*greeting, "220 Tarvolin demo server ready");
  // Nothing is sent: the server ends the session without a reply.
  auto after = reader.readLine(ctx, 1000);
  ASSERT_FALSE(after.has_value());
  // End of input shows that the server closed the connection; the client's own 20-second limit
  // would give a different kind of error.
  EXPECT_EQ(after.error().kind, errorKind::endOfInput);
}

// As real servers do, RNTO replaces an existing file, so an edited copy
// stored under a new name can take the file's place; a folder or a link in
// the way is never replaced.
TEST(DemoServerUnit, RenameReplacesAFileButNeverAFolderOrALink) {
  demoHere d(demoLimits{});
  // The test writes files straight into the root before it dials a session, so the server is
  // started by hand first.
  ASSERT_TRUE(d.server.start().has_value());
  const std::string root = d.folder + "/demo-server";
  testing::writeFile(root + "/page.txt", "old page\n");
  testing::writeFile(root + "/page.txt.1", "edited page\n");
  testing::writeFile(root + "/other.txt", "other\n");
  fs::create_directory(root + "/folder");
  fs::create_symlink("page.txt", root + "/link");

  handSession h(d.server);
  h.signIn();
  struct renameRow {
    std::string from, to, reply;
  };
  // Order matters: the first row uses up page.txt.1, while the refused rows must leave other.txt
  // in place to serve as the source again and then as the target.
  const renameRow rows[] = {
      {"page.txt.1", "page.txt", "250 Renamed"},
      {"other.txt", "folder", "553 Cannot rename"},
      {"other.txt", "link", "553 Cannot rename"},
      {"folder", "other.txt", "553 Cannot rename"},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(h.say("RNFR " + r.from), "350 Ready for RNTO") << r.from;
    EXPECT_EQ(h.say("RNTO " + r.to), r.reply) << r.from << " -> " << r.to;
  }
  EXPECT_EQ(testing::readFile(root + "/page.txt"), "edited page\n");
  EXPECT_FALSE(fs::exists(root + "/page.txt.1"));
  EXPECT_EQ(testing::readFile(root + "/other.txt"), "other\n");
  EXPECT_TRUE(fs::is_directory(root + "/folder"));
  // is_symlink looks at the link itself, so a regular file that had taken its place would be
  // noticed.
  EXPECT_TRUE(fs::is_symlink(root + "/link"));
}

TEST(DemoServerUnit, UnsafeNamesFilesLinesAndPasswordsAreRefused) {
  demoLimits l;
  // Keeps the wrong-password tries at the end from slowing the test down.
  l.wrongPasswordPause = std::chrono::milliseconds(1);
  demoHere d(l);
  ASSERT_TRUE(d.server.start().has_value());
  const std::string root = d.folder + "/demo-server";
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  // A device node needs root; /dev/null's numbers are harmless if it were opened.
  const bool device = ::mknod((root + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  handSession h(d.server);
  h.signIn();
  struct row {
    std::string line, reply;
  };
  std::vector<row> rows = {
      // A line break in a name would be echoed raw into the replies.
      {"MKD a\rb", "501 Names may not hold line breaks"},
      {"STOU x\ry", "501 Names may not hold line breaks"},
      {"RNFR README.txt", "350 Ready for RNTO"},
      {"RNTO a\rb", "501 Names may not hold line breaks"},
      // A FIFO would block its opener until a writer or reader came.
      {"EPSV", ""},
      {"RETR pipe", "550 Not a file"},
      {"EPSV", ""},
      {"STOR pipe", "553 Cannot create file"},
      {"SIZE pipe", "550 No such file"},
      {"NOOP", "200 OK"},
  };
  // Where the process may not create device nodes, these two rows are left out and the rest still
  // runs.
  if (device) {
    rows.push_back({"RETR null", "550 Not a file"});
    rows.push_back({"STOR null", "553 Cannot create file"});
  }
  for (const auto& r : rows) {
    const std::string got = h.say(r.line);
    // An empty reply marks the EPSV rows. Their text carries a port that changes from run to run,
    // so just the code is compared.
    if (r.reply.empty())
      EXPECT_EQ(got.substr(0, 4), "229 ") << got;
    else
      EXPECT_EQ(got, r.reply) << r.line;
  }
  // Reads the names back from disk, because a refusal in the reply alone would not show that
  // nothing was created.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  for (const auto& n : names) EXPECT_EQ(n.find_first_of("\r\n"), std::string::npos) << n;
  EXPECT_TRUE(fs::exists(root + "/README.txt"));

  // An over-long line is answered before the session ends.
  handSession longLine(d.server);
  EXPECT_EQ(longLine.say(std::string(5000, 'A')), "500 Command line too long");
  EXPECT_TRUE(longLine.ended());

  // Wrong passwords end the session after a few tries.
  handSession guessing(d.server);
  // The first two wrong passwords get 530 and leave the session open; the third gets 421 and
  // closes it.
  EXPECT_EQ(guessing.say("USER demo"), "331 Password required");
  EXPECT_EQ(guessing.say("PASS one"), "530 Login incorrect: use demo / vexu");
  EXPECT_EQ(guessing.say("PASS two"), "530 Login incorrect: use demo / vexu");
  EXPECT_EQ(guessing.say("PASS three"), "421 Too many wrong passwords");
  EXPECT_TRUE(guessing.ended());
}

TEST(DemoServerUnit, SessionsAreCappedAndThoseNotSignedInEndSoon) {
  demoLimits l;
  l.sessions = 2;
  // Must be long enough for the third session to dial while `waiting` still holds the second slot,
  // and short enough that seeing `waiting` end takes little time.
  l.signInSilence = std::chrono::milliseconds(300);
  demoHere d(l);
  handSession signedIn(d.server);
  signedIn.signIn();
  handSession waiting(d.server);
  // The third is turned away with a reply.
  handSession third(d.server);
  EXPECT_EQ(third.greeting, "421 Too many sessions, try again later");
  EXPECT_TRUE(third.ended());
  // The one that never signed in ends; the signed-in one outlives it.
  EXPECT_TRUE(waiting.ended());
  EXPECT_EQ(signedIn.say("NOOP"), "200 OK");
  // The client can see the connection close before the server has dropped the session from its
  // count. Polling for up to 2000 * 5 ms = 10 seconds keeps the next dial from being turned away
  // with 421.
  for (int i = 0; i < 2000 && d.server.openSessions() >= l.sessions; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  handSession again(d.server);
  EXPECT_EQ(again.greeting, "220 Tarvolin demo server ready");
}

// A control session over TLS spoken by hand, with the client's own sessions.
struct tlsHand {
  // The TLS stream runs over a borrowed *raw, and the reader over *conn, so the members are
  // declared in that order and destroyed in reverse.
  std::unique_ptr<socketStream> raw;
  std::shared_ptr<tlsClient> client;
  std::unique_ptr<tlsStream> conn;
  std::unique_ptr<bufferedReader> reader;
  const context ctx = context().child(std::chrono::seconds(20));
  explicit tlsHand(demoServer& server) {
    auto c = server.dial(context());
    EXPECT_TRUE(c.has_value());
    if (!c) return;
    raw = std::move(*c);
    {
      // Greeting and AUTH reply travel in plain text and are read through a reader of their own.
      // The server waits for the client's handshake after 234, so no TLS bytes are left behind in
      // this buffer.
      bufferedReader plain(*raw);
      (void)plain.readLine(ctx, 1000);
      EXPECT_TRUE(raw->writeAll(ctx, "AUTH TLS\r\n"));
      auto started = plain.readLine(ctx, 1000);
      EXPECT_TRUE(started && *started == "234 Starting TLS");
    }
    // The server is reached on a loopback address, so the name to check against the certificate is
    // given explicitly. The client is kept as a member because the data connection test connects
    // through it again.
    auto made = tlsClient::make({.serverName = std::string(demoHostName), .rootsPem = *demoRoots()});
    EXPECT_TRUE(made.has_value());
    client = *made;
    auto secure = client->connect(ctx, std::make_unique<borrowedStream>(*raw));
    EXPECT_TRUE(secure.has_value()) << secure.error().message;
    if (!secure) return;
    conn = std::move(*secure);
    reader = std::make_unique<bufferedReader>(*conn);
  }
  // conn is null when the constructor gave up early, which is reported like a failed write.
  std::string say(const std::string& line) {
    if (!conn || !conn->writeAll(ctx, line + "\r\n")) return "write failed";
    auto r = reader->readLine(ctx, 1000);
    return r ? *r : "no reply";
  }
  // Takes the number after the three bars: "(|||40123|)" gives 40123, as stoi stops at the closing
  // bar. Returns 0 when the reply has no such part.
  std::uint16_t passivePort() {
    const std::string r = say("EPSV");
    auto bar = r.find("|||");
    return bar == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(r.substr(bar + 3)));
  }
};

TEST(DemoServerUnit, PrivateDataConnectionsMustResumeTheControlSession) {
  demoHere d{demoLimits{}};
  tlsHand control(d.server);
  tlsHand other(d.server);
  ASSERT_TRUE(control.conn && other.conn);
  for (auto* h : {&control, &other}) {
    EXPECT_EQ(h->say("USER demo"), "331 Password required");
    EXPECT_EQ(h->say("PASS vexu"), "230 Logged in to the Tarvolin demo server");
    EXPECT_EQ(h->say("PBSZ 0"), "200 PBSZ=0");
    EXPECT_EQ(h->say("PROT P"), "200 Data channels are private");
  }
  // With no session store this client has nothing to resume on its own, so what it offers is
  // decided by the resume value in the row.
  auto lone = tlsClient::make(
      {.serverName = std::string(demoHostName), .rootsPem = *demoRoots(), .sessions = nullptr});
  ASSERT_TRUE(lone.has_value());
  struct row {
    const char* name;
    const tlsClient* client;
    tlsSession resume;
    bool listed;
  };
  // The first row passes no session and relies on what control's own client has kept. The last
  // offers a real session of the same server that belongs to another control connection, so being
  // resumable is not enough to be accepted.
  const row rows[] = {
      {"control's session", control.client.get(), {}, true},
      {"a fresh handshake", lone->get(), {}, false},
      {"another session's", lone->get(), other.conn->session(), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::uint16_t port = control.passivePort();
    ASSERT_NE(port, 0);
    auto data = dialTcp(control.ctx, "127.0.0.1", port);
    ASSERT_TRUE(data.has_value());
    // The 150 reply is read before the handshake on the data connection starts, so the control
    // stream is in step when the final reply is read.
    EXPECT_EQ(control.say("NLST /reports"), "150 Opening data connection for listing");
    auto secure = r.client->connect(control.ctx, std::move(*data), r.resume);
    std::string listed;
    // A failed handshake is not a test failure here: a client may learn of the refusal during the
    // handshake or only when reading. What counts is that no listing arrives and that the final
    // reply is right.
    if (secure) {
      auto text = readAll(**secure, control.ctx, 1 << 20);
      if (text) listed = *text;
    }
    auto final = control.reader->readLine(control.ctx, 1000);
    ASSERT_TRUE(final.has_value());
    if (r.listed) {
      EXPECT_EQ(listed, "notes.md\r\nsales-2026-q3.csv\r\n");
      EXPECT_EQ(*final, "226 Listing sent");
    } else {
      EXPECT_EQ(listed, "");
      EXPECT_EQ(*final, "425 The data connection must resume the TLS session of the control connection");
    }
  }
}

TEST(DemoServerUnit, StoppingTheServerEndsSessionsInEveryWaitAndReleasesAll) {
  (void)demoServerTLS();  // made once per process, kept for good
  const std::size_t before = openDescriptors();
  // Both are declared outside the block so that the client ends are still open when the server is
  // destroyed.
  std::vector<std::unique_ptr<handSession>> clients;
  std::unique_ptr<socketStream> uploadData;
  {
    demoLimits l;
    const auto long_ = std::chrono::hours(1);
    // With hour-long limits no wait can run out during the test, so a session that ends was ended
    // by the stop.
    l.silence = l.signInSilence = l.passiveWait = l.dataIdle = l.tlsHandshake = l.wrongPasswordPause = long_;
    demoHere d(l);
    // The vector holds pointers, so the addresses handed out here stay valid while it grows.
    auto open = [&] { return clients.emplace_back(std::make_unique<handSession>(d.server)).get(); };
    // Waiting for a command before sign-in, and after.
    open();
    open()->signIn();
    // Pausing over a wrong password.
    auto* guess = open();
    EXPECT_EQ(guess->say("USER demo"), "331 Password required");
    // Written without reading, because the reply is held back by the hour-long pause and say()
    // would use up its time limit.
    ASSERT_TRUE(guess->conn->writeAll(guess->ctx, "PASS nope\r\n"));
    // Waiting for a data connection.
    auto* listing = open();
    listing->signIn();
    EXPECT_EQ(listing->say("EPSV").substr(0, 4), "229 ");
    ASSERT_TRUE(listing->conn->writeAll(listing->ctx, "LIST\r\n"));
    // Waiting for upload bytes that never come.
    auto* upload = open();
    upload->signIn();
    const std::string epsv = upload->say("EPSV");
    auto port = static_cast<std::uint16_t>(std::stoi(epsv.substr(epsv.find("|||") + 3)));
    auto data = dialTcp(upload->ctx, "127.0.0.1", port);
    ASSERT_TRUE(data.has_value());
    // Kept open, since closing it would end the upload and leave the session waiting for a command
    // instead.
    uploadData = std::move(*data);
    EXPECT_EQ(upload->say("STOR /photos/never.txt"), "150 Opening data connection");
    // Waiting for a TLS handshake.
    auto* tls = open();
    EXPECT_EQ(tls->say("AUTH TLS"), "234 Starting TLS");
    EXPECT_EQ(d.server.openSessions(), clients.size());
    // The server goes first, while every session still waits on its client.
  }
  // Every session was closed by the server, not by its client.
  for (auto& c : clients) {
    bool sawEnd = false;
    // Replies sent before the close, if there are any, come out first, and a call to ended() uses
    // up one line. Three calls leave room for two such lines.
    for (int i = 0; i < 3 && !sawEnd; ++i) sawEnd = c->ended();
    EXPECT_TRUE(sawEnd);
  }
  // The client ends count as descriptors too and must be closed before the final comparison.
  clients.clear();
  uploadData.reset();
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace tarvolin
