#include "assistant/file_question.h"

#include <gtest/gtest.h>

#include <string>

#include "assistant/problems.h"
#include "core/digest.h"
#include "core/text.h"

namespace tarvolin {
namespace {

std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(fileQuestion, linesAndLanguageLabels) {
  EXPECT_EQ(ondriLineCount(""), 0);
  EXPECT_EQ(ondriLineCount("a"), 1);
  EXPECT_EQ(ondriLineCount("a\n"), 1);
  EXPECT_EQ(ondriLineCount("a\nb"), 2);
  EXPECT_EQ(ondriLineCount("\n\n"), 2);
  EXPECT_EQ(ondriLines("a\nb"), (std::vector<std::string_view>{"a\n", "b"}));
  EXPECT_TRUE(ondriLines("").empty());
  for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
           {"Dockerfile", "text"},
           {"site.nginx", "nginx"},
           {"nginx.conf", "nginx"},
           {"App.JSX", "js"},
           {".env.example", "env-example"},
           {".npmrc", "ini"},
           {"Gemfile", "rb"},
           {"notes.TXT", "text"},
           {"x.yml", "yaml"},
           {"y.unknown", "text"},
       })
    EXPECT_EQ(ondriLanguage(name), label) << name;
}

TEST(fileQuestion, rangesShowTheirLinesAndAreRefusedPastTheEnd) {
  const std::string text = numberedLines(40);
  auto some = ondriExcerpt(text, 262144, ondriLineRange{5, 100});
  ASSERT_TRUE(some);
  EXPECT_TRUE(some->truncated);
  EXPECT_EQ(some->range, (ondriLineRange{5, 40}));
  EXPECT_TRUE(some->text.starts_with("line 5\n"));
  EXPECT_TRUE(some->text.ends_with("line 40\n"));

  auto whole = ondriExcerpt(text, 262144, ondriLineRange{1, 40});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->text, text);

  auto past = ondriExcerpt(text, 262144, ondriLineRange{41, 50});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, "ONDRI_FILE_RANGE");

  // Lines 1-40 do not fit in 60 bytes: whole lines are kept while they fit
  // beside the marker, and the range says which.
  auto cut = ondriExcerpt(text, 80, ondriLineRange{1, 40});
  ASSERT_TRUE(cut);
  const std::string marker = "\n[\u2026 Tarvolin: the rest of lines 1\u201340 is left out \u2026]\n";
  EXPECT_EQ(cut->text, "line 1\nline 2\nline 3" + marker);
  EXPECT_EQ(cut->range, (ondriLineRange{1, 3}));
  EXPECT_LE(static_cast<std::int64_t>(cut->text.size()), 80);
}

TEST(fileQuestion, longTextsKeepTheirHeadAndTailAroundAMarker) {
  // Exactly the limit: whole. One byte more: head, marker, tail.
  std::string exact(262143, 'a');
  exact += '\n';
  auto whole = ondriExcerpt(exact, 262144, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->text.size(), 262144u);

  const std::string text = numberedLines(30000);  // about 320 KB
  auto cut = ondriExcerpt(text, 262144, std::nullopt);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_FALSE(cut->range);
  EXPECT_LE(cut->text.size(), 262144u);
  EXPECT_TRUE(cut->text.starts_with("line 1\nline 2\n"));
  EXPECT_TRUE(cut->text.ends_with("line 30000\n"));
  const std::size_t at = cut->text.find("\n[\u2026 Tarvolin: lines ");
  ASSERT_NE(at, std::string::npos);
  // The marker names the first and last left-out lines, which are the ones
  // on either side of it.
  const std::string before = cut->text.substr(0, at);
  const std::string lastKept = before.substr(before.rfind('\n') + 1);
  const int first = std::stoi(lastKept.substr(5)) + 1;
  const std::string after = cut->text.substr(cut->text.find("\u2026]\n", at) + 5);
  const int last = std::stoi(after.substr(5)) - 1;
  EXPECT_NE(
      cut->text.find("lines " + std::to_string(first) + "\u2013" + std::to_string(last) + " of 30000 are"),
      std::string::npos);

  // Two lines, each longer than a budget: cut by bytes, never in a character.
  std::string wide;
  for (int i = 0; i < 100000; ++i) wide += "\xc3\xa6";
  const std::string two = wide + "\n" + wide;
  auto bytes = ondriExcerpt(two, 262144, std::nullopt);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->truncated);
  EXPECT_TRUE(validUTF8(bytes->text));
  const std::size_t mid = bytes->text.find(" bytes in the middle are left out \u2026]\n");
  ASSERT_NE(mid, std::string::npos);
  const std::size_t open = bytes->text.rfind("\n[\u2026 Tarvolin: ", mid);
  const std::size_t shown = bytes->text.size() - (bytes->text.find("]\n", mid) + 2 - open);
  EXPECT_EQ(std::stoul(bytes->text.substr(open + 16, mid - open - 16)), two.size() - shown);
}

