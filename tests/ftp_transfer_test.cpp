// FTP and FTPS single-file transfers against vsftpd on 127.0.0.1 (plain,
// explicit and implicit TLS): byte-for-byte round trips, destinations that are
// never touched unasked, resumed and changed downloads, stops, and the engine's
// "transfer" over HTTP on a tab's connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "core/problem_codes.h"
#include "ftp/transfer.h"
#include "ftp/trust.h"
#include "net/tls.h"
#include "tests/block_hook.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/refusing_disks.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"
#include "transfer/folder_copy.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {
using testing::namesIn;
using testing::patternBytes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that differ at every position a block boundary could fall on.

// Byte-for-byte, in blocks, for files too large to hold twice.
bool sameContent(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

// A mostly empty file of `size` bytes with patterned blocks scattered over it.
void sparseFile(const std::string& path, std::uint64_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t at = 0; at < size; at += 7 * (1 << 20) + 4093) {
    f.seekp(static_cast<std::streamoff>(at));
    const std::string block = patternBytes(std::min<std::uint64_t>(65536 + 11, size - at), unsigned(at));
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  f.close();
  fs::resize_file(path, size);
}

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// One server of the table and a client signed in to it.
struct peer {
  std::string name;
  std::unique_ptr<testing::ftpTestServer> server;
  std::unique_ptr<testing::testCertificate> cert;
  profile account;
  testing::tempFolder settings;
  std::unique_ptr<ftpClient> client;
};

std::unique_ptr<peer> startPeer(const std::string& name) {
  auto p = std::make_unique<peer>();
  p->name = name;
  p->account.host = "127.0.0.1";
  p->account.user = testing::ftpTestUser;
  p->account.protocol = "ftp";
  testing::vsftpdOptions o;
  if (name != "vsftpd") {
    p->cert = testing::makeTestCertificate();
    o.certFile = p->cert->certFile;
    o.keyFile = p->cert->keyFile;
    o.tls = name == "vsftpd implicit" ? testing::ftpTLSMode::implicitTLS : testing::ftpTLSMode::explicitTLS;
    p->account.protocol = "ftps";
    p->account.tls = name == "vsftpd implicit" ? "implicit" : "explicit";
  }
  p->server = testing::startVsftpd(o);
  if (!p->server) return nullptr;
  p->account.port = p->server->port();
  return p;
}

// Signs `p` in (again, after a stop closed the control connection).
bool signIn(peer& p) {
  ftpSignIn how;
  how.password = testing::ftpTestPassword;
  if (p.cert) {
    auto info = describePemCertificate(testing::readFile(p.cert->certFile));
    EXPECT_TRUE(info.has_value());
    auto tls = ftpsTLS(p.settings.path(), info ? info->fingerprint : "", p.account);
    EXPECT_TRUE(tls.has_value()) << (tls ? "" : tls.error().code);
    if (!tls) return false;
    how.tls = *tls;
  }
  auto c = openFTP(context(), how, p.account);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().code + " " + c.error().stage);
  if (!c) return false;
  p.client = std::move(*c);
  return true;
}

std::unique_ptr<peer> signedInPeer(const std::string& name) {
  auto p = startPeer(name);
  if (!p || !signIn(*p)) return nullptr;
  return p;
}

std::string codeOf(const std::optional<problem>& p) { return p ? p->code + " at " + p->stage : ""; }
template <class T>
std::string codeOf(const ftpResult<T>& r) {
  return r ? "" : r.error().code + " at " + r.error().stage;
}

ftpTransferMeter meterOf(testing::blockHook& h) { return {&h.progress, &h.scope}; }

const std::string account = "ftp://tester@127.0.0.1";

