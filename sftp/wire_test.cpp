// The wire against a scripted peer in the same process: every reply is built by
// the test, so malformed, reordered and oversized replies can be produced.
#include "sftp/wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "net/stream.h"
#include "sftp/channel.h"
#include "sftp/pipeline.h"

namespace tarvolin::sftp {
namespace {

std::string packet(std::uint8_t type, const std::string& body) {
  return fields().u32(static_cast<std::uint32_t>(body.size() + 1)).byte(type).take() + body;
}

// A peer whose replies come from `onRequest`. Replies can be held back and are
// released, last first, when the wire waits for a reply that is not there yet.
class scriptedPeer : public byteChannel {
 public:
  std::function<void(scriptedPeer&, std::uint8_t type, std::uint32_t id, cursor& body)> onRequest;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> seen;  // type and id of each request
  bool reverse = false;                                      // hold replies and release them in reverse order
  std::size_t readCap = SIZE_MAX;                            // bytes one read hands over at most
  std::vector<std::size_t> writes;                           // requests carried by each write

  void send(std::uint8_t type, std::uint32_t id, const std::string& body) {
    std::string p = packet(type, fields().u32(id).take() + body);
    if (reverse) {
      held_.push_back(std::move(p));
    } else {
      out_ += p;
    }
  }
  void raw(const std::string& bytes) { out_ += bytes; }
  void sendStatus(std::uint32_t id, std::uint32_t code) {
    send(STATUS, id, fields().u32(code).u32(0).u32(0).take());
  }

  tarvolin::result<std::size_t> readSome(const context&, char* buf, std::size_t n) override {
    if (out_.size() == pos_) {
      while (!held_.empty()) {
        out_ += held_.back();
        held_.pop_back();
      }
    }
    if (out_.size() == pos_) return fail(makeError(errorKind::endOfInput, "end of input"));
    n = std::min({n, out_.size() - pos_, readCap});
    std::memcpy(buf, out_.data() + pos_, n);
    pos_ += n;
    if (pos_ > (1u << 20)) {
      out_.erase(0, pos_);
      pos_ = 0;
    }
    return n;
  }
  tarvolin::status writeAll(const context&, const char* buf, std::size_t n) override {
    in_.append(buf, n);
    writes.push_back(0);
    while (in_.size() >= 4) {
      cursor head(in_.substr(0, 4));
      std::uint32_t len = head.u32();
      if (in_.size() < 4 + len) break;
      cursor body(in_.substr(5, len - 1));
      auto type = static_cast<std::uint8_t>(in_[4]);
      in_.erase(0, 4 + len);
      std::uint32_t id = type == INIT ? 0 : body.u32();
      seen.emplace_back(type, id);
      ++writes.back();
      onRequest(*this, type, id, body);
    }
    return {};
  }

 private:
  std::string in_, out_;
  std::size_t pos_ = 0;
  std::deque<std::string> held_;
};

std::string attrsOf(std::uint32_t mode, std::uint64_t size = 0, std::uint32_t mtime = 0) {
  return fields().u32(0xD).u64(size).u32(mode).u32(mtime).u32(mtime).take();
}

std::string nameBody(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = fields().u32(static_cast<std::uint32_t>(items.size())).take();
  for (const auto& [name, attrs] : items) out += fields().str(name).str("").take() + attrs;
  return out;
}

std::string oneName(const std::string& name) { return nameBody({{name, fields().u32(0).take()}}); }

struct scriptedSession {
  scriptedPeer peer;
  context ctx;
  limits lim;
  std::unique_ptr<wire> w;
  void open() { w = std::make_unique<wire>(peer, peer, ctx, lim); }
};

// A small folder server: REALPATH of anything is "/srv", the folder holds
// `names` (as files), served `batch` names per READDIR.
void folderServer(scriptedPeer& peer, std::vector<std::pair<std::string, std::string>> entries,
                  std::size_t batch,
                  std::map<std::string, std::function<void(scriptedPeer&, std::uint32_t)>> extra = {}) {
  auto offset = std::make_shared<std::size_t>(0);
  peer.onRequest = [entries = std::move(entries), batch, offset, extra = std::move(extra)](
                       scriptedPeer& p, std::uint8_t type, std::uint32_t id, cursor& body) {
    if (type != READDIR && type != CLOSE) {
      cursor peek = body;
      auto it = extra.find(std::to_string(type) + ":" + peek.str());
      if (it != extra.end()) return it->second(p, id);
    }
    switch (type) {
      case REALPATH:
        p.send(NAME, id, oneName("/srv"));
        return;
      case OPENDIR:
        p.send(HANDLE, id, fields().str("h1").take());
        return;
      case READDIR: {
        if (*offset >= entries.size()) return p.sendStatus(id, statusEOF);
        std::size_t n = std::min(batch, entries.size() - *offset);
        std::vector<std::pair<std::string, std::string>> part(entries.begin() + *offset,
                                                              entries.begin() + *offset + n);
        *offset += n;
        p.send(NAME, id, nameBody(part));
        return;
      }
      case CLOSE:
        return p.sendStatus(id, 0);
      default:
        return p.sendStatus(id, statusNoSuchFile);
    }
  };
}

TEST(Wire, VersionExchangeAndPacketLengths) {
  struct row {
    std::string reply;
    const char* failure;
  };
  const row rows[] = {
      {packet(VERSION, fields().u32(3).str("posix-rename@openssh.com").str("1").take()), ""},
      {packet(VERSION, fields().u32(4).take()), "SFTP v3 required"},
      {packet(STATUS, fields().u32(1).u32(0).take()), "SFTP v3 required"},
      {fields().u32(0).take(), "invalid SFTP packet length"},
      {fields().u32(4194305).take(), "invalid SFTP packet length"},
  };
  for (const auto& r : rows) {
    scriptedSession s;
    s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t type, std::uint32_t, cursor& body) {
      EXPECT_EQ(type, INIT);
      EXPECT_EQ(body.u32(), 3u);
      p.raw(r.reply);
    };
    s.open();
    auto got = s.w->initialize();
    if (*r.failure == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_TRUE(s.w->atomicRename);
      EXPECT_FALSE(s.w->hardlink);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, r.failure);
    }
  }

  // The largest length is read in full.
  scriptedSession big;
  big.peer.onRequest = [](scriptedPeer& p, std::uint8_t, std::uint32_t id, cursor&) {
    p.send(DATA, id, fields().str(std::string(4194304 - 1 - 4 - 4, 'd')).take());
  };
  big.open();
  auto c = big.w->call(READ, DATA, nullptr);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->str().size(), 4194304u - 9);
}

