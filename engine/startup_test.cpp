#include "engine/startup.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/limits.h"

namespace tarvolin {
namespace {

TEST(CommandLine, Forms) {
  struct row {
    std::vector<std::string> args;
    bool goesOn;
    int status;
    bool noOpen;
    std::string data;
  };
  // An option that needs a value takes the next argument whatever it looks like: "--data
  // --no-open" gives the folder "--no-open" and leaves noOpen false. A repeated option keeps its
  // last value, and a stray word ends the options without an error.
  const row rows[] = {
      {{}, true, 0, false, ""},
      {{"-no-open"}, true, 0, true, ""},
      {{"--no-open"}, true, 0, true, ""},
      {{"--no-open=false"}, true, 0, false, ""},
      {{"-no-open=1"}, true, 0, true, ""},
      {{"-data", "/x"}, true, 0, false, "/x"},
      {{"--data", "rel/dir"}, true, 0, false, "rel/dir"},
      {{"--data=/y", "--no-open"}, true, 0, true, "/y"},
      {{"-data=/a", "-data=/b"}, true, 0, false, "/b"},
      {{"--data", "--no-open"}, true, 0, false, "--no-open"},
      {{"--", "--no-open"}, true, 0, false, ""},
      {{"stray", "--no-open"}, true, 0, false, ""},
      {{"-h"}, false, 0, false, ""},
      {{"--help"}, false, 0, false, ""},
      {{"-help"}, false, 0, false, ""},
      {{"--no-open", "-h"}, false, 0, false, ""},
      {{"--data"}, false, 2, false, ""},
      {{"--bogus"}, false, 2, false, ""},
      {{"-no-open=maybe"}, false, 2, false, ""},
      {{"---no-open"}, false, 2, false, ""},
      {{"-=x"}, false, 2, false, ""},
  };
  for (const auto& r : rows) {
    std::string shown;
    for (const auto& a : r.args) shown += a + " ";
    auto p = parseCommandLine(r.args, "tarvolin");
    // An assertion rather than an expectation, because the branches below rely on this outcome; a
    // mismatch ends the whole test.
    ASSERT_EQ(p.line.has_value(), r.goesOn) << shown;
    if (p.line) {
      EXPECT_EQ(p.line->noOpen, r.noOpen) << shown;
      EXPECT_EQ(p.line->data, r.data) << shown;
      EXPECT_TRUE(p.message.empty()) << shown;
    } else {
      // Help and errors both carry the usage text, so the status is what tells them apart: 0 for
      // "-h", 2 for "--bogus".
      EXPECT_EQ(p.exitStatus, r.status) << shown;
      EXPECT_NE(p.message.find(usageText("tarvolin")), std::string::npos) << shown;
    }
  }
}

TEST(CommandLine, UsageNamesBothOptions) {
  auto u = usageText("tarvolin");
  EXPECT_NE(u.find("-no-open"), std::string::npos);
  EXPECT_NE(u.find("Print the private local URL without opening a browser"), std::string::npos);
  EXPECT_NE(u.find("-data"), std::string::npos);
  EXPECT_NE(u.find("Override the local trust folder"), std::string::npos);
}

TEST(Startup, LocalTimeInRfc3339WithNumericZone) {
  // The whole string must match, so fractions of a second or a "Z" in place of the zone would
  // fail.
  EXPECT_TRUE(std::regex_match(rfc3339Now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << rfc3339Now();
}

TEST(Limits, ShortenedOnlyByValidSmallerValues) {
  using ms = std::chrono::milliseconds;
  // The defaults are written out as numbers, so changing one means changing it here too: 1800000
  // ms is 30 minutes and 5242880 bytes is 5 MiB.
  engineLimits d;
  EXPECT_EQ(d.launchValidity, ms(60000));
  EXPECT_EQ(d.watchPeriod, ms(15000));
  EXPECT_EQ(d.heartbeatSilence, ms(120000));
  EXPECT_EQ(d.idleSilence, ms(1800000));
  EXPECT_EQ(d.windowMinimum, ms(10000));
  EXPECT_EQ(d.headerRead, ms(5000));
  EXPECT_EQ(d.idleConnection, ms(30000));
  EXPECT_EQ(d.shutdownBudget, ms(5000));
  EXPECT_EQ(d.bodyBytes, 5242880u);

  auto l =
      shortenedLimits("watchPeriod=200,heartbeatSilence=1000,bodyBytes=10,lingerTime=100,maxConnections=8");
  EXPECT_EQ(l.watchPeriod, ms(200));
  EXPECT_EQ(l.lingerTime, ms(100));
  EXPECT_EQ(l.maxConnections, 8u);
  EXPECT_EQ(l.heartbeatSilence, ms(1000));
  EXPECT_EQ(l.bodyBytes, 10u);
  // A limit the text does not name keeps its default even when others are shortened.
  EXPECT_EQ(l.idleSilence, d.idleSilence);

  // Longer values, junk and unknown names leave the defaults.
  auto same =
      shortenedLimits("watchPeriod=99999999,idleSilence=-5,launchValidity=1x,nothing=1,bodyBytes,=3,");
  // 99999999 exceeds the default of 15000, "1x" is not read as 1, and "bodyBytes" without "=" sets
  // nothing. One bad entry does not raise an error.
  EXPECT_EQ(same.watchPeriod, d.watchPeriod);
  EXPECT_EQ(same.idleSilence, d.idleSilence);
  EXPECT_EQ(same.launchValidity, d.launchValidity);
  EXPECT_EQ(same.bodyBytes, d.bodyBytes);
  EXPECT_EQ(shortenedLimits("maxConnections=100000").maxConnections, d.maxConnections);
  EXPECT_EQ(shortenedLimits("rangedDownload=1048576").rangedDownload, 1048576u);
}

TEST(startup, theLocalModelStandInMustBeOnLoopback) {
  struct targetCase {
    const char* text;
    const char* host;  // null: refused
    std::uint16_t port;
  };
  // Accepted hosts are full four-part addresses starting with 127, with a port from 1 to 65535.
  // Names, the short form "127.1" and IPv6 loopback are refused, although they may reach the same
  // computer.
  const targetCase cases[] = {
      {"127.0.0.1:11435", "127.0.0.1", 11435},
      {"127.3.4.5:1", "127.3.4.5", 1},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"192.0.2.7:11434", nullptr, 0},
      {"localhost:11434", nullptr, 0},
      {"127.1:11434", nullptr, 0},
      {"[::1]:11434", nullptr, 0},
      {"0.0.0.0:11434", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:80x", nullptr, 0},
      {"127.0.0.1 :80", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto got = testServiceTarget(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    // Stops here on an empty result, since the next lines dereference it.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

}  // namespace
}  // namespace tarvolin
