// The built-in demo FTP server, checked by third-party clients (curl and
// Python's ftplib) as well as by the engine's own client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "demo/demo.h"
#include "engine/app.h"
#include "engine/connections.h"
#include "engine/dispatcher.h"
#include "ftp/client.h"
#include "ftp/folders.h"
#include "ftp/trust.h"
#include "net/descriptor.h"
#include "net/process.h"
#include "tests/foreign_client.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::foreignClient;
using testing::readFile;
using testing::tempFolder;

struct ran {
  int code = -1;
  std::string out;
};

// Runs a program and collects its standard output (and error, after it).
ran runProgram(const std::string& program, const std::vector<std::string>& args) {
  processOptions o;
  o.program = program;
  o.args = args;
  o.out = stdioMode::pipe;
  o.err = stdioMode::pipe;
  auto p = process::spawn(o);
  if (!p) return {};
  context ctx = context().child(std::chrono::seconds(60));
  ran r;
  auto out = readAll(*(*p)->out, ctx, 1 << 24);
  auto err = readAll(*(*p)->err, ctx, 1 << 20);
  auto st = (*p)->wait(ctx);
  r.code = st ? st->code : -1;
  r.out = (out ? *out : "") + (err ? *err : "");
  return r;
}

// One demo server on a folder of its own, with short limits.
struct demoFixture {
  tempFolder folder;
  std::string root;
  demoServer server;
  std::uint16_t port = 0;
  explicit demoFixture(demoLimits limits = shortLimits()) : server(limits) {
    root = folder.path() + "/demo-server";
    server.setRoot(root);
    auto p = server.start();
    EXPECT_TRUE(p.has_value());
    port = p ? *p : 0;
  }
  static demoLimits shortLimits() {
    demoLimits l;
    l.passiveWait = std::chrono::seconds(2);
    l.uploadBytes = 4096;
    return l;
  }
  std::string url(const std::string& path = "/") const {
    return "ftp://demo:vexu@127.0.0.1:" + std::to_string(port) + path;
  }
};

TEST(DemoServer, SamplesAreSeededIntoAnEmptyFolderOnly) {
  demoFixture d;
  const auto samples = demoSamples();
  ASSERT_EQ(samples.size(), 14u);
  for (const auto& s : samples) {
    const std::string path = d.root + "/" + s.path;
    ASSERT_TRUE(fs::is_regular_file(path)) << s.path;
    EXPECT_EQ(readFile(path), s.content) << s.path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, demoSampleTime) << s.path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << s.path;
  }
  struct stat dir {};
  ASSERT_EQ(stat((d.root + "/public_html/css").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mtime, demoSampleTime);
  EXPECT_EQ(readFile(d.root + "/backups/.keep"), "");
  EXPECT_EQ(readFile(d.root + "/backups/site-2026-10-31.zip").substr(0, 2), "PK");

  // A folder that still holds anything is left alone...
  fs::remove_all(d.root + "/public_html");
  fs::remove(d.root + "/README.txt");
  ASSERT_TRUE(d.server.start().has_value());
  EXPECT_FALSE(fs::exists(d.root + "/README.txt"));
  // ...and an emptied one gets the samples back on the next connection.
  for (const auto& e : fs::directory_iterator(d.root)) fs::remove_all(e.path());
  ASSERT_TRUE(d.server.dial(context()).has_value());
  EXPECT_TRUE(fs::exists(d.root + "/README.txt"));
  EXPECT_TRUE(fs::exists(d.root + "/public_html/index.html"));
}