TEST(fileQuestion, aCutTextFillsTheHeadAndTailBudgetsToTheLastWholeLine) {
  // Limit 200 and 100 lines: a marker of 53 bytes leaves 147, a head budget
  // of 98 (32 lines of 3 bytes) and a tail budget of 33 (11 lines, exactly
  // full when every line ends with LF, 32 bytes when the last has none).
  std::string lines;
  for (int i = 0; i < 99; ++i) lines += "ab\n";
  const std::string head = lines.substr(0, 95);
  for (const std::string& last : {std::string("ab\n"), std::string("ab")}) {
    SCOPED_TRACE(last);
    const std::string text = lines + last;
    auto cut = ondriExcerpt(text, 200, std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->text, head + "\n[\u2026 Tarvolin: lines 33\u201389 of 100 are left out \u2026]\n" +
                             text.substr(text.size() - (30 + last.size())));
  }
}

TEST(fileQuestion, preparingReadsChecksMasksAndNeverReadsAStoreByName) {
  int reads = 0;
  const auto reader = [&](std::string bytes) {
    return [&reads, bytes](const snapshotPolicy& p) -> std::expected<std::string, problem> {
      ++reads;
      EXPECT_EQ(p.stage, "Ask Ondri about a file");
      EXPECT_EQ(p.limit, 8 << 20);
      return bytes;
    };
  };
  auto env = ondriFilePrepare("/srv/app", ".env", reader("SECRET=1\n"), std::nullopt);
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->blocked);
  EXPECT_EQ(env->reason, "env");
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(env->text.empty());
  EXPECT_TRUE(env->sha256.empty());

  const std::string npmrc = "//r.example.com/:_authToken=abc\n";
  auto npm = ondriFilePrepare("/home/a", ".npmrc", reader(npmrc), std::nullopt);
  ASSERT_TRUE(npm);
  EXPECT_TRUE(npm->blocked);
  EXPECT_EQ(npm->reason, "npmrc");
  EXPECT_EQ(npm->size, static_cast<std::int64_t>(npmrc.size()));
  EXPECT_EQ(npm->sha256, sha256Hex(npmrc));
  EXPECT_TRUE(npm->text.empty());

  auto key = ondriFilePrepare("/home/a/.ssh", "deploy", reader("-----BEGIN OPENSSH PRIVATE KEY-----\nb3\n"),
                              std::nullopt);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->reason, "ssh-key");

  const std::string bytes =
      "\xEF\xBB\xBF"
      "db:\n  password: hunter2\n";
  auto config = ondriFilePrepare("/srv", "app.yml", reader(bytes), std::nullopt);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->blocked);
  EXPECT_EQ(config->size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(config->sha256, sha256Hex(bytes));
  EXPECT_EQ(config->text, "db:\n  password: " + std::string(secretMask) + "\n");
  EXPECT_EQ(config->lines, 2);
  EXPECT_EQ(config->findings, (std::vector<secretFinding>{{"password", 2}}));
  EXPECT_EQ(config->language, "yaml");
  EXPECT_EQ(config->limit, 262144);
  EXPECT_FALSE(config->truncated);

  for (std::string binary : {std::string("a\0b", 3), std::string("caf\xe9")}) {
    auto refused = ondriFilePrepare("/srv", "x.txt", reader(binary), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ONDRI_FILE_BINARY");
  }
  auto range = ondriFilePrepare("/srv", "x.txt", reader("one\ntwo\n"), ondriLineRange{3, 4});
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().code, "ONDRI_FILE_RANGE");
}

}  // namespace
}  // namespace tarvolin
