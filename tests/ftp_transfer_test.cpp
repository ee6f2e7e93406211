// FTP and FTPS file transfers against real servers on 127.0.0.1: vsftpd
// (plain, explicit and implicit TLS) and pure-ftpd, which name the files of
// unique uploads each in their own way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ftp/transfer.h"
#include "ftp/trust.h"
#include "net/tls.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Bytes that differ at every position a block boundary could fall on.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return s;
}

struct bytesPart : ftpPartFile {
  std::string bytes;
  std::uint64_t start() const override { return 0; }
  result<std::string> tail() override { return std::string(); }
  status restart() override {
    bytes.clear();
    return {};
  }
  status writeAt(std::span<const char> b, std::uint64_t offset) override {
    if (bytes.size() < offset + b.size()) bytes.resize(offset + b.size());
    bytes.replace(offset, b.size(), b.data(), b.size());
    return {};
  }
};

struct bytesSource : ftpUploadSource {
  std::string bytes;
  std::uint64_t size() const override { return bytes.size(); }
  result<std::size_t> readAt(std::span<char> buf, std::uint64_t offset) override {
    if (offset >= bytes.size()) return 0;
    auto n = std::min<std::size_t>(buf.size(), bytes.size() - offset);
    bytes.copy(buf.data(), n, offset);
    return n;
  }
  result<bool> unchanged() override { return true; }
};

// One server of the table: how to start it and how to sign in to it.
struct peer {
  std::string name;
  std::unique_ptr<testing::ftpTestServer> server;
  std::unique_ptr<testing::testCertificate> cert;
  profile account;
};

peer startPeer(const std::string& name) {
  peer p;
  p.name = name;
  p.account.host = "127.0.0.1";
  p.account.user = testing::ftpTestUser;
  p.account.protocol = "ftp";
  if (name == "pure-ftpd") {
    p.server = testing::startPureFtpd();
  } else {
    testing::vsftpdOptions o;
    if (name != "vsftpd") {
      p.cert = testing::makeTestCertificate();
      o.certFile = p.cert->certFile;
      o.keyFile = p.cert->keyFile;
      o.tls = name == "vsftpd implicit" ? testing::ftpTLSMode::implicitTLS : testing::ftpTLSMode::explicitTLS;
      p.account.protocol = "ftps";
      p.account.tls = name == "vsftpd implicit" ? "implicit" : "explicit";
    }
    p.server = testing::startVsftpd(o);
  }
  if (p.server) p.account.port = p.server->port();
  return p;
}

std::unique_ptr<ftpClient> signIn(const peer& p, const std::string& settings) {
  ftpSignIn how;
  how.password = testing::ftpTestPassword;
  if (p.cert) {
    auto info = describePemCertificate(readFile(p.cert->certFile));
    EXPECT_TRUE(info.has_value());
    auto tls = ftpsTLS(settings, info ? info->fingerprint : "", p.account);
    EXPECT_TRUE(tls.has_value()) << (tls ? "" : tls.error().code);
    if (!tls) return nullptr;
    how.tls = *tls;
  }
  auto c = openFTP(context(), how, p.account);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().code + " " + c.error().stage);
  return c ? std::move(*c) : nullptr;
}

TEST(FtpTransferPeers, UniqueUploadsAndDownloadsKeepEveryByte) {
  for (const char* name : {"vsftpd", "vsftpd explicit", "vsftpd implicit", "pure-ftpd"}) {
    SCOPED_TRACE(name);
    peer p = startPeer(name);
    ASSERT_TRUE(p.server);
    testing::tempFolder settings;
    auto c = signIn(p, settings.path());
    ASSERT_TRUE(c);
    const std::string folder = p.server->root();
    p.server->put("taken.bin", "already here");
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{1048583}}) {
      SCOPED_TRACE(size);
      context ctx;
      bytesSource src;
      src.bytes = pattern(size);
      auto stored = ftpStoreUnique(ctx, *c, src, "taken.bin", folder, {});
      ASSERT_FALSE(stored.trouble) << stored.trouble->code << " " << stored.trouble->stage;
      // The server chose a new name in the folder; the existing file is untouched.
      EXPECT_EQ(fs::path(stored.path).parent_path().string(), folder);
      EXPECT_NE(stored.path, folder + "/taken.bin");
      EXPECT_EQ(readFile(folder + "/taken.bin"), "already here");
      EXPECT_EQ(readFile(stored.path), src.bytes);

      auto id = ftpIdentify(ctx, *c, stored.path, true);
      ASSERT_TRUE(id.has_value()) << id.error().code;
      EXPECT_TRUE(id->sizeKnown);
      EXPECT_EQ(id->size, size);
      EXPECT_GT(id->modified, 1600000000);
      bytesPart part;
      std::uint64_t moved = 0;
      ftpFlow flow;
      flow.moved = [&](std::uint64_t n) { moved += n; };
      auto a = ftpRetrieve(ctx, *c, stored.path, part, *id, true, flow);
      ASSERT_FALSE(a.trouble) << a.trouble->code << " " << a.trouble->stage;
      EXPECT_FALSE(a.shortRead);
      EXPECT_EQ(part.bytes, src.bytes);
      EXPECT_EQ(moved, size);
      fs::remove(stored.path);
    }
  }
}

}  // namespace
}  // namespace tarvolin