TEST(DemoServer, CurlDownloadsUploadsAndListsOverPlainAndTLS) {
  demoFixture d;
  tempFolder work;
  const std::string upload = work.path() + "/note.txt";
  std::ofstream(upload) << "uploaded by curl\n";
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    std::vector<std::string> base = {"--silent", "--show-error", "--max-time", "30"};
    if (tls) base.insert(base.end(), {"--ssl-reqd", "--insecure"});
    auto with = [&](std::vector<std::string> extra) {
      auto args = base;
      args.insert(args.end(), extra.begin(), extra.end());
      return runProgram("curl", args);
    };
    auto readme = with({d.url("/README.txt")});
    ASSERT_EQ(readme.code, 0) << readme.out;
    EXPECT_EQ(readme.out, readFile(d.root + "/README.txt"));

    auto names = with({"--list-only", d.url("/public_html/")});
    ASSERT_EQ(names.code, 0) << names.out;
    EXPECT_EQ(names.out, "about.html\ncss\nimages\nindex.html\njs\nmenu\nrobots.txt\n");

    auto long_ = with({d.url("/reports/")});
    ASSERT_EQ(long_.code, 0) << long_.out;
    const std::string csvLine = "-rw-r--r-- 1 demo demo " +
                                std::to_string(fs::file_size(d.root + "/reports/sales-2026-q3.csv")) +
                                " Oct 31 09:30 sales-2026-q3.csv\n";
    EXPECT_NE(long_.out.find(csvLine), std::string::npos) << long_.out;

    const std::string target = tls ? "/photos/tls.txt" : "/photos/plain.txt";
    auto put = with({"-T", upload, d.url(target)});
    ASSERT_EQ(put.code, 0) << put.out;
    EXPECT_EQ(readFile(d.root + target), "uploaded by curl\n");
    // Restarted download of the rest of a file.
    auto rest = with({"--range", "9-", d.url(target)});
    ASSERT_EQ(rest.code, 0) << rest.out;
    EXPECT_EQ(rest.out, "by curl\n");
  }
  auto wrong = runProgram("curl", {"--silent", "ftp://demo:nope@127.0.0.1:" + std::to_string(d.port) + "/"});
  EXPECT_NE(wrong.code, 0);
  // A FIFO is refused at once instead of blocking the session on its opening.
  ASSERT_EQ(::mkfifo((d.root + "/pipe").c_str(), 0600), 0);
  auto fifo = runProgram(
      "curl", {"--silent", "--show-error", "--max-time", "30", "--ignore-content-length", d.url("/pipe")});
  EXPECT_NE(fifo.code, 0);
  EXPECT_NE(fifo.out.find("550"), std::string::npos) << fifo.out;
}

// A Python ftplib session that prints what it saw, one line per check.
const char* const ftplibScript = R"PY(
import ftplib, socket, sys
port = int(sys.argv[1])
out = []
def say(*a): out.append(" ".join(str(x) for x in a))
def code(f, cmd):
    try:
        return f.sendcmd(cmd)
    except ftplib.all_errors as e:
        return str(e)

f = ftplib.FTP()
f.connect("127.0.0.1", port, timeout=20)
say("greeting", f.getwelcome())
say("list-before-login", code(f, "LIST"))
say("feat", code(f, "FEAT").splitlines()[1])
say("prot-before-auth", code(f, "PROT P"))
say("syst", code(f, "SYST"))
say("pass-without-user", code(f, "PASS vexu"))
code(f, "USER demo")
say("wrong-pass", code(f, "PASS nope"))
f.login("demo", "vexu")
say("pwd", f.pwd())
say("cdup-root", code(f, "CWD .."), f.pwd())
say("rnfr-noop-rnto", code(f, "RNFR README.txt"), code(f, "NOOP"), code(f, "RNTO x.txt"))
facts = dict(f.mlsd("/reports", facts=["type", "size", "modify", "unix.mode"]))
say("mlsd", facts["notes.md"]["type"], facts["notes.md"]["modify"], facts["notes.md"]["unix.mode"], ".." in facts)
say("size", code(f, "SIZE /reports/notes.md"), code(f, "MDTM /reports/notes.md"))
import io
for i in range(2):
    resp = f.storbinary("STOU report.txt", io.BytesIO(b"0123456789"))
say("stou", resp, sorted(n for n in f.nlst("/") if n.startswith("report.")))
f.voidcmd("TYPE I")
buf = []
f.retrbinary("RETR /report.txt", buf.append, rest=3)
say("rest-retr", b"".join(buf).decode())
say("rest-forgotten", code(f, "REST 3"), code(f, "NOOP"))
buf = []
f.retrbinary("RETR /report.txt", buf.append)
say("retr-after", len(b"".join(buf)))
say("mkd", code(f, "MKD /newdir"), code(f, "RMD /newdir"), code(f, "RMD /"))
say("dele-folder", code(f, "DELE /reports"))
say("escape", code(f, "CWD /../../.."), f.pwd(), code(f, "SIZE ../../../etc/passwd"))
say("list-options", any("README.txt" in l for l in (lambda a: (f.retrlines("LIST -la", a.append), a)[1])([])))
try:
    f.storbinary("STOR big.bin", io.BytesIO(b"x" * 5000))
except ftplib.all_errors as e:
    say("too-big", str(e))