TEST(Wire, CallChecksIdsAndTypesAndNumbersFromOne) {
  scriptedSession s;
  std::vector<std::function<void(scriptedPeer&, std::uint32_t)>> replies = {
      [](scriptedPeer& p, std::uint32_t id) { p.send(HANDLE, id, fields().str("hd").take()); },
      [](scriptedPeer& p, std::uint32_t id) { p.sendStatus(id, 0); },
      [](scriptedPeer& p, std::uint32_t id) { p.sendStatus(id, 2); },
      [](scriptedPeer& p, std::uint32_t id) { p.send(HANDLE, id + 7, fields().str("hd").take()); },
      [](scriptedPeer& p, std::uint32_t id) {
        p.raw(packet(HANDLE, std::string(3, '\0')));
        (void)id;
      },
  };
  std::size_t n = 0;
  s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t, std::uint32_t id, cursor&) { replies[n++](p, id); };
  s.open();
  auto h = s.w->open("/f", openRead, 0755);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, "hd");
  EXPECT_EQ(s.w->open("/f", openRead).error().message, "unexpected SFTP response");
  EXPECT_EQ(statusOf(s.w->open("/f", openRead).error()), 2u);
  EXPECT_EQ(s.w->open("/f", openRead).error().message, "invalid SFTP response id");
  EXPECT_EQ(s.w->open("/f", openRead).error().message, "invalid SFTP response id");
  ASSERT_EQ(s.peer.seen.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.peer.seen[i].second, i + 1);
}

TEST(Wire, RequestBodiesCarryTheModesAsSent) {
  scriptedSession s;
  std::vector<std::string> bodies;
  s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t type, std::uint32_t id, cursor& body) {
    bodies.push_back(std::string(body.view()));  // the path or handle
    std::string rest;
    while (body.remaining() > 0) rest.push_back(static_cast<char>(body.byte()));
    bodies.back() += "|" + rest;
    if (type == OPEN) return p.send(HANDLE, id, fields().str("h").take());
    p.sendStatus(id, 0);
  };
  s.open();
  ASSERT_TRUE(s.w->open("/n", openWrite | openCreate | openExclusive).has_value());
  ASSERT_TRUE(s.w->open("/n", openWrite | openCreate | openExclusive, 0100755).has_value());
  ASSERT_TRUE(s.w->open("/n", openRead, 0755).has_value());
  ASSERT_TRUE(s.w->setstat("/n", 04755).has_value());
  ASSERT_TRUE(s.w->mkdir("/d").has_value());
  auto mode = [](std::uint32_t flags, std::string tail) { return "/n|" + fields().u32(flags).take() + tail; };
  EXPECT_EQ(bodies[0], mode(0x2A, fields().u32(4).u32(0644).take()));
  EXPECT_EQ(bodies[1], mode(0x2A, fields().u32(4).u32(0755).take()));
  EXPECT_EQ(bodies[2], mode(0x01, fields().u32(0).take()));
  EXPECT_EQ(bodies[3], "/n|" + fields().u32(4).u32(0755).take());
  EXPECT_EQ(bodies[4], "/d|" + fields().u32(0).take());
}

TEST(Wire, ReadTreatsStatusOneAsEndOfFile) {
  scriptedSession s;
  int n = 0;
  s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t, std::uint32_t id, cursor&) {
    if (n++ == 0) return p.send(DATA, id, fields().str("abc").take());
    p.sendStatus(id, n == 2 ? 1 : 4);
  };
  s.open();
  EXPECT_EQ(*s.w->read("h", 0), "abc");
  EXPECT_EQ(*s.w->read("h", 3), "");
  EXPECT_EQ(statusOf(s.w->read("h", 3).error()), 4u);
}

// A file server for pipelined downloads: READs of a pattern of `size` bytes,
// each recorded in `reads`, answers capped at `cap` bytes for the read at
// offset 0 only, STATUS 1 at or past the end. Gives the pattern.
std::string serveReads(scriptedSession& s, std::size_t size, std::size_t cap,
                       std::vector<std::pair<std::uint64_t, std::uint32_t>>& reads) {
  auto content = std::make_shared<std::string>(size, '\0');
  for (std::size_t i = 0; i < size; ++i) (*content)[i] = static_cast<char>(i * 7 + i / 251);
  s.peer.onRequest = [content, cap, &reads](scriptedPeer& p, std::uint8_t type, std::uint32_t id,
                                            cursor& body) {
    if (type != READ) return p.sendStatus(id, 0);
    body.str();
    std::uint64_t at = body.u64();
    std::uint32_t len = body.u32();
    reads.emplace_back(at, len);
    if (at >= content->size()) return p.sendStatus(id, statusEOF);
    std::size_t n = std::min<std::size_t>(len, content->size() - at);
    if (at == 0) n = std::min(n, cap);
    p.send(DATA, id, fields().blob(std::string_view(*content).substr(at, n)).take());
  };
  return *content;
}

TEST(Pipeline, DownloadsAskForEveryBlockOnceAndProveTheEnd) {
  struct row {
    const char* name;
    std::size_t serverSize;
    std::uint64_t expected;
    std::size_t cap;  // bytes the first answer carries at most
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    bool sizeChanged;
    bool storeFails = false;
  };
  // The speed limit is asked for the file's own bytes, each once, whatever
  // the READs ask for: a small file's whole blocks would otherwise cost it
  // hundreds of times its size.
  const row rows[] = {
      {"an empty file", 0, 0, 32768, {{0, 32768}}, false},
      {"a small file", 150, 150, 32768, {{0, 32768}, {150, 32768}}, false},
      {"100000 bytes",
       100000,
       100000,
       32768,
       {{0, 32768}, {32768, 32768}, {65536, 32768}, {98304, 32768}, {100000, 32768}},
       false},
      {"a short answer is asked again for its rest",
       40000,
       40000,
       1000,
       {{0, 32768}, {32768, 32768}, {40000, 32768}, {1000, 31768}},
       false},
      {"a file that grew", 100001, 100000, 32768, {}, true},
      {"a file that shrank", 99999, 100000, 32768, {}, true},
      {"a failing store drains the reads in flight", 100000, 100000, 32768, {}, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedSession s;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    const std::string content = serveReads(s, r.serverSize, r.cap, reads);
    s.open();
    std::string got(r.expected, '\0');
    std::uint64_t stored = 0, paid = 0;
    const blockGate gate = [&](std::uint32_t n) {
      paid += n;
      return tarvolin::status{};
    };
    auto ok = readFileFrom(*s.w, "h", 0, r.expected, gate, [&](std::uint64_t at, std::string_view bytes) {
      if (r.storeFails) return tarvolin::status(fail(makeError(errorKind::other, "disk full")));
      got.replace(at, bytes.size(), bytes);
      stored += bytes.size();
      return tarvolin::status{};
    });
    if (r.storeFails) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_TRUE(isLocalError(ok.error()));
    } else if (r.sizeChanged) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_TRUE(isSizeChanged(ok.error())) << ok.error().message;
    } else {
      ASSERT_TRUE(ok.has_value()) << ok.error().message;
      EXPECT_EQ(reads, r.reads);
      EXPECT_EQ(stored, content.size());
      EXPECT_EQ(paid, content.size());
      EXPECT_TRUE(got == content);
    }
    // Every reply in flight was read: the next request gets its own answer.
    EXPECT_TRUE(s.w->call(STAT, STATUS, [](fields& f) { f.str("/x"); }).has_value());
  }
}