TEST(FtpTransferPeers, RoundTripsKeepEveryByte) {
  for (const char* name : {"vsftpd", "vsftpd explicit", "vsftpd implicit"}) {
    SCOPED_TRACE(name);
    auto p = signedInPeer(name);
    ASSERT_TRUE(p);
    const std::string folder = p->server->root();
    p->server->put("taken.bin", "already here");
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{1048583}}) {
      SCOPED_TRACE(size);
      testing::tempFolder local, back;
      const std::string source = local.path() + "/taken.bin";
      testing::writeFile(source, patternBytes(size));
      transferProgress up;
      auto stored = upload(context(), *p->client, source, folder, {&up, nullptr});
      ASSERT_FALSE(stored.trouble) << codeOf(stored.trouble);
      // The server chose a new name in the folder; the existing file is untouched.
      EXPECT_EQ(fs::path(stored.path).parent_path().string(), folder);
      EXPECT_NE(stored.path, folder + "/taken.bin");
      EXPECT_EQ(testing::readFile(folder + "/taken.bin"), "already here");
      EXPECT_TRUE(sameContent(stored.path, source));
      EXPECT_EQ(up.snapshot().bytes, size);

      transferProgress down;
      auto got = downloadResumable(context(), *p->client, stored.path, back.path(), {&down, nullptr}, false,
                                   account);
      ASSERT_TRUE(got.has_value()) << codeOf(got);
      EXPECT_TRUE(sameContent(*got, source));
      EXPECT_EQ(down.snapshot().bytes, size);
      EXPECT_EQ(namesIn(back.path()), std::vector<std::string>{fs::path(stored.path).filename().string()});
      struct stat st {};
      ASSERT_EQ(::stat(got->c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~currentUmask());
      fs::remove(stored.path);
    }
  }
}

TEST(FtpTransferPeers, ALargeSparseFileTravelsWhole) {
  for (const char* name : {"vsftpd", "vsftpd explicit"}) {
    SCOPED_TRACE(name);
    auto p = signedInPeer(name);
    ASSERT_TRUE(p);
    testing::tempFolder local, back;
    const std::string source = local.path() + "/large.img";
    sparseFile(source, (std::uint64_t{300} << 20) + 12345);
    auto stored = upload(context(), *p->client, source, p->server->root(), {});
    ASSERT_FALSE(stored.trouble) << codeOf(stored.trouble);
    EXPECT_TRUE(sameContent(stored.path, source));
    auto got = downloadResumable(context(), *p->client, stored.path, back.path(), {}, false, account);
    ASSERT_TRUE(got.has_value()) << codeOf(got);
    EXPECT_TRUE(sameContent(*got, source));
  }
}

TEST(FtpTransferPeers, AnExistingLocalFileIsReplacedOnlyWhenAsked) {
  auto p = signedInPeer("vsftpd explicit");
  ASSERT_TRUE(p);
  p->server->put("report.txt", "the server's report");
  testing::tempFolder local;
  const std::string mine = local.path() + "/report.txt";
  testing::writeFile(mine, "my own report");
  const std::string source = p->server->root() + "/report.txt";
  auto refused = downloadResumable(context(), *p->client, source, local.path(), {}, false, account);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::destinationExists);
  EXPECT_EQ(testing::readFile(mine), "my own report");
  EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"report.txt"});

  auto replaced = downloadResumable(context(), *p->client, source, local.path(), {}, true, account);
  ASSERT_TRUE(replaced.has_value()) << codeOf(replaced);
  EXPECT_EQ(testing::readFile(mine), "the server's report");
  EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"report.txt"});
}

TEST(FtpTransferPeers, AResumedDownloadGivesTheIdenticalFile) {
  for (const char* name : {"vsftpd", "vsftpd explicit"}) {
    SCOPED_TRACE(name);
    auto p = signedInPeer(name);
    ASSERT_TRUE(p);
    const std::string content = patternBytes(3 << 20, 5);
    p->server->put("data.bin", content);
    const std::string source = p->server->root() + "/data.bin";
    auto id = ftpIdentify(context(), *p->client, source, true);
    ASSERT_TRUE(id.has_value()) << id.error().code;
    ASSERT_TRUE(id->sizeKnown);
    ASSERT_NE(id->modified, 0);
    // An earlier attempt kept the first 1 MiB and a bit; beyond the tail
    // window, so the server is asked to restart.
    testing::tempFolder local;
    const std::size_t kept = (1 << 20) + 333;
    {
      auto part = prepareDownload(local.path(), local.path() + "/data.bin", account, source, id->size, true,
                                  id->modified);
      ASSERT_TRUE(part.has_value());
      ASSERT_TRUE((*part)->writeAt(content.substr(0, kept), 0));
      ASSERT_TRUE((*part)->keep());
    }
    transferProgress progress;
    auto got =
        downloadResumable(context(), *p->client, source, local.path(), {&progress, nullptr}, false, account);
    ASSERT_TRUE(got.has_value()) << codeOf(got);
    EXPECT_EQ(testing::readFile(*got), content);
    auto snap = progress.snapshot();
    EXPECT_EQ(snap.resumed, kept);
    EXPECT_EQ(snap.bytes, content.size());
    EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"data.bin"});
  }
}

