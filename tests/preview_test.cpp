// Previews of files on this computer and on a real sshd: the snapshot reader
// over an SFTP session with changes made while it reads, and both preview
// actions through the built engine over HTTP, as the page's thumbnails send them.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "core/problem_codes.h"
#include "documents/preview_files.h"
#include "documents/snapshot.h"
#include "sftp/keyscan.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/sshd_fixture_test_session.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::writeTreeFile;

// A whole 1 x 1 PNG image.
std::string onePixelPNG() {
  std::string bytes;
  // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's fatal assertions can only be used in
  // functions that return void.
  EXPECT_TRUE(sftp::decodeBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      bytes));
  return bytes;
}

// Carries a script handler on purpose: the previews below must hand this text back unchanged, as
// text and not as an image.
const std::string svgText = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"><rect/></svg>";

// A sparse file of `size` bytes that begins with a PNG signature.
void bigPNG(const std::string& path, std::uintmax_t size) {
  writeTreeFile(path, onePixelPNG());
  // Growing the file keeps the bytes already written and fills the rest with zeros, so the
  // signature stays at the start.
  fs::resize_file(path, size);
}

// Adds nothing to the base fixture, which supplies server, setup, trust(), context() and
// keyProfile(); it only gives these tests their own suite name.
class ServerSnapshot : public testing::sshdSessionTest {};

TEST_F(ServerSnapshot, ReadsFilesAndRefusesWhatChangesOrIsNoFile) {
  trust();
  const std::string folder = server->accountFolder("share");
  fs::create_directory(folder + "/sub");
  // The link may be made before plain.txt exists, because a symlink does not check its target;
  // each row below writes that file before reading.
  fs::create_symlink(folder + "/plain.txt", folder + "/link.txt");
  const std::string target = folder + "/plain.txt";
  const struct {
    const char* what;
    std::string name;
    std::int64_t limit;
    std::function<void()> change;  // run by the header check, mid-read
    std::string code;              // empty: read whole
  } rows[] = {
      {"a file", "plain.txt", 1 << 20, {}, ""},
      {"a file at the limit", "plain.txt", 40000, {}, ""},
      {"a file above the limit", "plain.txt", 39999, {}, std::string(codes::previewTooLarge)},
      {"a link", "link.txt", 1 << 20, {}, std::string(codes::fileRequired)},
      {"a folder", "sub", 1 << 20, {}, std::string(codes::fileRequired)},
      {"a missing file", "gone.txt", 1 << 20, {}, std::string(codes::sftpPathNotFound)},
      {"a file that grows", "plain.txt", 1 << 20, [&] { std::ofstream(target, std::ios::app) << "more"; },
       std::string(codes::entryChanged)},
      {"a file removed once read", "plain.txt", 1 << 20, [&] { fs::remove(target); },
       std::string(codes::entryChanged)},
  };
  // Each row rewrites plain.txt first, so the growth or removal done by one row does not reach the
  // next.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Larger than one READ, so the change lands between two of them.
    writeTreeFile(target, std::string(40000, 'p'));
    // Starts from the policy for server previews and replaces only the limit and the header check.
    // The limit is inclusive: 40000 bytes pass at 40000 and are refused at 39999.
    snapshotPolicy p = serverPreviewPolicy();
    p.limit = r.limit;
    // Returning nullopt accepts the header, so an entryChanged result has to come from the reader
    // noticing the change itself, not from this callback.
    p.headerCheck = [&](std::string_view header, std::int64_t size) -> std::optional<problem> {
      EXPECT_GE(header.size(), 12u);
      EXPECT_EQ(size, 40000);
      // Rows without a change hold an empty std::function, which tests false here; calling it
      // would throw std::bad_function_call.
      if (r.change) r.change();
      return std::nullopt;
    };
    // Begins as an error so that a session which never runs the callback cannot pass for a
    // successful read.
    std::expected<std::string, problem> got = std::unexpected(problem{});
    // The callback reports no problem whatever the read gave. The read's outcome leaves through
    // got, which keeps a failed session apart from a refused file.
    auto failed = sftp::openSession(setup, context(), keyProfile(), 30s, [&](sftp::wire& w) {
      got = readSFTPSnapshot(w, folder + "/" + r.name, p);
      return std::optional<problem>();
    });
    ASSERT_FALSE(failed.has_value()) << failed->title;
    if (r.code.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().code << " " << got.error().title;
      EXPECT_EQ(*got, std::string(40000, 'p'));
    } else {
      // Must be fatal: calling error() on an expected that holds a value is undefined behaviour.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code) << got.error().title;
    }
  }
}

using testing::codeOf;
using testing::writeTreeFile;

// Gives an empty string when the answer is no object or has no error, so a successful answer can
// be compared without at() throwing.
std::string titleOf(const json::value& answer) {
  if (!answer.is_object() || !answer.as_object().contains("error")) return "";
  return std::string(answer.at("error").at("title").as_string());
}