// One range of a file read beside others: only its own bytes are asked for,
// the last block cut at the range's end, and only the range that reaches the
// end of the file proves it. A file shorter than the range is a size change.
TEST(Pipeline, ARangeAsksForItsOwnBytesAndOnlyTheLastProvesTheEnd) {
  struct row {
    const char* name;
    std::size_t serverSize;
    std::uint64_t start, end;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    bool sizeChanged;
  };
  const row rows[] = {
      {"a middle range", 200000, 40000, 110000, {{40000, 32768}, {72768, 32768}, {105536, 4464}}, false},
      {"the last range", 100000, 65536, 100000, {{65536, 32768}, {98304, 32768}, {100000, 32768}}, false},
      {"a range past a file that shrank", 50000, 40000, 110000, {}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedSession s;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    const std::string content = serveReads(s, r.serverSize, r.serverSize, reads);
    s.open();
    std::string got;
    const std::uint64_t size = r.sizeChanged ? 200000 : r.serverSize;
    std::uint64_t paid = 0;
    const blockGate gate = [&](std::uint32_t n) {
      paid += n;
      return tarvolin::status{};
    };
    auto ok =
        readFileRange(*s.w, "h", r.start, r.end, size, gate, [&](std::uint64_t at, std::string_view bytes) {
          if (at != r.start + got.size())
            return tarvolin::status(fail(makeError(errorKind::other, "out of order")));
          got.append(bytes);
          return tarvolin::status{};
        });
    if (r.sizeChanged) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_TRUE(isSizeChanged(ok.error())) << ok.error().message;
    } else {
      ASSERT_TRUE(ok.has_value()) << ok.error().message;
      std::sort(reads.begin(), reads.end());
      EXPECT_EQ(reads, r.reads);
      EXPECT_EQ(paid, r.end - r.start);
      EXPECT_TRUE(got == content.substr(r.start, r.end - r.start));
    }
    EXPECT_TRUE(s.w->call(STAT, STATUS, [](fields& f) { f.str("/x"); }).has_value());
  }
}

// An upload whose third WRITE fails reads every reply in flight before it
// returns; one that succeeds sends FSETSTAT and CLOSE right behind its data,
// and one that starts further in (a piece of a file several sessions write)
// writes every byte at its place from there and nothing before it.
TEST(Pipeline, UploadsDrainAfterAFailureAndCloseBehindTheData) {
  struct row {
    const char* name;
    bool failThird;
    std::uint64_t start;
  };
  for (const row& r :
       {row{"third WRITE fails", true, 0}, row{"clean", false, 0}, row{"from an offset", false, 1000003}}) {
    SCOPED_TRACE(r.name);
    const bool failThird = r.failThird;
    scriptedSession s;
    std::uint64_t lowest = UINT64_MAX;
    std::string received;
    std::vector<std::uint8_t> order;
    int writes = 0;
    s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t type, std::uint32_t id, cursor& body) {
      order.push_back(type);
      if (type == WRITE) {
        body.str();
        std::uint64_t at = body.u64();
        std::string data = body.str();
        lowest = std::min(lowest, at);
        if (++writes == 3 && failThird) return p.sendStatus(id, 4);
        if (received.size() < at + data.size()) received.resize(at + data.size());
        received.replace(at, data.size(), data);
      }
      p.sendStatus(id, 0);
    };
    // A small window, so that the failure is known before the source ends.
    s.lim.pipeline = 4;
    s.open();
    std::string source(300000, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i % 253);
    std::size_t pos = 0;
    auto reader = [&](std::span<char> buf) -> tarvolin::result<std::size_t> {
      std::size_t n = std::min(buf.size(), source.size() - pos);
      std::memcpy(buf.data(), source.data() + pos, n);
      pos += n;
      return n;
    };
    std::uint64_t acknowledged = 0;
    finishWrite finish;
    auto out = writeFileAt(
        *s.w, "h", r.start, reader, nullptr, [&](std::uint64_t n) { acknowledged += n; }, &finish);
    if (failThird) {
      ASSERT_TRUE(out.err.has_value());
      EXPECT_EQ(statusOf(*out.err), 4u);
      EXPECT_FALSE(finish.sent);
    } else {
      ASSERT_FALSE(out.err.has_value()) << out.err->message;
      EXPECT_EQ(out.sent, source.size());
      EXPECT_EQ(acknowledged, source.size());
      EXPECT_EQ(lowest, r.start);
      EXPECT_EQ(received.size(), r.start + source.size());
      EXPECT_TRUE(received.substr(r.start) == source);
      EXPECT_TRUE(finish.sent);
      EXPECT_FALSE(finish.setErr || finish.closeErr);
      ASSERT_GE(order.size(), 2u);
      EXPECT_EQ(order[order.size() - 2], FSETSTAT);
      EXPECT_EQ(order.back(), CLOSE);
    }
    EXPECT_TRUE(s.w->call(STAT, STATUS, [](fields& f) { f.str("/x"); }).has_value());
  }
}

// Answers that trickle in one by one do not each send a request of their
// own: a full window waits for `refill` answers and is then topped up in one
// write, in both directions.
TEST(Pipeline, AFullWindowIsToppedUpInGroups) {
  constexpr std::uint32_t block = 32768;
  const std::string content(20 * block, 'q');
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    scriptedSession s;
    s.lim.pipeline = 8;
    s.lim.refill = 4;
    // Less than one answer per read, so no two answers are ever taken together.
    s.peer.readCap = 16;
    std::string received;
    s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t type, std::uint32_t id, cursor& body) {
      if (type == READ) {
        body.str();
        std::uint64_t at = body.u64();
        body.u32();
        if (at >= content.size()) return p.sendStatus(id, statusEOF);
        return p.send(DATA, id, fields().blob(std::string_view(content).substr(at, block)).take());
      }
      if (type == WRITE) {
        body.str();
        body.u64();
        received += body.str();
      }
      p.sendStatus(id, 0);
    };
    s.open();
    if (upload) {
      std::size_t pos = 0;
      auto reader = [&](std::span<char> buf) -> tarvolin::result<std::size_t> {
        std::size_t n = std::min(buf.size(), content.size() - pos);
        std::memcpy(buf.data(), content.data() + pos, n);
        pos += n;
        return n;
      };
      auto out = writeFile(*s.w, "h", reader, nullptr, nullptr, nullptr);
      ASSERT_FALSE(out.err.has_value()) << out.err->message;
    } else {
      auto ok =
          readFileFrom(*s.w, "h", 0, content.size(), nullptr, [&](std::uint64_t, std::string_view bytes) {
            received += bytes;
            return tarvolin::status{};
          });
      ASSERT_TRUE(ok.has_value()) << ok.error().message;
    }
    EXPECT_TRUE(received == content);
    // 20 blocks (and for a download the READ that proves the end): a full
    // window, then groups of four, then what is left.
    const std::vector<std::size_t> groups =
        upload ? std::vector<std::size_t>{8, 4, 4, 4} : std::vector<std::size_t>{8, 4, 4, 4, 1};
    EXPECT_EQ(s.peer.writes, groups);
  }
}