TEST(FtpTransferPeers, AServerFileThatChangesUnderAResumeIsNotPublished) {
  auto p = signedInPeer("vsftpd");
  ASSERT_TRUE(p);
  const std::string content = patternBytes(2 << 20, 9);
  p->server->put("data.bin", content);
  const std::string source = p->server->root() + "/data.bin";
  auto id = ftpIdentify(context(), *p->client, source, true);
  ASSERT_TRUE(id.has_value());
  testing::tempFolder local;
  {
    auto part = prepareDownload(local.path(), local.path() + "/data.bin", account, source, id->size, true,
                                id->modified);
    ASSERT_TRUE(part.has_value());
    ASSERT_TRUE((*part)->writeAt(content.substr(0, 500000), 0));
    ASSERT_TRUE((*part)->keep());
  }
  // While the rest is sent, someone saves a longer version in its place.
  testing::blockHook meanwhile([&] {
    p->server->put("data.bin.new", content + "more");
    fs::rename(source + ".new", source);
  });
  auto got =
      downloadResumable(context(), *p->client, source, local.path(), meterOf(meanwhile), false, account);
  ASSERT_TRUE(meanwhile.ran);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, codes::sourceChanged);
  EXPECT_EQ(got.error().stage, "Read server file");
  EXPECT_TRUE(namesIn(local.path()).empty());
}

TEST(FtpTransferPeers, AStoppedTransferLeavesNoFinalFile) {
  auto p = signedInPeer("vsftpd explicit");
  ASSERT_TRUE(p);
  const std::string content = patternBytes(8 << 20, 3);
  p->server->put("data.bin", content);
  const std::string source = p->server->root() + "/data.bin";
  struct row {
    const char* name;
    std::string resume;
    std::size_t leftBehind;  // the kept part and its record of a resumable download
  };
  const row rows[] = {{"without resume", "", 0}, {"with resume", account, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(signIn(*p));
    testing::tempFolder local;
    context ctx;
    // Stopped once some blocks are saved, so a resumable part has bytes to keep.
    testing::blockHook stop([&] { ctx.cancel(); }, 20);
    auto got = downloadResumable(ctx, *p->client, source, local.path(), meterOf(stop), false, r.resume);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().resumable, r.leftBehind > 0);
    EXPECT_FALSE(fs::exists(local.path() + "/data.bin"));
    EXPECT_EQ(namesIn(local.path()).size(), r.leftBehind);
  }

  // An upload stopped half way: the server's copy is named, never removed.
  ASSERT_TRUE(signIn(*p));
  testing::tempFolder local;
  testing::writeFile(local.path() + "/up.bin", content);
  context ctx;
  testing::blockHook stop([&] { ctx.cancel(); }, 20);
  auto stored = upload(ctx, *p->client, local.path() + "/up.bin", p->server->root(), meterOf(stop));
  ASSERT_TRUE(stored.trouble);
  EXPECT_TRUE(stored.trouble->noRetry);
  ASSERT_FALSE(stored.path.empty());
  EXPECT_NE(stored.trouble->next.find("Check for an incomplete copy at " + stored.path), std::string::npos);
  EXPECT_LT(fs::file_size(stored.path), content.size());
}

