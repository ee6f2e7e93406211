// The front door of the running engine over real HTTP.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/problem_codes.h"
#include "engine/assets.h"
#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

// Real HTTP requests go to one engine process shared by the whole suite, and status, body and
// headers are compared with fixed expectations. The cases cover the host, origin and token checks,
// launch refusals, request parsing, the body limit and the embedded files. Because the process is
// shared, a test must leave it running and answering as before. The expected texts are spelled out
// here instead of being taken from the engine, so a changed header or message fails until it is
// changed here too.
const char* const csp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
// A missing code and a wrong one get this same text, so the answer does not tell which it was. It
// also differs from "Forbidden", which shows whether a launch was refused by its headers or by its
// code.
const char* const expired = "This Tarvolin link has expired or was already used. Open Tarvolin again.\n";

// Used for refusals as well as successes. The checks are EXPECTs, so all four headers are compared
// even when one differs, and `what` tells which request failed.
void expectSecurityHeaders(const httpReply& r, const std::string& what) {
  EXPECT_EQ(r.header("content-security-policy"), csp) << what;
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(r.header("referrer-policy"), "no-referrer") << what;
  EXPECT_EQ(r.header("cache-control"), "no-store") << what;
}

class FrontDoor : public ::testing::Test {
 protected:
  // The engine is started once for all tests of the suite, not once for each.
  static void SetUpTestSuite() { engine = new engineProcess(); }
  static void TearDownTestSuite() {
    delete engine;
    engine = nullptr;
  }
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the port,
  // origin and token without checking them.
  void SetUp() override { ASSERT_TRUE(engine->hasAddress()) << engine->stderrText(); }
  static engineProcess* engine;
};
engineProcess* FrontDoor::engine = nullptr;