std::vector<std::pair<std::string, std::string>> files(std::size_t n, bool bare = false) {
  std::vector<std::pair<std::string, std::string>> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    v.emplace_back(std::move(name), bare ? fields().u32(0).take() : attrsOf(0100644, i, 1700000000));
  }
  return v;
}

TEST(Listing, LargestFolderListsInFullAndOneMoreFails) {
  for (std::size_t count : {std::size_t{100000}, std::size_t{100001}}) {
    scriptedSession s;
    folderServer(s.peer, files(count), 25000);
    s.open();
    auto l = s.w->list("/srv");
    if (count == 100000) {
      ASSERT_TRUE(l.has_value()) << l.error().message;
      EXPECT_EQ(l->entries->size(), 100000u);
    } else {
      ASSERT_FALSE(l.has_value());
      EXPECT_EQ(l.error().message, "directory response limit exceeded");
    }
    // The handle is closed on every way out and nothing is left unread.
    EXPECT_EQ(s.peer.seen.back().first, CLOSE);
  }

  // One NAME reply of 100,001 entries.
  scriptedSession one;
  folderServer(one.peer, files(100001, true), 100001);
  one.open();
  EXPECT_EQ(one.w->list("/srv").error().message, "directory response limit exceeded");
}

TEST(Listing, NamesEntriesOrderAndStrictMode) {
  auto dirAttrs = attrsOf(040755, 4096, 5);
  std::vector<std::pair<std::string, std::string>> items = {
      {".", dirAttrs},
      {"..", dirAttrs},
      {"a", attrsOf(0100600, 3, 9)},
      {"B", attrsOf(0100644)},
      {"z", dirAttrs},
      {"\xff\xfe", attrsOf(0100644)},
      {"x/y", attrsOf(0100644)},
      {"lnk", attrsOf(0120777, 7, 1)},
      {"noattrs", fields().u32(0).take()},
  };
  scriptedSession s;
  folderServer(s.peer, items, 3);
  s.open();
  auto l = s.w->list("whatever");
  ASSERT_TRUE(l.has_value()) << l.error().message;
  EXPECT_EQ(l->path, "/srv");
  EXPECT_EQ(l->parent, "/");
  std::vector<std::string> names;
  for (const auto& e : *l->entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "B", "a", "lnk", "noattrs"}));
  const entry& a = (*l->entries)[2];
  EXPECT_EQ(a.path, "/srv/a");
  EXPECT_EQ(a.kind, itemKind::file);
  EXPECT_EQ(a.mode, 0600u);
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.modified, 9);
  const entry& lnk = (*l->entries)[3];
  EXPECT_TRUE(lnk.isSymlink);
  EXPECT_FALSE(lnk.mode.has_value());
  EXPECT_EQ(lnk.kind, itemKind::other);
  EXPECT_FALSE((*l->entries)[4].mode.has_value());
  EXPECT_FALSE((*l->entries)[4].sizeKnown);

  scriptedSession strict;
  folderServer(strict.peer, items, 3);
  strict.open();
  EXPECT_EQ(strict.w->list("/srv", true).error().message, "directory contains an unrepresentable name");

  scriptedSession quiet;  // "." and ".." are left out quietly even when strict
  folderServer(quiet.peer, {items[0], items[1], items[2]}, 3);
  quiet.open();
  EXPECT_EQ(quiet.w->list("/srv", true)->entries->size(), 1u);

  scriptedSession empty;
  folderServer(empty.peer, {}, 3);
  empty.open();
  auto e = empty.w->list("/srv");
  ASSERT_TRUE(e.has_value());
  ASSERT_TRUE(e->entries.has_value());
  EXPECT_TRUE(e->entries->empty());
}

TEST(Listing, DamagedRepliesFailTheListing) {
  struct row {
    const char* name;
    std::function<void(scriptedPeer&, std::uint8_t, std::uint32_t)> reply;
    const char* failure;
  };
  const row rows[] = {
      {"two canonical names",
       [](scriptedPeer& p, std::uint8_t t, std::uint32_t id) {
         if (t == REALPATH)
           p.send(NAME, id, nameBody({{"/a", fields().u32(0).take()}, {"/b", fields().u32(0).take()}}));
         if (t == OPENDIR) p.send(HANDLE, id, fields().str("h").take());
         if (t == CLOSE) p.sendStatus(id, 0);
       },
       "invalid canonical path"},
      {"empty canonical name",
       [](scriptedPeer& p, std::uint8_t t, std::uint32_t id) {
         if (t == REALPATH) p.send(NAME, id, oneName(""));
         if (t == OPENDIR) p.send(HANDLE, id, fields().str("h").take());
         if (t == CLOSE) p.sendStatus(id, 0);
       },
       "invalid canonical path"},
      {"count zero",
       [](scriptedPeer& p, std::uint8_t t, std::uint32_t id) {
         if (t == REALPATH) p.send(NAME, id, oneName("/srv"));
         if (t == OPENDIR) p.send(HANDLE, id, fields().str("h").take());
         if (t == READDIR) p.send(NAME, id, fields().u32(0).take());
         if (t == CLOSE) p.sendStatus(id, 0);
       },
       "directory response limit exceeded"},
      {"cut entry",
       [](scriptedPeer& p, std::uint8_t t, std::uint32_t id) {
         if (t == REALPATH) p.send(NAME, id, oneName("/srv"));
         if (t == OPENDIR) p.send(HANDLE, id, fields().str("h").take());
         if (t == READDIR) p.send(NAME, id, fields().u32(2).str("a").str("l").u32(0).str("b").take());
         if (t == CLOSE) p.sendStatus(id, 0);
       },
       "unexpected end of input"},
      {"opendir denied",
       [](scriptedPeer& p, std::uint8_t t, std::uint32_t id) {
         if (t == REALPATH) p.send(NAME, id, oneName("/srv"));
         if (t == OPENDIR) p.sendStatus(id, 3);
       },
       "SFTP status 3"},
  };
  for (const auto& r : rows) {
    scriptedSession s;
    // The folder is opened in the round trip that asks for its canonical
    // name, so a listing that fails after the open still closes the handle.
    std::atomic<int> closes = 0;
    s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t t, std::uint32_t id, cursor&) {
      if (t == CLOSE) ++closes;
      r.reply(p, t, id);
    };
    s.open();
    auto l = s.w->list("/srv");
    ASSERT_FALSE(l.has_value()) << r.name;
    EXPECT_EQ(l.error().message, r.failure) << r.name;
    EXPECT_EQ(closes.load(), std::string_view(r.name) == "opendir denied" ? 0 : 1) << r.name;
  }
}

