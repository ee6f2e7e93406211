// Lanes of one session: against a peer that decides which reply goes out when,
// and against OpenSSH's sftp-server over pipes with many lanes writing at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "sftp/channel.h"
#include "sftp/pipe_server_test_support.h"
#include "sftp/pipeline.h"
#include "sftp/wire.h"
#include "tests/temp_folder.h"

namespace tarvolin::sftp {
namespace {

namespace fs = std::filesystem;

// A peer that many threads may write to and read from. `onRequests` sees every
// request received so far (type, id, first string) and may answer; `closed`
// ends the input once what was sent is read.
class lockedPeer : public byteChannel {
 public:
  struct seenRequest {
    std::uint8_t type;
    std::uint32_t id;
    std::string path;
  };
  // Runs inside writeAll with mu_ held, once per write rather than once per request. It may call
  // attrs() and close(), which take no lock, but seen() would deadlock. It must be set before the
  // first write, as calling an empty std::function throws.
  std::function<void(lockedPeer&, const std::vector<seenRequest>&)> onRequests;

  // Queues a reply with the size attribute alone, which flag 1 stands for. Takes no lock, so call
  // it only from onRequests.
  void attrs(std::uint32_t id, std::uint64_t size) {
    out_ += frame(ATTRS, fields().u32(id).u32(1).u64(size).take());
  }
  void close() { closed_ = true; }

  tarvolin::result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) override {
    std::unique_lock hold(mu_);
    // Queued bytes go out before the close is seen, so replies sent ahead of close() still arrive.
    while (out_.empty() && !closed_) {
      if (auto e = ctx.done()) return fail(*e);
      // Nothing notifies more_ when ctx ends, so the wait is cut into 5 ms steps to look at it
      // again.
      more_.wait_for(hold, std::chrono::milliseconds(5));
    }
    if (out_.empty()) return fail(makeError(errorKind::endOfInput, "end of input"));
    n = std::min(n, out_.size());
    std::memcpy(buf, out_.data(), n);
    out_.erase(0, n);
    return n;
  }
  tarvolin::status writeAll(const context&, const char* buf, std::size_t n) override {
    std::lock_guard hold(mu_);
    // A write may hold several requests or part of one; an unfinished tail stays in in_ for the
    // next call.
    in_.append(buf, n);
    while (in_.size() >= 4) {
      // The length leaves out its own four bytes: with len 9 the packet takes 13, the type at
      // index 4 and 8 bytes of body from index 5.
      std::uint32_t len = cursor(in_.substr(0, 4)).u32();
      if (in_.size() < 4 + len) break;
      cursor body(in_.substr(5, len - 1));
      auto type = static_cast<std::uint8_t>(in_[4]);
      in_.erase(0, 4 + len);
      std::uint32_t id = body.u32();
      std::string path = body.remaining() >= 4 ? body.str() : "";
      seen_.push_back({type, id, path});
    }
    onRequests(*this, seen_);
    more_.notify_all();
    return {};
  }
  std::vector<seenRequest> seen() {
    std::lock_guard hold(mu_);
    return seen_;
  }

 private:
  static std::string frame(std::uint8_t type, const std::string& body) {
    // The length counts the type byte too: the 16-byte body of attrs() gives 17.
    return fields().u32(static_cast<std::uint32_t>(body.size() + 1)).byte(type).take() + body;
  }
  // Guards in_, out_, closed_ and seen_.
  std::mutex mu_;
  std::condition_variable more_;
  std::string in_, out_;
  bool closed_ = false;
  std::vector<seenRequest> seen_;
};

// readSome checks this limit, so a reply that never comes fails the test after 20 seconds instead
// of hanging it.
context sessionContext() { return context().child(std::chrono::seconds(20)); }

TEST(Lanes, OneLaneIsTheSessionItself) {
  lockedPeer peer;
  peer.onRequests = [](lockedPeer& p, const auto& seen) { p.attrs(seen.back().id, 7); };
  wire w(peer, peer, sessionContext());
  wire* used = nullptr;
  w.lanes(1, [&](wire& lane) {
    used = &lane;
    auto a = lane.stat("/x");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->size, 7u);
  });
  // Fewer than two lanes means no mux and no thread: use runs on the session, which counts its own
  // ids.
  EXPECT_EQ(used, &w);
  EXPECT_EQ(w.next, 1u);
}