// The whole of standard output is compared, so one extra line or a missing line feed fails. The 48
// lower-case hexadecimal digits of the token carry 4 bits each, 192 bits in all.
TEST_F(FrontDoor, PrintsOneAddressLine) {
  EXPECT_EQ(engine->stdoutText(), engine->origin() + "/#" + engine->token() + "\n");
  EXPECT_EQ(engine->token().size(), 48u);
  EXPECT_EQ(engine->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(FrontDoor, AnswersTable) {
  const std::string origin = engine->origin();
  const std::string token = engine->token();
  const std::string host = engine->host();
  // A port that is certain to differ from the engine's and is never 0: 5000 gives 4999, and 1
  // gives 2.
  const std::string otherPort =
      "http://127.0.0.1:" + std::to_string(engine->port() == 1 ? 2 : engine->port() - 1);
  const std::string shorter = token.substr(0, 47);
  // One character is swapped for another hexadecimal digit, so the length and alphabet stay right
  // and just the value is wrong.
  std::string wrong = token;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  // The token has lower-case digits only, so a capital 'A' always makes it differ, whatever the
  // first digit was.
  std::string capitalised = token;
  capitalised[0] = 'A';
  const headerList good = {{"Origin", origin}, {"X-Tarvolin-Token", token}};
  // Also the base of the parsing rows. Blanks and a line feed after the object are accepted, but a
  // second object or " x" is a 400, so the body has to be read to its end and not just to the
  // closing brace.
  const std::string heartbeat = R"({"action":"heartbeat"})";

  struct row {
    const char* name;
    std::string method, target;
    headerList headers;
    std::string body;
    unsigned status;
    std::string answer;  // exact body; empty means not checked
    // Turned off by the "no host" row alone, which must send no Host header at all.
    bool addHost = true;
  };
  // Some rows fix the order of the checks. A wrong host is a 404 even with a good origin and
  // token, so the host is judged first. A typed launch passes the header checks and fails on its
  // code, hence the expired text, while a cross-site launch is forbidden even with the engine's
  // own origin. A wrong method is a 405 on /launch but a plain 403 on /api.
  const std::vector<row> rows = {
      {"right host", "GET", "/", {{"Host", host}}, "", 200, ""},
      {"localhost",
       "GET",
       "/",
       {{"Host", "localhost:" + std::to_string(engine->port())}},
       "",
       404,
       "404 page not found\n"},
      {"trailing dot",
       "GET",
       "/",
       {{"Host", "127.0.0.1.:" + std::to_string(engine->port())}},
       "",
       404,
       "404 page not found\n"},
      {"missing port", "GET", "/", {{"Host", "127.0.0.1"}}, "", 404, "404 page not found\n"},
      {"other port", "GET", "/", {{"Host", "127.0.0.1:1"}}, "", 404, "404 page not found\n"},
      {"no host", "GET", "/", {}, "", 404, "404 page not found\n", false},
      {"wrong host on the api",
       "POST",
       "/api",
       {{"Host", "localhost"}, {"Origin", origin}, {"X-Tarvolin-Token", token}},
       heartbeat,
       404,
       "404 page not found\n"},
      {"launch by POST", "POST", "/launch", {}, "", 405, "Method not allowed\n"},
      {"launch without a code under no-open", "GET", "/launch", {}, "", 403, expired},
      {"launch with a code under no-open",
       "GET",
       "/launch?code=0123456789abcdef0123456789abcdef",
       {},
       "",
       403,
       expired},
      {"launch same-origin",
       "GET",
       "/launch?code=x",
       {{"Sec-Fetch-Site", "same-origin"}},
       "",
       403,
       "Forbidden\n"},
      {"launch same-site",
       "GET",
       "/launch?code=x",
       {{"Sec-Fetch-Site", "same-site"}},
       "",
       403,
       "Forbidden\n"},
      {"launch foreign origin",
       "GET",
       "/launch?code=x",
       {{"Origin", "http://evil.example"}},
       "",
       403,
       "Forbidden\n"},
      {"launch cross-site with referer",
       "GET",
       "/launch?code=x",
       {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://evil.example/"}},
       "",
       403,
       "Forbidden\n"},
      {"launch cross-site with origin",
       "GET",
       "/launch?code=x",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", origin}},
       "",
       403,
       "Forbidden\n"},
      {"launch typed",
       "GET",
       "/launch?code=x",
       {{"Sec-Fetch-Site", "none"}, {"Origin", origin}},
       "",
       403,
       expired},
      {"api by GET", "GET", "/api", good, "", 403, "Forbidden\n"},
      {"api by PUT", "PUT", "/api", good, heartbeat, 403, "Forbidden\n"},
      {"api without origin", "POST", "/api", {{"X-Tarvolin-Token", token}}, heartbeat, 403, "Forbidden\n"},
      {"api origin of another port",
       "POST",
       "/api",
       {{"Origin", otherPort}, {"X-Tarvolin-Token", token}},
       heartbeat,
       403,
       "Forbidden\n"},
      {"api origin localhost",
       "POST",
       "/api",
       {{"Origin", "http://localhost:" + std::to_string(engine->port())}, {"X-Tarvolin-Token", token}},
       heartbeat,
       403,
       "Forbidden\n"},
      {"api token missing", "POST", "/api", {{"Origin", origin}}, heartbeat, 403, "Forbidden\n"},
      {"api token wrong",
       "POST",
       "/api",
       {{"Origin", origin}, {"X-Tarvolin-Token", wrong}},
       heartbeat,
       403,
       "Forbidden\n"},
      {"api token shorter",
       "POST",
       "/api",
       {{"Origin", origin}, {"X-Tarvolin-Token", shorter}},
       heartbeat,
       403,
       "Forbidden\n"},
      {"api token longer",
       "POST",
       "/api",
       {{"Origin", origin}, {"X-Tarvolin-Token", token + "0"}},
       heartbeat,
       403,
       "Forbidden\n"},
      {"api token in capitals",
       "POST",
       "/api",
       {{"Origin", origin}, {"X-Tarvolin-Token", capitalised}},
       heartbeat,
       403,
       "Forbidden\n"},
      {"heartbeat", "POST", "/api", good, heartbeat, 200, "{}\n"},
      {"capital Action", "POST", "/api", good, R"({"Action":"about"})", 200,
       "{\"version\":\"0.18.0\",\"platform\":\"linux\"}\n"},
      {"trailing spaces and line feed", "POST", "/api", good, heartbeat + "  \n", 200, "{}\n"},
      {"second object", "POST", "/api", good, heartbeat + heartbeat, 400, "Invalid request\n"},
      {"trailing junk", "POST", "/api", good, heartbeat + " x", 400, "Invalid request\n"},
      {"unknown key", "POST", "/api", good, R"({"action":"heartbeat","nosuchfield":1})", 400,
       "Invalid request\n"},
      {"wrong type", "POST", "/api", good, R"({"action":5})", 400, "Invalid request\n"},
      {"fraction for an integer", "POST", "/api", good, R"({"action":"history","limit":1.5})", 400,
       "Invalid request\n"},
      {"array body", "POST", "/api", good, "[]", 400, "Invalid request\n"},
      {"empty body", "POST", "/api", good, "", 400, "Invalid request\n"},
      {"malformed JSON", "POST", "/api", good, "{\"action\":", 400, "Invalid request\n"},
      {"api with trailing slash", "POST", "/api/", good, heartbeat, 404, "404 page not found\n"},
      {"api in capitals", "POST", "/API", good, heartbeat, 404, "404 page not found\n"},
      {"no such file", "GET", "/nothing-here.js", {}, "", 404, "404 page not found\n"},
  };
  for (const auto& r : rows) {
    auto reply = httpCall(engine->port(), r.method, r.target, r.headers, r.body, r.addHost);
    // Status 0 means that no answer came, so there is nothing to compare and the test stops with
    // the reason.
    ASSERT_NE(reply.status, 0u) << r.name << ": " << reply.failure;
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
    if (!r.answer.empty()) {
      EXPECT_EQ(reply.body, r.answer) << r.name;
    }
    if (r.status >= 400) {
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << r.name;
    }
    // The type is checked on the API's successes only; the refusals above are plain text.
    if (r.status == 200 && r.target == "/api") {
      EXPECT_EQ(reply.header("content-type"), "application/json") << r.name;
    }
    expectSecurityHeaders(reply, r.name);
  }
}

// A JSON null parses as a request with no fields set, so it gets a 200 whose body holds the
// unknown action error. An array or an empty body is instead a 400 in the table above.
TEST_F(FrontDoor, NullBodyIsAnEmptyRequest) {
  auto reply = apiCall(*engine, "null");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  auto v = boost::json::parse(reply.body);
  EXPECT_EQ(v.at("error").at("code").as_string(), codes::unknownAction);
}

// The limit takes in a whole stored queue with its request; one byte more is
// refused as too large, which the page tells from a malformed request.
TEST_F(FrontDoor, BodyLimitIsFiveMebibytes) {
  const std::string heartbeat = R"({"action":"heartbeat"})";
  // 5 × 1024 × 1024 is 5242880. The heartbeat takes 22 bytes, so 5242858 spaces fill the rest;
  // blanks after the object are valid, which leaves the size as the only thing tested.
  std::string exact = heartbeat + std::string(5242880 - heartbeat.size(), ' ');
  auto fits = apiCall(*engine, exact);
  EXPECT_EQ(fits.status, 200u);
  EXPECT_EQ(fits.body, "{}\n");
  // One more space makes 5242881 bytes, the smallest body that is too large.
  auto over = apiCall(*engine, exact + " ");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "Request too large\n");
  expectSecurityHeaders(over, "over the limit");
}

TEST_F(FrontDoor, ServesEveryEmbeddedFileWithItsType) {
  // A file with another extension, or none, is still fetched and compared; just its type goes
  // unchecked.
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".png", "image/png"},
  };
  std::set<std::string> folders;
  // The list comes from the assets linked into the test, so the engine must have been built with
  // the same ones.
  for (const auto& a : appAssets()) {
    std::string name(a.name);
    auto reply = httpCall(engine->port(), "GET", "/" + name);
    EXPECT_EQ(reply.status, 200u) << name;
    EXPECT_EQ(reply.body, a.bytes) << name;
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos && types.count(name.substr(dot))) {
      EXPECT_EQ(reply.header("content-type"), types.at(name.substr(dot))) << name;
    }
    expectSecurityHeaders(reply, name);
    // Cuts at the last slash: "a/b/c.svg" adds "a/b" but not "a", and a file at the top adds
    // nothing. The set keeps one entry for a folder with several files.
    if (auto slash = name.find_last_of('/'); slash != std::string::npos)
      folders.insert(name.substr(0, slash));
  }

  auto root = httpCall(engine->port(), "GET", "/");
  EXPECT_EQ(root.status, 200u);
  EXPECT_EQ(root.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(root.body, httpCall(engine->port(), "GET", "/index.html").body);
  // The comparison above would also hold for two empty bodies, so this makes sure a page came.
  EXPECT_NE(root.body.find("<html"), std::string::npos);

  // HEAD has to announce the length that GET sends, but without the body.
  auto head = httpCall(engine->port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), std::to_string(root.body.size()));
  EXPECT_TRUE(head.body.empty());

  // A folder lists what it holds (when the front end has folders).
  for (const auto& folder : folders) {
    auto listing = httpCall(engine->port(), "GET", "/" + folder + "/");
    EXPECT_EQ(listing.status, 200u) << folder;
    // Without the final slash the folder is redirected, not listed.
    auto moved = httpCall(engine->port(), "GET", "/" + folder);
    EXPECT_EQ(moved.status, 301u) << folder;
  }
}

}  // namespace
}  // namespace tarvolin::testing