// A session started with initializeAhead sends its first requests before the
// VERSION reply is read: a server that answers INIT only once a request
// follows it serves them, on the session's wire and on its lanes, and the
// extension flags hold once a reply came back. A refused version fails the
// first reply wait (every lane's) with the version's own failure, and the
// later awaitVersion says the same; nothing else is taken for the version.
TEST(WireVersionAhead, FirstRequestsGoOutBeforeTheVersionIsRead) {
  struct row {
    const char* name;
    std::string version;
    std::size_t lanes;
    const char* failure;
  };
  const std::string good = packet(VERSION, fields().u32(3).str("hardlink@openssh.com").str("1").take());
  const std::string refused = packet(VERSION, fields().u32(4).take());
  const row rows[] = {
      {"the session's wire", good, 1, ""},
      {"three lanes", good, 3, ""},
      {"a refused version", refused, 1, "SFTP v3 required"},
      {"a refused version on three lanes", refused, 3, "SFTP v3 required"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedSession s;
    folderServer(s.peer, files(5), 100);
    auto serve = s.peer.onRequest;
    bool answered = false;
    s.peer.onRequest = [&](scriptedPeer& p, std::uint8_t type, std::uint32_t id, cursor& body) {
      if (type == INIT) return;  // answered once a request follows
      if (!std::exchange(answered, true)) p.raw(r.version);
      serve(p, type, id, body);
    };
    s.open();
    ASSERT_TRUE(s.w->initializeAhead().has_value());
    EXPECT_TRUE(s.w->versionDue());
    std::mutex mu;
    std::vector<std::string> failures;
    std::size_t withHardlink = 0;
    std::size_t listed = 0;  // the stand-in hands each name to one READDIR, whichever lane's
    s.w->lanes(r.lanes, [&](wire& lane) {
      auto l = lane.list("/srv");
      std::lock_guard hold(mu);
      if (!l) {
        failures.push_back(l.error().message);
        return;
      }
      listed += l->entries->size();
      if (lane.hardlink) ++withHardlink;
    });
    EXPECT_FALSE(s.w->versionDue());
    if (*r.failure == '\0') {
      EXPECT_EQ(failures, std::vector<std::string>{});
      EXPECT_EQ(withHardlink, r.lanes);
      EXPECT_EQ(listed, 5u);
      EXPECT_TRUE(s.w->hardlink);
      EXPECT_TRUE(s.w->awaitVersion().has_value());
      EXPECT_TRUE(s.w->realpath("/srv").has_value());  // the stream stayed in step
    } else {
      EXPECT_EQ(failures, std::vector<std::string>(r.lanes, r.failure));
      EXPECT_FALSE(s.w->hardlink);
      auto later = s.w->awaitVersion();
      ASSERT_FALSE(later.has_value());
      EXPECT_EQ(later.error().message, r.failure);
    }
  }

  // Waiting for the version first, the same server answers nothing.
  scriptedSession waiting;
  waiting.peer.onRequest = [](scriptedPeer&, std::uint8_t, std::uint32_t, cursor&) {};
  waiting.open();
  EXPECT_FALSE(waiting.w->initialize().has_value());
}

// A folder that ends within the first four READDIRs is not asked for more
// before they are all answered, even when the first answer is read before
// the others: asks past its end would hold up the folder's close for a round
// trip. A longer folder is read on to its end.
TEST(Listing, ASmallFolderAsksNoMoreThanTheFirstFourReaddirs) {
  struct row {
    std::size_t names;
    bool firstFourOnly;
  };
  for (const row r : {row{0, true}, row{150, true}, row{300, true}, row{400, false}, row{2500, false}}) {
    SCOPED_TRACE(r.names);
    scriptedSession s;
    folderServer(s.peer, files(r.names), 100);
    // One reply a read: the first answer is in before the others are.
    s.peer.readCap = 64;
    s.open();
    auto l = s.w->list("/srv");
    ASSERT_TRUE(l.has_value()) << l.error().message;
    EXPECT_EQ(l->entries->size(), r.names);
    const auto asked = std::count_if(s.peer.seen.begin(), s.peer.seen.end(),
                                     [](const auto& seen) { return seen.first == READDIR; });
    if (r.firstFourOnly) {
      EXPECT_EQ(asked, 4);
    } else {
      EXPECT_GT(asked, 4);
    }
    EXPECT_EQ(s.peer.seen.back().first, CLOSE);
  }
}

TEST(Listing, RepliesOutOfOrderAreMatchedByIdAndDrainedAfterAFailure) {
  // Replies to each window come back last first.
  scriptedSession s;
  folderServer(s.peer, files(300), 7);
  s.peer.reverse = true;
  s.open();
  auto l = s.w->list("/srv");
  ASSERT_TRUE(l.has_value()) << l.error().message;
  EXPECT_EQ(l->entries->size(), 300u);

  // A batch fails while several READDIR requests are in flight: all their
  // replies are read before the listing returns, so the next request works.
  scriptedSession d;
  auto batches = std::make_shared<int>(0);
  d.lim.dirWindow = 8;
  d.peer.onRequest = [batches](scriptedPeer& p, std::uint8_t t, std::uint32_t id, cursor&) {
    if (t == REALPATH) return p.send(NAME, id, oneName("/srv"));
    if (t == OPENDIR) return p.send(HANDLE, id, fields().str("h").take());
    if (t == CLOSE) return p.sendStatus(id, 0);
    if (t == READDIR) {
      if (++*batches == 5) return p.send(NAME, id, fields().u32(0).take());
      std::string name = "n";
      name += std::to_string(*batches);
      return p.send(NAME, id, nameBody({{name, attrsOf(0100644)}}));
    }
    if (t == LSTAT) return p.send(ATTRS, id, attrsOf(0100644, 42));
  };
  d.open();
  auto bad = d.w->list("/srv");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "directory response limit exceeded");
  auto after = d.w->stat("/srv/x");
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(after->size, 42u);

  // A reply to an id that was never sent fails at once.
  scriptedSession u;
  u.peer.onRequest = [](scriptedPeer& p, std::uint8_t t, std::uint32_t id, cursor&) {
    if (t == REALPATH) return p.send(NAME, id, oneName("/srv"));
    if (t == OPENDIR) return p.send(HANDLE, id, fields().str("h").take());
    if (t == READDIR) return p.send(NAME, id + 1000, fields().u32(0).take());
    p.sendStatus(id, 0);
  };
  u.open();
  EXPECT_EQ(u.w->list("/srv").error().message, "invalid SFTP response id");
}

TEST(Listing, CancelledSessionStopsSendingButDrains) {
  scriptedSession s;
  std::stop_source stop;
  s.ctx = context(stop.get_token());
  auto readdirs = std::make_shared<int>(0);
  s.peer.onRequest = [&, readdirs](scriptedPeer& p, std::uint8_t t, std::uint32_t id, cursor&) {
    if (t == REALPATH) return p.send(NAME, id, oneName("/srv"));
    if (t == OPENDIR) return p.send(HANDLE, id, fields().str("h").take());
    if (t == READDIR) {
      ++*readdirs;
      if (*readdirs == 3) stop.request_stop();  // the page gives up mid-listing
      std::string name = "n";
      name += std::to_string(*readdirs);
      return p.send(NAME, id, nameBody({{name, attrsOf(0100644)}}));
    }
    p.sendStatus(id, 0);
  };
  s.open();
  auto l = s.w->list("/srv");
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().kind, errorKind::cancelled);
  // Requests stopped at the window in flight when the stop came (2, then up to 4).
  EXPECT_LE(*readdirs, 6);
  EXPECT_EQ(s.peer.seen.back().first, CLOSE);
}