// vsftpd's session process dies half way: its parent ends the transfer with
// a failing reply, and the bytes that arrived are kept for the resume.
TEST(FtpTransferPeers, ACrashedServerSessionLeavesAResumableDownload) {
  auto p = signedInPeer("vsftpd");
  ASSERT_TRUE(p);
  const std::string content = patternBytes(32 << 20, 11);
  p->server->put("big.bin", content);
  const std::string source = p->server->root() + "/big.bin";
  testing::tempFolder local;
  std::size_t killed = 0;
  // Killed once some blocks are saved, long before the file's end.
  testing::blockHook crash([&] { killed = p->server->killSessionWorkers(); }, 20);
  auto got = downloadResumable(context(), *p->client, source, local.path(), meterOf(crash), false, account);
  ASSERT_TRUE(crash.ran);
  EXPECT_GT(killed, 0u);
  ASSERT_FALSE(got.has_value());
  // The parent's word, not a lost connection, ended it.
  EXPECT_EQ(got.error().code, codes::ftpReply(500));
  EXPECT_TRUE(got.error().resumable) << codeOf(got);
  EXPECT_TRUE(got.error().next.ends_with("Resume download continues where it stopped.")) << got.error().next;
  EXPECT_FALSE(fs::exists(local.path() + "/big.bin"));
  EXPECT_EQ(namesIn(local.path()).size(), 2u);  // the part and its record

  ASSERT_TRUE(signIn(*p));
  transferProgress progress;
  auto again =
      downloadResumable(context(), *p->client, source, local.path(), {&progress, nullptr}, false, account);
  ASSERT_TRUE(again.has_value()) << codeOf(again);
  EXPECT_TRUE(sameContent(*again, source));
  EXPECT_GT(progress.snapshot().resumed, 0u);
  EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"big.bin"});
}

// This computer refuses the bytes of a download part way: a full disk, or a
// file larger than its file system holds. The fault is this computer's, told
// as a local write, and nothing is kept for a resume that would fail the same
// way.
TEST(FtpTransferPeers, ALocalWriteFaultIsNotOfferedAsAServerFaultToResume) {
  auto p = signedInPeer("vsftpd");
  ASSERT_TRUE(p);
  const std::string content = patternBytes(4 << 20, 13);
  p->server->put("big.bin", content);
  const std::string source = p->server->root() + "/big.bin";
  struct refusal {
    const char* what;
    bool fullDisk;  // else a file-size limit
  };
  for (const refusal r : {refusal{"a full disk", true}, refusal{"a file too large", false}}) {
    SCOPED_TRACE(r.what);
    // The refusal ended the last download's control connection with it.
    ASSERT_TRUE(p->client->closed() ? signIn(*p) : true);
    testing::tempFolder local;
    std::optional<testing::tmpfsMount> small;
    std::optional<testing::fileSizeLimit> limit;
    std::string folder = local.path();
    if (r.fullDisk) {
      small.emplace(local.path() + "/small", "1m");
      folder = small->path;
    } else {
      limit.emplace(1 << 20);
    }
    auto got = downloadResumable(context(), *p->client, source, folder, {}, false, account);
    limit.reset();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, codes::operationFailed) << codeOf(got);
    EXPECT_EQ(got.error().stage, "Write local file");
    EXPECT_FALSE(got.error().resumable);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
  }
}

// A folder upload goes by unique store, so a file that appeared on the server
// after the folder was made keeps its name and ours lands beside it: the
// folder is then not what was sent, and the transfer says which name changed.
TEST(FtpTransferPeers, AFolderUploadThatTheServerRenamesStopsAndNamesTheFile) {
  auto p = signedInPeer("vsftpd");
  ASSERT_TRUE(p);
  testing::tempFolder local;
  testing::writeTreeFile(local.path() + "/site/a.bin", patternBytes(4 << 20, 3));
  testing::writeTreeFile(local.path() + "/site/b.txt", "ours");
  const std::string remote = p->server->root() + "/site";
  // While a.bin moves, someone else stores b.txt in the new folder.
  testing::blockHook meanwhile([&] { testing::writeFile(remote + "/b.txt", "theirs"); }, 3);
  context scope;
  folderWork work;
  work.scope = &scope;
  work.progress = &meanwhile.progress;
  work.bandwidth = &meanwhile.scope;
  transferRequest req;
  req.direction = transferDirection::upload;
  req.kind = itemKind::folder;
  req.source = local.path() + "/site";
  req.path = p->server->root();
  req.account = p->account;
  transferResult out;
  auto issue = ftpFolderTransfer(*p->client, req, work, out);
  ASSERT_TRUE(meanwhile.ran);
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->code, codes::ftpRenamedFile) << issue->title;
  EXPECT_NE(issue->next.find("Expected b.txt but received " + remote + "/b.txt.1."), std::string::npos)
      << issue->next;
  EXPECT_EQ(testing::readFile(remote + "/b.txt"), "theirs");
  EXPECT_EQ(testing::readFile(remote + "/b.txt.1"), "ours");
  EXPECT_EQ(out.destination, remote);
}

