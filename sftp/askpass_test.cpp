/*
 * Starts askpass servers in this process and plays the child's side against them, then compares
 * exit statuses and printed text. The socket path, token and kind reach askpassMain through
 * environment variables, which belong to the whole process, so these tests must not run in
 * parallel threads and have to clear what they set. A server is made with a number of uses, and
 * much of what is checked here depends on how many are left.
 */
#include "sftp/askpass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "net/socket.h"

namespace tarvolin::sftp {
namespace {

using namespace std::chrono_literals;

// Limits of a few seconds, so a stalled exchange fails a test soon instead of holding up the run.
limits quick() {
  limits l;
  l.askpassTimeout = 3s;
  l.askpassAnswerTime = 1s;
  l.askpassConnectTime = 1s;
  l.askpassExchangeTime = 1s;
  return l;
}

// Runs the askpass mode against `s` as OpenSSH would, with `prompt`; gives the
// exit status and what it printed.
std::pair<int, std::string> ask(const askpassServer& s, const std::string& prompt, const char* kind = nullptr,
                                const std::string& token = {}) {
  ::setenv("TARVOLIN_ASKPASS", s.socket().c_str(), 1);
  ::setenv("TARVOLIN_ASKPASS_TOKEN", (token.empty() ? s.token() : token).c_str(), 1);
  // A null kind has to remove the variable: a value inherited from the shell that started the
  // tests would otherwise reach askpassMain.
  if (kind != nullptr) {
    ::setenv("TARVOLIN_ASKPASS_KIND", kind, 1);
  } else {
    ::unsetenv("TARVOLIN_ASKPASS_KIND");
  }
  // A temporary file stands in for standard output. It is rewound before reading, because the same
  // stream was just written and its position is at the end.
  std::FILE* out = std::tmpfile();
  int status = askpassMain({"tarvolin", prompt}, out, quick());
  std::rewind(out);
  std::string text;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  ::unsetenv("TARVOLIN_ASKPASS");
  ::unsetenv("TARVOLIN_ASKPASS_TOKEN");
  ::unsetenv("TARVOLIN_ASKPASS_KIND");
  return {status, text};
}

TEST(Askpass, RefusesUnusableSecrets) {
  // 4097 bytes is one more than the length accepted in the next test, and a line break would end
  // the one-line answer early. The NUL case passes its length, 3, since a plain literal would stop
  // at the NUL and become the usable secret "a".
  for (std::string bad : {std::string(4097, 'p'), std::string("a\nb"), std::string("a\rb"),
                          std::string("a\0b", 3), std::string()}) {
    auto s = startAskpassFor(bad, "", 1, quick());
    ASSERT_FALSE(s.has_value()) << bad.size();
    EXPECT_EQ(s.error().message, "unusable password");
  }
}

TEST(Askpass, ServesTheSecretOnceWithOneLineFeedAndCleansUp) {
  // The longest secret accepted. Its first letter differs from the rest, so an answer with a lost
  // or shifted start would not compare equal.
  std::string secret(4096, 's');
  secret[0] = 'p';
  auto s = startAskpassFor(secret, "", 1, quick());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  // Taken while the server runs, because the last check looks for this folder after the close.
  std::filesystem::path folder = std::filesystem::path((*s)->socket()).parent_path();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The owner alone can enter the folder and open the socket in it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*s)->socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ((*s)->token().size(), 48u);

  auto [status, out] = ask(**s, "alice@127.0.0.1's password: ");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, secret + "\n");

  // The one use is spent: a second ask gets nothing.
  auto [again, nothing] = ask(**s, "alice@127.0.0.1's password: ");
  EXPECT_EQ(again, 1);
  EXPECT_EQ(nothing, "");

  (*s)->close();
  (*s)->close();
  // The second close must do no harm, and the folder goes away together with the socket.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Askpass, WrongTokensAndMalformedLinesGetNothingButSpendAUse) {
  // Four uses: one for the wrong token and three for the malformed lines. The last ask sends the
  // right token, so its failure shows that those attempts were counted.
  auto s = startAskpassFor("hunter2", "", 4, quick());
  ASSERT_TRUE(s.has_value());
  // 48 characters, the length of a real token, so it is refused for its content and not for its
  // size.
  auto [wrong, out] = ask(**s, "Password:", nullptr, std::string(48, '0'));
  EXPECT_EQ(wrong, 1);
  EXPECT_EQ(out, "");