// A folder of links for followLinks: STAT follows, LSTAT does not, REALPATH resolves.
TEST(Links, FollowsFoldersProvesFilesAndMarksTheRest) {
  auto file = attrsOf(0100644, 10, 100);
  auto folderAttrs = attrsOf(040755, 4096, 200);
  std::vector<std::pair<std::string, std::string>> items = {
      {"to-dir", attrsOf(0120777)},
      {"to-file", attrsOf(0120777)},
      {"dangling", attrsOf(0120777)},
      {"self", attrsOf(0120777)},
      {"changed", attrsOf(0120777)},
      {"to-fifo", attrsOf(0120777)},
      {"plain", file},
      {"zdir", folderAttrs},
  };
  using reply = std::function<void(scriptedPeer&, std::uint32_t)>;
  auto attrsReply = [](std::string a) {
    return reply([a](scriptedPeer& p, std::uint32_t id) { p.send(ATTRS, id, a); });
  };
  auto nameReply = [](std::string n) {
    return reply([n](scriptedPeer& p, std::uint32_t id) { p.send(NAME, id, oneName(n)); });
  };
  auto statusReply = [](std::uint32_t c) {
    return reply([c](scriptedPeer& p, std::uint32_t id) { p.sendStatus(id, c); });
  };
  auto key = [](std::uint8_t t, const std::string& path) { return std::to_string(t) + ":" + path; };
  std::map<std::string, reply> extra = {
      {key(STAT, "/srv/to-dir"), attrsReply(folderAttrs)},
      {key(REALPATH, "/srv/to-dir"), nameReply("/data")},
      {key(STAT, "/srv/to-file"), attrsReply(file)},
      {key(REALPATH, "/srv/to-file"), nameReply("/data/file")},
      {key(LSTAT, "/data/file"), attrsReply(file)},
      {key(STAT, "/srv/dangling"), statusReply(2)},
      {key(REALPATH, "/srv/dangling"), statusReply(2)},
      {key(STAT, "/srv/self"), attrsReply(file)},
      {key(REALPATH, "/srv/self"), nameReply("/srv/self")},
      {key(STAT, "/srv/changed"), attrsReply(file)},
      {key(REALPATH, "/srv/changed"), nameReply("/data/changed")},
      {key(LSTAT, "/data/changed"), attrsReply(attrsOf(0100644, 11, 100))},
      {key(STAT, "/srv/to-fifo"), attrsReply(attrsOf(010644))},
      {key(REALPATH, "/srv/to-fifo"), nameReply("/data/fifo")},
  };
  scriptedSession s;
  folderServer(s.peer, items, 100, extra);
  s.peer.reverse = true;  // replies arrive in any order
  s.open();
  auto l = s.w->list("/srv");
  ASSERT_TRUE(l.has_value());
  ASSERT_TRUE(s.w->followLinks(*l).has_value());
  std::map<std::string, entry> byName;
  std::vector<std::string> order;
  for (const auto& e : *l->entries) {
    byName[e.name] = e;
    order.push_back(e.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"to-dir", "zdir", "changed", "dangling", "plain", "self",
                                             "to-fifo", "to-file"}));
  EXPECT_EQ(byName["to-dir"].kind, itemKind::folder);
  EXPECT_TRUE(byName["to-dir"].link);
  EXPECT_EQ(byName["to-dir"].target, "");
  EXPECT_EQ(byName["to-dir"].modified, 200);
  EXPECT_EQ(byName["to-file"].kind, itemKind::file) << byName["to-file"].linkIssue;
  EXPECT_EQ(byName["to-file"].target, "/data/file");
  EXPECT_EQ(byName["to-file"].size, 10u);
  EXPECT_TRUE(byName["to-file"].sizeKnown);
  EXPECT_EQ(byName["dangling"].linkIssue, "broken");
  EXPECT_EQ(byName["self"].linkIssue, "unresolved");
  EXPECT_EQ(byName["changed"].linkIssue, "unresolved");
  EXPECT_EQ(byName["changed"].kind, itemKind::other);
  EXPECT_EQ(byName["to-fifo"].linkIssue, "unresolved");
  EXPECT_FALSE(byName["plain"].link);
}

// A round of link requests that meets a reply it cannot use still reads the
// replies already in flight, so the next request of the session gets its own.
TEST(Links, AFailedRoundDrainsWhatIsInFlight) {
  using reply = std::function<void(scriptedPeer&, std::uint32_t)>;
  auto file = attrsOf(0100644, 10, 100);
  auto key = [](std::uint8_t t, const std::string& path) { return std::to_string(t) + ":" + path; };
  std::map<std::string, reply> extra;
  for (std::string name : {"a", "b", "c"}) {
    extra[key(STAT, "/srv/" + name)] = [file](scriptedPeer& p, std::uint32_t id) { p.send(ATTRS, id, file); };
    extra[key(REALPATH, "/srv/" + name)] = [name](scriptedPeer& p, std::uint32_t id) {
      p.send(NAME, id, oneName("/t/" + name));
    };
  }
  // The middle link's STAT is answered with a reply of the wrong type.
  extra[key(STAT, "/srv/b")] = [](scriptedPeer& p, std::uint32_t id) {
    p.send(HANDLE, id, fields().str("h").take());
  };
  extra[key(LSTAT, "/srv/probe")] = [](scriptedPeer& p, std::uint32_t id) {
    p.send(ATTRS, id, attrsOf(0100644, 77));
  };
  for (bool reversed : {false, true}) {
    scriptedSession s;
    folderServer(s.peer, {{"a", attrsOf(0120777)}, {"b", attrsOf(0120777)}, {"c", attrsOf(0120777)}}, 100,
                 extra);
    s.peer.reverse = reversed;
    s.open();
    auto l = s.w->list("/srv");
    ASSERT_TRUE(l.has_value());
    auto followed = s.w->followLinks(*l);
    ASSERT_FALSE(followed.has_value());
    EXPECT_EQ(followed.error().message, "unexpected SFTP response");
    for (const auto& e : *l->entries) EXPECT_TRUE(e.link) << e.name;
    auto after = s.w->stat("/srv/probe");
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_EQ(after->size, 77u);
  }
}

TEST(Links, CanonicalTargetRules) {
  struct row {
    std::string body;
    bool failed;
    const char* result;  // null: no target
  };
  const row rows[] = {
      {oneName("/a/b"), false, "/a/b"},    {oneName("/a/b"), true, nullptr},
      {oneName("a/b"), false, nullptr},    {oneName("/a/../b"), false, nullptr},
      {oneName("/a//b"), false, nullptr},  {oneName("/a/"), false, nullptr},
      {oneName("/srv/l"), false, nullptr}, {oneName(""), false, nullptr},
      {oneName("/\xff"), false, nullptr},  {nameBody({{"/a", ""}, {"/b", ""}}), false, nullptr},
  };
  for (const auto& r : rows) {
    cursor c(r.body);
    std::optional<error> err;
    if (r.failed) err = protocolError(2);
    auto t = canonicalTarget(&c, err, "/srv/l");
    if (r.result == nullptr) {
      EXPECT_FALSE(t.has_value()) << r.body;
    } else {
      EXPECT_EQ(t.value_or("<none>"), r.result);
    }
  }
}

}  // namespace
}  // namespace tarvolin::sftp