TEST(Lanes, RepliesReachTheirOwnLaneWhoeverReadsThemAndIdsGoOnAfter) {
  lockedPeer peer;
  // Nothing is answered until all three requests are in; then B's two replies
  // come before A's, so whichever lane reads first routes the others'.
  peer.onRequests = [](lockedPeer& p, const auto& seen) {
    // Fewer than three requests get no answer yet; past three, only the stat of /after is left to
    // answer.
    if (seen.size() != 3) {
      if (seen.size() > 3) p.attrs(seen.back().id, 0);
      return;
    }
    // Which lane starts first varies, so ids are looked up by path; the sizes 1, 2 and 3 then tell
    // the replies apart.
    std::map<std::string, std::uint32_t> ids;
    for (const auto& r : seen) ids[r.path] = r.id;
    p.attrs(ids["/b1"], 1);
    p.attrs(ids["/b2"], 2);
    p.attrs(ids["/a"], 3);
  };
  wire w(peer, peer, sessionContext());
  w.next = 41;
  std::mutex mu;
  std::vector<std::uint64_t> gotA, gotB;
  std::size_t turn = 0;
  w.lanes(2, [&](wire& lane) {
    std::size_t me;
    {
      std::lock_guard hold(mu);
      // turn gives each lane its role, so gotA and gotB have one writer each and need no lock.
      me = turn++;
    }
    if (me == 0) {
      ASSERT_TRUE(lane.start(LSTAT, [](fields& f) { f.str("/a"); }).has_value());
      auto r = lane.nextReply();
      ASSERT_TRUE(r.has_value()) << r.error().message;
      gotA.push_back(r->body.attrs().size);
    } else {
      ASSERT_TRUE(lane.start(LSTAT, [](fields& f) { f.str("/b1"); }).has_value());
      ASSERT_TRUE(lane.start(LSTAT, [](fields& f) { f.str("/b2"); }).has_value());
      for (int i = 0; i < 2; ++i) {
        auto r = lane.nextReply();
        ASSERT_TRUE(r.has_value()) << r.error().message;
        gotB.push_back(r->body.attrs().size);
      }
    }
  });
  EXPECT_EQ(gotA, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(gotB, (std::vector<std::uint64_t>{1, 2}));
  std::set<std::uint32_t> ids;
  for (const auto& r : peer.seen()) ids.insert(r.id);
  // From 41, three requests take 42 to 44. A set, because which lane got which id depends on
  // timing.
  EXPECT_EQ(ids, (std::set<std::uint32_t>{42, 43, 44}));
  EXPECT_EQ(w.next, 44u);
  auto after = w.stat("/after");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(peer.seen().back().id, 45u);
}

TEST(Lanes, ABrokenStreamFailsEveryLaneAlike) {
  struct brokenCase {
    const char* name;
    std::function<void(lockedPeer&)> breakIt;
    std::string message;
  };
  std::vector<brokenCase> cases = {
      {"a reply for an id never handed out", [](lockedPeer& p) { p.attrs(999, 1); },
       "invalid SFTP response id"},
      {"the stream closed", [](lockedPeer& p) { p.close(); }, "end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lockedPeer peer;
    peer.onRequests = [&](lockedPeer& p, const auto& seen) {
      // No first stat is answered, so the count reaches four only when every lane has sent one,
      // and the break hits all of them.
      if (seen.size() == 4) c.breakIt(p);
    };
    wire w(peer, peer, sessionContext());
    std::mutex mu;
    std::vector<std::string> errors;
    w.lanes(4, [&](wire& lane) {
      auto r = lane.stat("/x");
      // The lock is held over the second stat as well, which works because the stored failure is
      // returned without another lane's help.
      std::lock_guard hold(mu);
      errors.push_back(r ? "answered" : r.error().message);
      // Every later wait of this lane gives the same failure at once.
      auto again = lane.stat("/y");
      errors.push_back(again ? "answered" : again.error().message);
    });
    ASSERT_EQ(errors.size(), 8u);
    for (const auto& e : errors) EXPECT_NE(e.find(c.message), std::string::npos) << e;
  }
}

TEST(Lanes, ManyLanesWriteFilesAtOnceThroughOneSftpServer) {
  if (!sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
  testing::tempFolder dir;
  const fs::path root = dir.path();
  pipeServer server;
  pipeServerOptions o;
  o.lim.blockSize = 1024;  // many WRITEs per file, so lanes interleave on the stream
  o.lim.pipeline = 8;
  o.budget = std::chrono::seconds(20);
  ASSERT_NO_FATAL_FAILURE(server.start(o));
  wire& w = *server;

  constexpr int files = 40;
  std::atomic<int> nextFile{0};
  std::mutex mu;
  std::vector<std::string> failures;
  w.lanes(8, [&](wire& lane) {
    // The atomic counter hands each index to one lane, so no two lanes create the same file, which
    // openExclusive would refuse.
    for (int i = nextFile++; i < files; i = nextFile++) {
      std::string path = (root / ("f" + std::to_string(i))).string();
      // Sizes run from 5000 bytes (5 blocks) to 8783 (9 blocks). Files that share a letter, such
      // as 0 and 26, differ in length, so mixed-up data shows.
      std::string content(5000 + i * 97, static_cast<char>('a' + i % 26));
      auto h = lane.open(path, openWrite | openCreate | openExclusive, 0600);
      if (!h) {
        std::lock_guard hold(mu);
        failures.push_back(h.error().message);
        return;
      }
      std::size_t at = 0;
      auto source = [&](std::span<char> buf) -> result<std::size_t> {
        std::size_t n = std::min(buf.size(), content.size() - at);
        std::memcpy(buf.data(), content.data() + at, n);
        at += n;
        return n;
      };
      auto out = writeFile(
          lane, *h, source, [](std::uint32_t) { return status{}; }, [](std::uint64_t) {}, nullptr);
      auto closed = lane.closeHandle(*h);
      if (out.err || !closed) {
        std::lock_guard hold(mu);
        failures.push_back(out.err ? out.err->message : closed.error().message);
      }
    }
  });
  // The message is built only when the check fails, so front() is never called on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (int i = 0; i < files; ++i) {
    std::ifstream in(root / ("f" + std::to_string(i)), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, std::string(5000 + i * 97, static_cast<char>('a' + i % 26))) << i;
  }
  // The session goes on after the lanes.
  EXPECT_TRUE(w.stat(root.string()).has_value());
  server.stop();
}

}  // namespace
}  // namespace tarvolin::sftp