// What both sides' previews must answer alike for the same folder contents.
void expectPreviews(const std::function<json::value(const std::string& name)>& preview,
                    const std::string& tooLargeTitle) {
  auto image = preview("pixel.png");
  // An empty code means the preview succeeded. A fatal failure here leaves only this helper, and
  // the calling test carries on with its later checks.
  ASSERT_EQ(codeOf(image), "") << json::serialize(image);
  const auto& shown = image.at("preview");
  EXPECT_EQ(shown.at("image").at("mime").as_string(), "image/png");
  EXPECT_EQ(shown.at("image").at("width").as_int64(), 1);
  EXPECT_EQ(shown.at("text").as_string(), "");
  std::string decoded;
  // The image travels as base64 inside the JSON; decoding it shows that the file's bytes arrive
  // unaltered.
  ASSERT_TRUE(sftp::decodeBase64(std::string(shown.at("image").at("data").as_string()), decoded));
  EXPECT_EQ(decoded, onePixelPNG());

  auto svg = preview("hostile.svg");
  ASSERT_EQ(codeOf(svg), "") << json::serialize(svg);
  EXPECT_TRUE(svg.at("preview").at("svg").as_bool());
  EXPECT_EQ(svg.at("preview").at("text").as_string(), svgText);
  EXPECT_FALSE(svg.at("preview").as_object().contains("image"));

  // The link points at pixel.png, which previewed without error above, so the refusal is due to
  // the link and not to its content.
  auto link = preview("link.png");
  EXPECT_EQ(codeOf(link), codes::fileRequired) << json::serialize(link);
  auto large = preview("large.png");
  EXPECT_EQ(codeOf(large), codes::previewTooLarge) << json::serialize(large);
  // Both sides share the problem code but word the title differently, hence the parameter.
  EXPECT_EQ(titleOf(large), tooLargeTitle);
  auto binary = preview("data.bin");
  EXPECT_EQ(codeOf(binary), codes::previewBinary) << json::serialize(binary);
}

void fillFolder(const std::string& folder) {
  writeTreeFile(folder + "/pixel.png", onePixelPNG());
  writeTreeFile(folder + "/hostile.svg", svgText);
  // The explicit length is needed: the data starts with a NUL, and without the 4 the string would
  // be empty.
  writeTreeFile(folder + "/data.bin", std::string("\0\1\2\3", 4));
  fs::create_symlink(folder + "/pixel.png", folder + "/link.png");
  // 11 << 20 is 11534336 bytes, or 11 MiB.
  bigPNG(folder + "/large.png", 11 << 20);
}

TEST(PreviewThroughEngine, LocalFilesThroughTheConfinedFolder) {
  // Declared before the engine, so it is destroyed after it and the folder outlasts the process
  // using it.
  testing::tempFolder dir;
  fillFolder(dir.path());
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto preview = [&](const std::string& name) {
    return testing::apiJson(
        engine,
        json::object{{"action", "preview-local"}, {"path", dir.path()}, {"name", name}, {"kind", "file"}});
  };
  expectPreviews(preview, "This file is too large to preview");
  auto folder = testing::apiJson(
      engine, json::object{{"action", "preview-local"}, {"path", "/"}, {"name", "tmp"}, {"kind", "folder"}});
  EXPECT_EQ(codeOf(folder), codes::fileRequired);
  // The folder itself is a permitted one here; only the name, which would step out to its parent,
  // is at fault.
  auto climbing = testing::apiJson(
      engine,
      json::object{{"action", "preview-local"}, {"path", dir.path()}, {"name", ".."}, {"kind", "file"}});
  EXPECT_EQ(codeOf(climbing), codes::invalidEntry);
}

TEST(PreviewThroughEngine, ServerFilesOverSftpOnly) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  const std::string folder = server->accountFolder("share");
  fillFolder(folder);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };
  const testing::engineTab tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  // A reference into tab, which therefore has to outlive the preview lambda below.
  const json::object& account = tab.profile;

  // The tab's open connection signs the preview's session in; the page sends
  // no password with it.
  auto preview = [&](const std::string& name) {
    return call({{"action", "preview-remote"},
                 {"connectionId", "tab-1"},
                 {"profile", account},
                 {"path", folder},
                 {"name", name},
                 {"kind", "file"}});
  };
  expectPreviews(preview, "Cannot preview this file");

  // FTP and FTPS have no preview; nothing listens at the port, so any attempt
  // to connect would answer another problem.
  for (const char* protocol : {"ftp", "ftps"}) {
    json::object ftp{{"protocol", protocol},
                     {"host", "127.0.0.1"},
                     {"port", testing::freeLoopbackPort()},
                     {"user", "someone"}};
    // No connectionId is sent, so the answer can rest only on the profile and the entry asked for.
    auto refused = call(
        {{"action", "preview-remote"}, {"profile", ftp}, {"path", "/"}, {"name", "a.png"}, {"kind", "file"}});
    EXPECT_EQ(codeOf(refused), codes::previewUnavailable) << json::serialize(refused);
  }
}

}  // namespace
}  // namespace tarvolin