namespace tarvolin::sftp {
namespace {

// A fake server on a thread of its own, over two real pipes, that answers one
// folder listing with a single NAME reply of `count` entries.
class pipeServer {
 public:
  explicit pipeServer(std::uint32_t count) {
    auto toServer = makePipe();
    auto toClient = makePipe();
    EXPECT_TRUE(toServer && toClient);
    clientOut_ = std::move(toServer->writer);
    clientIn_ = std::move(toClient->reader);
    serverIn_ = std::move(toServer->reader);
    serverOut_ = std::move(toClient->writer);
    thread_ = std::thread([this, count] { serve(count); });
  }
  ~pipeServer() {
    (void)clientOut_->closeWrite();
    thread_.join();
  }
  stream& clientReads() { return *clientIn_; }
  stream& clientWrites() { return *clientOut_; }

 private:
  // No deadline here either: were the server to give up halfway through the
  // large reply while a loaded machine's client is still reading it, the
  // client would wait for the rest of it for ever. It ends when the client
  // closes its side.
  void serve(std::uint32_t count) {
    context c;
    bool sentNames = false;
    for (;;) {
      char head[5];
      if (!readExactly(*serverIn_, c, std::span<char>(head, 5))) return;
      cursor h(std::string(head, 4));
      std::uint32_t len = h.u32();
      std::string body(len - 1, '\0');
      if (!readExactly(*serverIn_, c, std::span<char>(body.data(), body.size()))) return;
      auto type = static_cast<std::uint8_t>(head[4]);
      cursor b(body);
      std::uint32_t id = b.u32();
      std::string reply;
      if (type == INIT) {
        reply = packet(VERSION, fields().u32(3).take());
      } else if (type == REALPATH) {
        reply = packet(NAME, fields().u32(id).take() + oneName("/big"));
      } else if (type == OPENDIR) {
        reply = packet(HANDLE, fields().u32(id).str("h").take());
      } else if (type == READDIR && !sentNames) {
        sentNames = true;
        std::string names = fields().u32(id).u32(count).take();
        names.reserve(names.size() + count * 20);
        for (std::uint32_t i = 0; i < count; ++i) {
          std::string name = "n";
          name += std::to_string(i);
          names += fields().str(name).str("").u32(0).take();
        }
        reply = packet(NAME, names);
      } else {
        reply = packet(STATUS, fields().u32(id).u32(type == READDIR ? statusEOF : 0).take());
      }
      if (!serverOut_->writeAll(c, reply)) return;
    }
  }

  std::unique_ptr<fdStream> clientOut_, clientIn_, serverIn_, serverOut_;
  std::thread thread_;
};

TEST(ListingOverPipes, OneNameReplyOfTheLargestCountAndOneMore) {
  for (std::uint32_t count : {100000u, 100001u}) {
    pipeServer server(count);
    streamChannel r(server.clientReads()), w(server.clientWrites());
    // No deadline of its own: a loaded machine under the sanitizers takes
    // longer than any fixed limit for 200,000 names, and a hang still meets
    // the test runner's time-out.
    wire session(r, w, context());
    ASSERT_TRUE(session.initialize().has_value());
    auto l = session.list("/big");
    if (count == 100000u) {
      ASSERT_TRUE(l.has_value()) << l.error().message;
      EXPECT_EQ(l->entries->size(), 100000u);
      EXPECT_EQ(l->entries->front().name, "n0");
    } else {
      ASSERT_FALSE(l.has_value());
      EXPECT_EQ(l.error().message, "directory response limit exceeded");
    }
    // Every reply was read: the session still answers.
    EXPECT_TRUE(session.call(STAT, STATUS, [](fields& f) { f.str("/big"); }).has_value());
  }
}

// Hands out the bytes in the chunks given, one chunk (or what fits) per read,
// never joining two, and counts the reads.
class chunkedChannel : public byteChannel {
 public:
  explicit chunkedChannel(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  tarvolin::result<std::size_t> readSome(const context&, char* buf, std::size_t n) override {
    ++reads;
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) return fail(makeError(errorKind::endOfInput, "end of input"));
    std::string& c = chunks_.front();
    n = std::min(n, c.size());
    std::memcpy(buf, c.data(), n);
    c.erase(0, n);
    return n;
  }
  tarvolin::status writeAll(const context&, const char*, std::size_t) override { return {}; }
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
};

struct framed {
  std::uint8_t type;
  std::string body;
};

// Packets of 1, 20, 100 (more than the reader's 64-byte buffer) and 60 bytes
// after the type, and their bytes on the stream.
std::vector<framed> samplePackets() {
  return {{STATUS, "s"},
          {DATA, std::string(20, 'd')},
          {NAME, std::string(100, 'n')},
          {HANDLE, std::string(60, 'h')}};
}
std::string onTheWire(const std::vector<framed>& ps) {
  std::string out;
  for (const auto& p : ps) out += packet(p.type, p.body);
  return out;
}

// Reads every packet of `ps` and then expects the end of input.
void expectPackets(packetReader& r, const std::vector<framed>& ps) {
  for (const auto& p : ps) {
    auto got = r.next(context());
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->first, p.type);
    EXPECT_EQ(got->second.remaining(), p.body.size());
    std::string body;
    while (got->second.remaining() > 0) body.push_back(static_cast<char>(got->second.byte()));
    EXPECT_EQ(body, p.body);
  }
  auto end = r.next(context());
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind, errorKind::endOfInput);
}

TEST(PacketReader, PacketsSplitAtEveryByteComeOutWhole) {
  const auto ps = samplePackets();
  const std::string bytes = onTheWire(ps);
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    chunkedChannel ch({bytes.substr(0, cut), bytes.substr(cut)});
    packetReader r(ch, 64);
    expectPackets(r, ps);
  }
  std::deque<std::string> bytewise;
  for (char c : bytes) bytewise.emplace_back(1, c);
  chunkedChannel ch(std::move(bytewise));
  packetReader r(ch, 64);
  expectPackets(r, ps);
}

TEST(PacketReader, ManyRepliesInOneReadNeedNoFurtherRead) {
  std::vector<framed> ps;
  for (int i = 0; i < 50; ++i)
    ps.push_back({STATUS, fields().u32(static_cast<std::uint32_t>(i)).u32(0).take()});
  chunkedChannel ch({onTheWire(ps)});
  packetReader r(ch, 4096);
  EXPECT_FALSE(r.ready());
  for (std::size_t i = 0; i < ps.size(); ++i) {
    auto got = r.next(context());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->second.u32(), i);
    EXPECT_EQ(r.ready(), i + 1 < ps.size());
  }
  EXPECT_EQ(ch.reads, 1);
}