say("big-gone", "big.bin" in f.nlst("/"))
# EPSV then PASV: only the second listener stays open.
first = f.sendcmd("EPSV")
p1 = int(first.split("|")[3])
second = f.sendcmd("PASV")
s = socket.socket()
try:
    s.settimeout(2)
    s.connect(("127.0.0.1", p1))
    say("first-listener", "open")
except OSError:
    say("first-listener", "closed")
s.close()
# A data connection from another address is refused.
port_text = f.sendcmd("EPSV")
p2 = int(port_text.split("|")[3])
s = socket.socket()
s.bind(("127.0.0.2", 0))
s.settimeout(5)
s.connect(("127.0.0.1", p2))
try:
    say("foreign-data", f.sendcmd("LIST"), f.getresp())
except ftplib.all_errors as e:
    say("foreign-data", str(e))
s.close()
say("still-alive", code(f, "NOOP"))
say("quit", code(f, "QUIT"))
# Over TLS: private data channels, and a sign-in that must follow AUTH.
import ssl
ctx = ssl._create_unverified_context()
# ftplib starts every data connection afresh; the server wants the control
# connection's session resumed, as FTPS clients do.
class Resuming(ftplib.FTP_TLS):
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size
g = Resuming(context=ctx)
g.connect("127.0.0.1", port, timeout=20)
g.login("demo", "vexu")
g.prot_p()
say("tls-mlsd", sorted(n for n, _ in g.mlsd("/reports")))
g.quit()
g = ftplib.FTP_TLS(context=ctx)
g.connect("127.0.0.1", port, timeout=20)
g.login("demo", "vexu")
g.prot_p()
def fresh():
    try:
        return g.nlst("/reports")
    except ftplib.error_temp as e:
        return str(e)
    except OSError:
        # The data connection broke first; the refusal is still to be read.
        try:
            return g.getresp()
        except ftplib.error_temp as e:
            return str(e)
say("tls-fresh-data", fresh())
g.close()
h = ftplib.FTP_TLS(context=ctx)
h.connect("127.0.0.1", port, timeout=20)
h.sendcmd("USER demo")
h.auth()
say("pass-after-auth", code(h, "PASS vexu"))
h.close()
print("\n".join(out))
)PY";

std::map<std::string, std::string> ftplibChecks(std::uint16_t port) {
  auto r = runProgram("python3", {"-c", ftplibScript, std::to_string(port)});
  EXPECT_EQ(r.code, 0) << r.out;
  std::map<std::string, std::string> checks;
  std::size_t i = 0;
  while (i < r.out.size()) {
    auto nl = r.out.find('\n', i);
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(i, nl - i);
    auto blank = line.find(' ');
    checks[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    i = nl + 1;
  }
  return checks;
}

TEST(DemoServer, PythonFtplibSessionFollowsTheCommandRules) {
  demoFixture d;
  auto c = ftplibChecks(d.port);
  EXPECT_EQ(c["greeting"], "220 Tarvolin demo server ready");
  EXPECT_EQ(c["list-before-login"], "530 Please log in with USER and PASS");
  EXPECT_EQ(c["feat"], " MLST type*;size*;modify*;");
  EXPECT_EQ(c["prot-before-auth"], "503 Use AUTH TLS first");
  EXPECT_EQ(c["syst"], "215 UNIX Type: L8");
  EXPECT_EQ(c["pass-without-user"], "530 Login incorrect: use demo / vexu");
  EXPECT_EQ(c["wrong-pass"], "530 Login incorrect: use demo / vexu");
  EXPECT_EQ(c["pwd"], "/");
  EXPECT_EQ(c["cdup-root"], "250 Folder changed /");
  EXPECT_EQ(c["rnfr-noop-rnto"], "350 Ready for RNTO 200 OK 503 RNFR first");
  EXPECT_EQ(c["mlsd"], "file 20261031093000 0644 False");
  EXPECT_EQ(c["size"],
            "213 " + std::to_string(fs::file_size(d.root + "/reports/notes.md")) + " 213 20261031093000");
  EXPECT_EQ(c["stou"], "226 Transfer complete ['report.txt', 'report.txt.1']");
  EXPECT_EQ(c["rest-retr"], "3456789");
  EXPECT_EQ(c["rest-forgotten"], "350 Restarting 200 OK");
  EXPECT_EQ(c["retr-after"], "10");
  EXPECT_EQ(c["mkd"], "257 \"/newdir\" created 250 Folder removed 550 Cannot remove folder");
  EXPECT_EQ(c["dele-folder"], "550 Cannot delete file");
  EXPECT_EQ(c["escape"], "250 Folder changed / 550 No such file");
  EXPECT_EQ(c["list-options"], "True");
  EXPECT_EQ(c["too-big"], "552 The demo server takes files up to 200 MB");
  EXPECT_EQ(c["big-gone"], "False");
  EXPECT_EQ(c["first-listener"], "closed");
  // The connection from 127.0.0.2 was taken and dropped; the listing found no data connection.
  EXPECT_EQ(c["foreign-data"], "425 No data connection");
  EXPECT_EQ(c["still-alive"], "200 OK");
  EXPECT_EQ(c["quit"], "221 Goodbye");
  // the first MLSD line is the folder itself (type=cdir)
  EXPECT_EQ(c["tls-mlsd"], "['/reports', 'notes.md', 'sales-2026-q3.csv']");
  EXPECT_EQ(c["tls-fresh-data"],
            "425 The data connection must resume the TLS session of the control connection");
  EXPECT_EQ(c["pass-after-auth"], "530 Login incorrect: use demo / vexu");
  EXPECT_EQ(readFile(d.root + "/report.txt.1"), "0123456789");
}

TEST(DemoServer, OverLongCommandLineIsAnsweredThenTheSessionEnds) {
  demoFixture d;
  auto conn = dialTcp(context().child(std::chrono::seconds(5)), "127.0.0.1", d.port);
  ASSERT_TRUE(conn.has_value());
  bufferedReader reader(**conn);
  context ctx = context().child(std::chrono::seconds(10));
  ASSERT_TRUE(reader.readLine(ctx, 1000).has_value());
  ASSERT_TRUE((*conn)->writeAll(ctx, std::string(5000, 'A') + "\r\n").has_value());
  auto answer = reader.readLine(ctx, 1000);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, "500 Command line too long");
  auto after = reader.readLine(ctx, 1000);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, errorKind::endOfInput);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A control session spoken by hand.