  // The right token in three bad frames: no line feed, 257 bytes without one (48 of token and 209
  // of filler), and a carriage return before the line feed.
  const std::string lines[] = {(*s)->token(), (*s)->token() + std::string(257 - 48, 'x'),
                               (*s)->token() + "\r\n"};
  for (const auto& line : lines) {
    auto conn = dialUnix(context().child(1s), (*s)->socket());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE((*conn)->writeAll(context().child(1s), line).has_value());
    // Ends the input, so the server can see that no line feed will follow without waiting for its
    // time limit.
    if (line.back() != '\n') (void)(*conn)->closeWrite();
    // A read error and an empty answer both count as a refusal; what matters is that no byte of
    // the secret arrives.
    auto got = readAll(**conn, context().child(2s), 4096);
    EXPECT_TRUE(!got.has_value() || got->empty()) << line.size();
  }
  // Four uses are spent now.
  EXPECT_EQ(ask(**s, "Password:").first, 1);
}

TEST(Askpass, AnswersOnlyTheQuestionItWasMadeFor) {
  struct row {
    const char* kind;
    const char* prompt;
    int status;
  };
  // Kind and prompt must agree. "PASSWORD:" is refused while "Enter PassPhrase: " passes, so
  // letter case matters for passwords but not for passphrases.
  const row rows[] = {
      {nullptr, "bob@host's password: ", 0},
      {nullptr, "Password for bob@host: ", 0},
      {nullptr, "Are you sure you want to continue connecting (yes/no/[fingerprint])?", 1},
      {nullptr, "PASSWORD:", 1},
      {"passphrase", "Enter passphrase for key '/home/bob/.ssh/id': ", 0},
      {"passphrase", "Enter PassPhrase: ", 0},
      {"passphrase", "bob@host's password: ", 1},
      {"pin", "Enter passphrase: ", 1},
  };
  for (const auto& r : rows) {
    // A new server for each row, since an answered row spends its single use.
    auto s = startAskpassFor("pw", r.kind ? r.kind : "", 1, quick());
    ASSERT_TRUE(s.has_value());
    auto [status, out] = ask(**s, r.prompt, r.kind);
    EXPECT_EQ(status, r.status) << r.prompt;
    EXPECT_EQ(out, r.status == 0 ? "pw\n" : "") << r.prompt;
  }
  // No prompt, or no channel named: nothing to do.
  ::unsetenv("TARVOLIN_ASKPASS");
  EXPECT_EQ(askpassMain({"tarvolin", "Password:"}, stdout, quick()), 1);
  EXPECT_EQ(askpassMain({"tarvolin"}, stdout, quick()), 1);
}

TEST(Askpass, ChildEnvironmentDropsInheritedAskpassVariables) {
  ::setenv("ssh_askpass", "/evil", 1);
  ::setenv("Tarvolin_Askpass_Token", "x", 1);
  ::setenv("TARVOLIN_KEEP_ME", "1", 1);
  // The names set above are in mixed case, so this passes only if inherited variables are matched
  // without regard to case.
  auto plain = sshEnv(nullptr);
  for (const auto& e : plain) {
    EXPECT_NE(e.rfind("ssh_askpass=", 0), 0u);
    EXPECT_NE(e.rfind("Tarvolin_Askpass_Token=", 0), 0u);
  }
  EXPECT_NE(std::find(plain.begin(), plain.end(), "TARVOLIN_KEEP_ME=1"), plain.end());

  auto s = startAskpassFor("pw", "passphrase", 2, quick());
  ASSERT_TRUE(s.has_value());
  auto env = sshEnv(s->get(), "/opt/tarvolin");
  auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
  EXPECT_TRUE(has("SSH_ASKPASS=/opt/tarvolin"));
  // Makes OpenSSH call the askpass program even when a terminal is present.
  EXPECT_TRUE(has("SSH_ASKPASS_REQUIRE=force"));
  EXPECT_TRUE(has("TARVOLIN_ASKPASS=" + (*s)->socket()));
  EXPECT_TRUE(has("TARVOLIN_ASKPASS_TOKEN=" + (*s)->token()));
  EXPECT_TRUE(has("TARVOLIN_ASKPASS_KIND=passphrase"));
  // The child gets the socket and token, not the secret: no variable's value may begin with it.
  for (const auto& e : env) EXPECT_EQ(e.find("=pw"), std::string::npos) << e;
  ::unsetenv("ssh_askpass");
  ::unsetenv("Tarvolin_Askpass_Token");
  ::unsetenv("TARVOLIN_KEEP_ME");
}

}  // namespace
}  // namespace tarvolin::sftp