TEST(PacketReader, AStreamCutShortOrABadLengthFails) {
  const auto ps = samplePackets();
  const std::string bytes = onTheWire(ps);
  const std::size_t lastStart = bytes.size() - (4 + 1 + 60);
  struct row {
    const char* name;
    std::string bytes;
    std::size_t whole;  // packets that still come out
    std::string error;  // empty: the end of input
  };
  const row rows[] = {
      {"end inside a length", bytes.substr(0, lastStart + 2), 3, ""},
      {"end inside a body", bytes.substr(0, bytes.size() - 1), 3, ""},
      {"end inside a packet larger than the buffer", bytes.substr(0, 40), 2, ""},
      {"a length of zero", bytes.substr(0, lastStart) + std::string(4, '\0'), 3,
       "invalid SFTP packet length"},
      {"a length above the largest", bytes.substr(0, lastStart) + fields().u32(maxPacketLength + 1).take(), 3,
       "invalid SFTP packet length"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    chunkedChannel ch({r.bytes});
    packetReader reader(ch, 64);
    for (std::size_t i = 0; i < r.whole; ++i) {
      auto got = reader.next(context());
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->first, ps[i].type);
    }
    auto bad = reader.next(context());
    ASSERT_FALSE(bad.has_value());
    if (r.error.empty()) {
      EXPECT_EQ(bad.error().kind, errorKind::endOfInput) << bad.error().message;
    } else {
      EXPECT_EQ(bad.error().message, r.error);
    }
  }
}

// Half a packet, then silence: a stop from another thread ends the wait, and
// once the rest arrives the same packet comes out whole, for a packet that
// fits the buffer and one that does not.
TEST(PacketReader, AStopEndsTheWaitAndTheReadGoesOnAfterIt) {
  for (std::size_t size : {40u, 300u}) {
    SCOPED_TRACE(size);
    auto pipe = makePipe();
    ASSERT_TRUE(pipe.has_value());
    streamChannel ch(*pipe->reader);
    packetReader r(ch, 128);
    const std::string bytes = packet(DATA, std::string(size, 'x'));
    ASSERT_TRUE(pipe->writer->writeAll(context(), bytes.substr(0, 20)).has_value());
    context stopper;
    auto wait = std::async(std::launch::async, [&] { return r.next(stopper); });
    struct freeOnExit {
      stream& in;
      ~freeOnExit() { in.shutdown(); }
    } freeWait{*pipe->reader};
    // Until the stop, the wait is blocked on the missing bytes.
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stopper.cancel();
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto stopped = wait.get();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, errorKind::cancelled);
    ASSERT_TRUE(pipe->writer->writeAll(context(), bytes.substr(20)).has_value());
    auto got = r.next(context().child(std::chrono::seconds(60)));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->first, DATA);
    EXPECT_EQ(got->second.remaining(), size);
  }
}

// The session's pipes with a peer that answers the steps before `silentOn`
// and then reads on without a word: a stop from another thread ends the wait.
TEST(WireCancellation, AStopEndsTheReplyWaitOnASilentPeer) {
  struct row {
    const char* name;
    std::uint8_t silentOn;
    std::function<tarvolin::status(wire&)> call;
  };
  const row rows[] = {
      {"one reply", LSTAT,
       [](wire& w) -> tarvolin::status {
         auto a = w.stat("/srv/a");
         if (!a) return fail(a.error());
         return {};
       }},
      {"a listing's window", READDIR,
       [](wire& w) -> tarvolin::status {
         auto l = w.list("/srv");
         if (!l) return fail(l.error());
         return {};
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto toPeer = makePipe();
    auto fromPeer = makePipe();
    ASSERT_TRUE(toPeer && fromPeer);
    streamChannel reader(*fromPeer->reader);
    streamChannel writer(*toPeer->writer);
    std::stop_source stop;
    // As sessions build it: a child of a context that is itself a temporary.
    wire w(reader, writer, context(stop.get_token()).child(std::chrono::hours(1)));

    std::promise<void> silent;
    std::jthread peer([&](std::stop_token st) {
      const context ctx(st);
      bool told = false;
      for (;;) {
        char head[5];
        if (!readExactly(*toPeer->reader, ctx, std::span<char>(head, 5))) return;
        cursor len(std::string(head, 4));
        std::string body(len.u32() - 1, '\0');
        if (!readExactly(*toPeer->reader, ctx, std::span<char>(body.data(), body.size()))) return;
        auto type = static_cast<std::uint8_t>(head[4]);
        cursor c(body);
        std::uint32_t id = c.u32();
        std::string reply;
        if (type == r.silentOn) {
          if (!told) silent.set_value();
          told = true;
          continue;
        }
        if (type == REALPATH) reply = packet(NAME, fields().u32(id).take() + oneName("/srv"));
        if (type == OPENDIR) reply = packet(HANDLE, fields().u32(id).take() + fields().str("h").take());
        if (type == CLOSE) reply = packet(STATUS, fields().u32(id).u32(0).u32(0).u32(0).take());
        if (!reply.empty() && !fromPeer->writer->writeAll(ctx, reply)) return;
      }
    });

    auto call = std::async(std::launch::async, [&] { return r.call(w); });
    // Should the stop not arrive, shutting the wire's input down frees the call.
    struct freeOnExit {
      stream& in;
      ~freeOnExit() { in.shutdown(); }
    } freeCall{*fromPeer->reader};
    const auto hangGuard = std::chrono::seconds(60);
    ASSERT_EQ(silent.get_future().wait_for(hangGuard), std::future_status::ready);
    stop.request_stop();
    ASSERT_EQ(call.wait_for(hangGuard), std::future_status::ready);
    auto got = call.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, errorKind::cancelled) << got.error().message;
    peer.request_stop();
  }
}

// A stop that comes as the request leaves, before the reply wait begins, ends
// that wait as the same stop: the short grace for replies in flight is not
// the cause the caller sees.
TEST(WireCancellation, AStopJustBeforeTheReplyWaitIsTheStop) {
  struct stopOnWrite : byteChannel {
    byteChannel& under;
    std::stop_source& stop;
    stopOnWrite(byteChannel& u, std::stop_source& s) : under(u), stop(s) {}
    result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) override {
      return under.readSome(ctx, buf, n);
    }
    tarvolin::status writeAll(const context& ctx, const char* buf, std::size_t n) override {
      auto ok = under.writeAll(ctx, buf, n);
      stop.request_stop();
      return ok;
    }
  };
  auto toPeer = makePipe();
  auto fromPeer = makePipe();
  ASSERT_TRUE(toPeer && fromPeer);
  streamChannel reader(*fromPeer->reader);
  streamChannel pipeWriter(*toPeer->writer);
  std::stop_source stop;
  stopOnWrite writer(pipeWriter, stop);
  limits lim;
  lim.drainGrace = std::chrono::milliseconds(20);
  wire w(reader, writer, context(stop.get_token()).child(std::chrono::hours(1)), lim);
  auto a = w.stat("/srv/a");  // the request sits unread in the pipe: no reply ever comes
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().kind, errorKind::cancelled) << a.error().message;
}

}  // namespace
}  // namespace tarvolin::sftp
