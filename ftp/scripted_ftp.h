#pragma once
// A scripted stand-in FTP server on 127.0.0.1 for the unit tests of the FTP
// client: it serves one control connection with fixed replies, for the
// server behaviours that the real servers here do not show (odd greetings,
// refusals of single commands, foreign PASV hosts, broken final replies).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/profile.h"
#include "ftp/client.h"
#include "net/context.h"
#include "net/socket.h"

namespace tarvolin::testing {

class scriptedFtp {
 public:
  // Raw reply texts (CR LF included) by whole command line, then by verb.
  std::map<std::string, std::string> replies;
  // Replies to one whole command line that change as it is repeated: each
  // time the next, the last one from then on. Looked at before `replies`.
  std::map<std::string, std::vector<std::string>> turns;
  // Data sent for a data command by verb (MLSD, LIST, RETR), and its final reply.
  std::map<std::string, std::string> listings;
  // Data commands whose bytes the server reads to their end (STOU), kept in
  // received().
  std::set<std::string> receives;
  // The preliminary reply of a data command by verb; "150 Here it comes" when
  // none is given.
  std::map<std::string, std::string> preliminary;
  std::string finalReply = "226 Done\r\n";
  std::string greeting = "220 Ready\r\n";
  std::string pasvHost = "127,0,0,1";
  // The server goes away after sending part of a listing.
  bool dropMidListing = false;
  // A receiving command takes its data connection and reads it to its end
  // before the preliminary reply goes out.
  bool readsBeforePreliminary = false;
  // The final reply of a data command goes out only once the next command
  // line arrived (that line is then answered after it).
  bool finalAfterNextLine = false;

  scriptedFtp() {
    auto l = listenTcp("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
  }
  ~scriptedFtp() {
    listener_->shutdown();
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  void start() {
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  std::uint16_t port() const { return listener_->localPort(); }
  std::vector<std::string> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }
  std::string received() {
    std::lock_guard l(mu_);
    return received_;
  }
  bool saw(const std::string& prefix) {
    for (const auto& s : seen())
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  void serve(std::stop_token st) {
    context ctx(st);
    auto conn = listener_->accept(ctx);
    if (!conn) return;
    bufferedReader reader(**conn);
    if (!(*conn)->writeAll(ctx, greeting)) return;
    std::unique_ptr<socketListener> data;
    std::optional<std::string> early;  // a line read before the final reply it follows
    auto nextLine = [&]() -> result<std::string> {
      auto line = reader.readLine(ctx, 100000);
      if (line) {
        std::lock_guard l(mu_);
        seen_.push_back(*line);
      }
      return line;
    };
    for (;;) {
      result<std::string> line = early ? result<std::string>(*early) : nextLine();
      early.reset();
      if (!line) return;
      std::string verb = line->substr(0, line->find(' '));
      std::string out;
      if (auto t = turns.find(*line); t != turns.end() && !t->second.empty()) {
        out = t->second.front();
        if (t->second.size() > 1) t->second.erase(t->second.begin());
      } else if (auto it = replies.find(*line); it != replies.end()) {
        out = it->second;
      } else if (auto v = replies.find(verb); v != replies.end()) {
        out = v->second;
      } else if (verb == "EPSV" || verb == "PASV") {
        data = std::move(*listenTcp("127.0.0.1", 0));
        const unsigned p = data->localPort();
        out = verb == "EPSV" ? "229 Extended (|||" + std::to_string(p) + "|)\r\n"
                             : "227 Passive (" + pasvHost + "," + std::to_string(p / 256) + "," +
                                   std::to_string(p % 256) + ")\r\n";
      } else if ((listings.count(verb) || receives.count(verb)) && data) {
        auto pre = preliminary.find(verb);
        const std::string start = pre != preliminary.end() ? pre->second : "150 Here it comes\r\n";
        const bool readFirst = readsBeforePreliminary && receives.count(verb);
        if (!readFirst && !(*conn)->writeAll(ctx, start)) return;
        auto d = data->accept(ctx.child(std::chrono::seconds(5)));
        if (d && receives.count(verb)) {
          auto bytes = readAll(**d, ctx.child(std::chrono::seconds(5)), 1 << 20);
          {
            std::lock_guard l(mu_);
            received_ = bytes ? *bytes : "";
          }
          if (readFirst && !(*conn)->writeAll(ctx, start)) return;
          (*d)->close();
        } else if (d) {
          const std::string& bytes = listings[verb];
          (void)(*d)->writeAll(ctx, dropMidListing ? bytes.substr(0, bytes.size() / 2) : bytes);
          if (dropMidListing) {
            (*conn)->shutdown();
            return;
          }
          (*d)->close();
        }
        data.reset();
        if (finalAfterNextLine) {
          auto after = nextLine();
          if (!after) return;
          early = *after;
        }
        out = finalReply;
      } else {
        static const std::map<std::string, std::string> defaults = {
            {"USER", "331 Password\r\n"}, {"PASS", "230 In\r\n"},
            {"TYPE", "200 Binary\r\n"},   {"PWD", "257 \"/home\"\r\n"},
            {"CWD", "250 Ok\r\n"},        {"NOOP", "200 Ok\r\n"},
            {"OPTS", "200 Ok\r\n"},       {"FEAT", "211-Features\r\n MLST type*;size*;\r\n211 End\r\n"},
        };
        auto d = defaults.find(verb);
        out = d != defaults.end() ? d->second : "502 Not here\r\n";
      }
      if (!(*conn)->writeAll(ctx, out)) return;
    }
  }

  std::unique_ptr<socketListener> listener_;
  std::jthread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::string received_;
};

// The account of a stand-in at `port`: "someone" over plain FTP, or over
// implicit FTPS with `tls`.
inline profile standInProfile(std::uint16_t port, bool tls = false) {
  profile p;
  p.protocol = tls ? "ftps" : "ftp";
  p.tls = tls ? "implicit" : "";
  p.host = "127.0.0.1";
  p.port = port;
  p.user = "someone";
  return p;
}

// Starts `s` and signs in to it over plain FTP as "someone" with "secret".
inline ftpResult<std::unique_ptr<ftpClient>> signInTo(scriptedFtp& s, const ftpLimits& limits = {}) {
  s.start();
  ftpSignIn how;
  how.password = "secret";
  return openFTP(context(), how, standInProfile(s.port()), limits);
}

}  // namespace tarvolin::testing