struct control {
  std::unique_ptr<socketStream> conn;
  std::unique_ptr<bufferedReader> reader;
  const context ctx = context().child(std::chrono::seconds(30));
  std::string greeting;
  explicit control(std::uint16_t port) {
    auto c = dialTcp(ctx, "127.0.0.1", port);
    EXPECT_TRUE(c.has_value());
    if (!c) return;
    conn = std::move(*c);
    reader = std::make_unique<bufferedReader>(*conn);
    greeting = next();
  }
  std::string next() {
    auto r = reader->readLine(ctx, 1000);
    return r ? *r : "no reply";
  }
  std::string say(const std::string& line) {
    if (!conn || !conn->writeAll(ctx, line + "\r\n")) return "write failed";
    return next();
  }
};

TEST(DemoServer, AnotherAccountGetsNoByteOnControlOrDataConnections) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const std::size_t before = openDescriptors();
  {
    demoFixture d;
    // Today's demo password would let any local account in: it is closed first.
    foreignClient intruder(d.port);
    ASSERT_TRUE(intruder.started());
    EXPECT_EQ(intruder.finish(), 0);

    control mine(d.port);
    EXPECT_EQ(mine.greeting, "220 Tarvolin demo server ready");
    EXPECT_EQ(mine.say("USER demo"), "331 Password required");
    EXPECT_EQ(mine.say("PASS vexu"), "230 Logged in to the Tarvolin demo server");
    const std::string epsv = mine.say("EPSV");
    ASSERT_EQ(epsv.substr(0, 4), "229 ");
    const auto port = static_cast<std::uint16_t>(std::stoi(epsv.substr(epsv.find("|||") + 3)));
    // The other account reaches the passive port first, from the same address.
    foreignClient thief(port);
    ASSERT_TRUE(thief.started());
    ASSERT_TRUE(thief.connected());
    auto data = dialTcp(mine.ctx, "127.0.0.1", port);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(mine.say("NLST /reports"), "150 Opening data connection for listing");
    auto listed = readAll(**data, mine.ctx, 1 << 20);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, "notes.md\r\nsales-2026-q3.csv\r\n");
    EXPECT_EQ(mine.next(), "226 Listing sent");
    EXPECT_EQ(thief.finish(), 0);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(DemoServer, AcceptorRecoversFromADescriptorShortage) {
  const std::size_t before = openDescriptors();
  {
    demoFixture d;
    descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<descriptor> fillers;
    for (auto fd = openFile("/dev/null", O_RDONLY); fd; fd = openFile("/dev/null", O_RDONLY))
      fillers.push_back(std::move(*fd));
    // With no descriptor left, the connection waits in the backlog and
    // accepting it fails until one is free again.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(d.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 4000 && d.server.acceptFailures() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t failures = d.server.acceptFailures();
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_GT(failures, 0u);

    // The connection that met the shortage may have been dropped with it;
    // the port answers again once descriptors are free.
    client.reset();
    control later(d.port);
    EXPECT_EQ(later.greeting, "220 Tarvolin demo server ready");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(DemoServer, EngineClientSignsInOverFtpAndFtps) {
  demoFixture d;
  for (const char* protocol : {"ftp", "ftps"}) {
    SCOPED_TRACE(protocol);
    profile p;
    p.protocol = protocol;
    p.host = " Demo.Tarvolin.Invalid ";
    p.port = 990;  // plays no part for the demo host
    p.user = "demo";
    auto checkedProfile = p.checked();
    ASSERT_FALSE(checkedProfile.second.has_value());
    auto tls = ftpsTLS(d.folder.path(), "", checkedProfile.first);
    ASSERT_TRUE(tls.has_value());
    ftpSignIn how;
    how.password = "vexu";
    how.tls = *tls;
    how.demo = [&](const context& ctx) { return d.server.dial(ctx); };
    auto c = openFTP(context(), how, checkedProfile.first);
    ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
    EXPECT_TRUE((*c)->hasFeature("MLST"));
    auto l = list(context(), **c, "/public_html");
    ASSERT_TRUE(l.has_value()) << l.error().code;
    ASSERT_EQ(l->entries->size(), 7u);
    EXPECT_EQ(l->entries->front().name, "css");
    for (const auto& e : *l->entries) EXPECT_EQ(e.modified, demoSampleTime) << e.name;
    // The demo certificate is trusted through its own pool: no pin is written.
    for (const auto& e : fs::directory_iterator(d.folder.path()))
      EXPECT_NE(e.path().filename().string().rfind("ftps-", 0), 0u);
  }
}

TEST(DemoServer, ConnectThroughTheEngineUsesTheDemoPasswordSetting) {
  tempFolder settings;
  app a;
  a.data = settings.path();
  startDemoServer(settings.path());
  request r;
  r.action = "connect";
  r.profile.protocol = "ftp";
  r.profile.host = "demo.tarvolin.invalid";
  r.profile.user = "demo";
  r.profile.port = 21;
  r.password = "vexu";
  auto ok = handle(a, std::stop_token(), r);
  ASSERT_FALSE(ok.error) << ok.error->code << " " << ok.error->stage;
  EXPECT_EQ(ok.list->path, "/");
  EXPECT_TRUE(fs::exists(settings.path() + "/demo-server/README.txt"));

  // SFTP to the demo host is refused with what the person must choose and type instead.
  request sftp = r;
  sftp.profile.protocol = "sftp";
  auto demoSftp = handle(a, std::stop_token(), sftp);
  ASSERT_TRUE(demoSftp.error);
  EXPECT_EQ(demoSftp.error->code, codes::demoFtpOnly);
  EXPECT_EQ(demoSftp.error->next,
            "Choose FTPS (or FTP) as the protocol, with username demo and password vexu.");

  std::ofstream(settings.path() + "/settings.json") << "{\"demoPassword\": \"changed-here\"}";
  EXPECT_EQ(demoPassword(settings.path()), "changed-here");
  // Once the password is another, the hint no longer names the default one,
  // and the page words it from its own case.
  auto changedSftp = handle(a, std::stop_token(), sftp);
  ASSERT_TRUE(changedSftp.error);
  EXPECT_EQ(changedSftp.error->code, codes::demoFtpOnly);
  EXPECT_EQ(changedSftp.error->next,
            "Choose FTPS (or FTP) as the protocol, with username demo and the demo password set in the "
            "settings.");
  EXPECT_EQ(boost::json::serialize(changedSftp.error->parameters), R"({"case":"settingsPassword"})");
  r.connectionId = "c-1";
  auto refused = handle(a, std::stop_token(), r);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, codes::loginRejected);
  r.password = "changed-here";
  auto accepted = handle(a, std::stop_token(), r);
  EXPECT_FALSE(accepted.error);
}

}  // namespace
}  // namespace tarvolin