// The engine over HTTP: a tab connects, uploads and downloads with
// "transfer", and a slowed download is followed with "transfer-progress",
// stopped, and resumed.
TEST(FtpTransferEngine, TransferOnATabsConnection) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto call = [&](boost::json::object body) { return testing::callOnTab(engine, tab, std::move(body)); };
  auto codeIn = [](const boost::json::value& v) -> std::string {
    if (!v.is_object() || !v.as_object().contains("error")) return "";
    return std::string(v.at("error").at("code").as_string());
  };

  testing::tempFolder local;
  const std::string content = patternBytes(6 << 20, 7);
  testing::writeFile(local.path() + "/notes.bin", content);
  auto up = call({{"action", "transfer"},
                  {"transferId", "up-1"},
                  {"direction", "upload"},
                  {"source", local.path() + "/notes.bin"},
                  {"path", server->root()}});
  ASSERT_EQ(codeIn(up), "") << up;
  const std::string stored(up.at("destination").as_string());
  EXPECT_EQ(fs::path(stored).parent_path().string(), server->root());
  EXPECT_EQ(testing::readFile(stored), content);
  EXPECT_EQ(up.at("progress").at("bytes").to_number<std::uint64_t>(), content.size());

  auto replace = call({{"action", "transfer"},
                       {"transferId", "up-2"},
                       {"direction", "upload"},
                       {"overwrite", true},
                       {"source", local.path() + "/notes.bin"},
                       {"path", server->root()}});
  EXPECT_EQ(codeIn(replace), "FTP_REPLACE_UNAVAILABLE") << replace;

  // A download slowed to 1 MB/s, watched until its bytes move, then stopped.
  auto slow =
      testing::apiJson(engine, {{"action", "set-bandwidth"}, {"downloadKBps", 1024}, {"uploadKBps", 0}});
  ASSERT_EQ(codeIn(slow), "") << slow;
  testing::tempFolder into;
  boost::json::object download{{"action", "transfer"},
                               {"transferId", "down-1"},
                               {"direction", "download"},
                               {"source", stored},
                               {"path", into.path()}};
  auto running = std::async(std::launch::async, [&] { return call(download); });
  boost::json::value seen;
  for (int i = 0; i < 600; ++i) {
    seen = testing::apiJson(engine, {{"action", "transfer-progress"}, {"transferId", "down-1"}});
    if (seen.is_object() && seen.as_object().contains("progress") &&
        seen.at("progress").at("bytes").to_number<std::uint64_t>() > 0)
      break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(seen.as_object().contains("progress")) << seen;
  EXPECT_EQ(seen.at("progress").at("total").to_number<std::uint64_t>(), content.size());
  // A listing of the same tab meanwhile is told the connection is busy.
  auto listing = call({{"action", "remote"}, {"path", server->root()}});
  EXPECT_EQ(codeIn(listing), "BUSY") << listing;
  auto cancel = testing::apiJson(engine, {{"action", "cancel-transfer"}, {"transferId", "down-1"}});
  EXPECT_EQ(codeIn(cancel), "") << cancel;
  auto stopped = running.get();
  EXPECT_EQ(codeIn(stopped), "TRANSFER_CANCELLED") << stopped;
  EXPECT_TRUE(stopped.at("error").as_object().contains("resumable")) << stopped;
  const std::string name = fs::path(stored).filename().string();
  EXPECT_FALSE(fs::exists(into.path() + "/" + name));

  // At full speed again the next download continues the kept part, on a
  // control connection the engine signs in again.
  auto fast = testing::apiJson(engine, {{"action", "set-bandwidth"}, {"downloadKBps", 0}, {"uploadKBps", 0}});
  ASSERT_EQ(codeIn(fast), "") << fast;
  download["transferId"] = "down-2";
  auto done = call(download);
  ASSERT_EQ(codeIn(done), "") << done;
  EXPECT_EQ(std::string(done.at("destination").as_string()), into.path() + "/" + name);
  EXPECT_EQ(testing::readFile(into.path() + "/" + name), content);
  EXPECT_GT(done.at("progress").at("resumed").to_number<std::uint64_t>(), 0u) << done;
  EXPECT_EQ(namesIn(into.path()), std::vector<std::string>{name});

  auto gone = testing::apiJson(engine, {{"action", "transfer-progress"}, {"transferId", "down-2"}});
  EXPECT_EQ(gone, boost::json::value(boost::json::object{}));
}

}  // namespace
}  // namespace tarvolin
