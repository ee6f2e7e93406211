/*
 * Checks pipe streams, the paired stream and the buffered line reader over real pipes: bytes go in
 * at a pipe's writer and are compared at its reader, and failures are judged by error kind instead
 * of message text. Where a call must block, a helper thread sleeps for some milliseconds and then
 * cancels, shuts down or writes while the test thread sits in the call. Those threads are declared
 * after the pipes and contexts they capture, so leaving the scope joins them before what they use
 * is destroyed.
 */
#include "net/stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/process.h"

using namespace tarvolin;
using namespace std::chrono_literals;

// The whole net test program runs with the engine's process set-up, so writes
// to a closed pipe report an error instead of killing the program.
static const bool prepared = (prepareProcess(), true);

namespace {

pipePair mustPipe() {
  auto p = makePipe();
  EXPECT_TRUE(p.has_value()) << p.error().message;
  return std::move(*p);
}

// Makes a single read, so the result holds what one call delivers and may be shorter than `max`. A
// failed read is recorded as a test failure and gives an empty string, which lets the caller's
// comparison run on.
std::string readString(stream& s, const context& ctx, size_t max = 4096) {
  std::string buf(max, '\0');
  auto n = s.readSome(ctx, std::span(buf));
  EXPECT_TRUE(n.has_value()) << n.error().message;
  buf.resize(n.value_or(0));
  return buf;
}

}  // namespace

TEST(Stream, PipeCarriesBytesAndHalfCloseEndsInput) {
  auto p = mustPipe();
  context ctx;
  ASSERT_TRUE(p.writer->writeAll(ctx, "hello"));
  EXPECT_EQ(readString(*p.reader, ctx), "hello");
  ASSERT_TRUE(p.writer->closeWrite());
  ASSERT_TRUE(p.writer->closeWrite());  // idempotent
  char c;
  // The pipe is drained and its write end closed, so the read must report the end as an error and
  // not as a count of 0.
  auto n = p.reader->readSome(ctx, std::span(&c, 1));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().kind, errorKind::endOfInput);
  // An empty buffer never reaches the descriptor.
  auto zero = p.reader->readSome(ctx, std::span<char>());
  // The pipe is already at end of input here, so success with 0 shows that the empty buffer is
  // answered before any read.
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, 0u);
}

TEST(Stream, WriteToClosedReaderIsClosedPipe) {
  auto p = mustPipe();
  // With its only read end closed, the pipe refuses the next write with EPIPE. `prepared` has to
  // have run, or the signal that comes with it would end the program.
  p.reader->close();
  auto st = p.writer->writeAll(context(), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind, errorKind::closedPipe);
  EXPECT_EQ(st.error().code, std::errc::broken_pipe);
}

TEST(Stream, LargeWriteCompletesAgainstSlowReader) {
  // Far more than a pipe buffer, so the writer must wait for room.
  auto p = mustPipe();
  std::string data(3 << 20, '\0');
  // The pattern repeats every 251 bytes, and the 7777-byte read buffer is no multiple of that (30
  // * 251 + 247), so a lost or swapped block shows up as a mismatch.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  std::string got;
  std::jthread reader([&] {
    context ctx;
    std::string buf(7777, '\0');
    for (;;) {
      auto n = p.reader->readSome(ctx, std::span(buf));
      if (!n) {
        EXPECT_EQ(n.error().kind, errorKind::endOfInput);
        return;
      }
      got.append(buf.data(), *n);
    }
  });
  ASSERT_TRUE(p.writer->writeAll(context(), data));
  // Closing the writer gives the reader thread its end of input; without it the join below would
  // never return.
  p.writer->close();
  reader.join();
  // Compared as a bool because EXPECT_EQ would print both 3 MiB strings on a mismatch.
  EXPECT_TRUE(got == data);
}

TEST(Stream, BlockedCallsEndWithTheirReason) {
  // How a blocked read is ended, and the error kind it must report.
  struct wakeCase {
    const char* name;
    errorKind want;
  };
  const wakeCase cases[] = {{"cancel", errorKind::cancelled},
                            {"deadline", errorKind::timeout},
                            {"shutdown", errorKind::cancelled},
                            {"parent cancel", errorKind::cancelled},
                            {"stop above a temporary parent", errorKind::cancelled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = mustPipe();
    context parent;
    std::stop_source outer;
    std::string_view name = c.name;
    // In the temporary-parent case the middle context is gone once this statement ends, yet a stop
    // of `outer` must still reach `ctx`. Its 10 s limit turns a lost stop into a wrong error kind
    // instead of a hang.
    context ctx = name == "deadline"                        ? parent.child(50ms)
                  : name == "stop above a temporary parent" ? context(outer.get_token()).child(10s)
                                                            : parent.child();
    std::jthread waker([&] {
      // The pause lets the read block first. The deadline case matches none of the names below, so
      // there only the 50 ms limit of `ctx` can end the read.
      std::this_thread::sleep_for(30ms);
      if (name == "cancel") ctx.cancel();
      if (name == "shutdown") p.reader->shutdown();
      if (name == "parent cancel") parent.cancel();
      if (name == "stop above a temporary parent") outer.request_stop();
    });
    char buf[16];
    auto r = p.reader->readSome(ctx, std::span(buf));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.want) << r.error().message;
  }
}

TEST(Stream, StoppedContextFailsEvenWithDataWaiting) {
  auto p = mustPipe();
  ASSERT_TRUE(p.writer->writeAll(context(), "data"));
  context ctx;
  ctx.cancel();
  char buf[8];
  // The refused read must take nothing from the pipe: the same four bytes are read again at the
  // end of the test.
  auto r = p.reader->readSome(ctx, std::span(buf));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, errorKind::cancelled);
  // A stale wake-up from that context must not disturb the next caller.
  EXPECT_EQ(readString(*p.reader, context()), "data");
}

TEST(Stream, ReadAfterEarlierCancellationStillWaitsForData) {
  auto p = mustPipe();
  {
    // The inner block joins the thread and destroys `first` before the second read, so a wake-up
    // left over could only come from a context that no longer exists.
    context first;
    std::jthread t([&] {
      std::this_thread::sleep_for(20ms);
      first.cancel();
    });
    char buf[4];
    ASSERT_EQ(p.reader->readSome(first, std::span(buf)).error().kind, errorKind::cancelled);
  }
  std::jthread writer([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(p.writer->writeAll(context(), "late"));
  });
  // The data comes about 30 ms later, so a leftover wake-up that ended this read early would fail
  // the test. The 10 s limit keeps a lost write from hanging it.
  EXPECT_EQ(readString(*p.reader, context().child(10s)), "late");
}

TEST(Stream, ShutdownWakesBlockedWriter) {
  auto p = mustPipe();
  std::string big(1 << 20, 'x');  // more than the pipe holds, nobody reads
  std::jthread t([&] {
    std::this_thread::sleep_for(30ms);
    p.writer->shutdown();
  });
  auto st = p.writer->writeAll(context(), big);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind, errorKind::cancelled);
}

TEST(Stream, ReadExactlyAndReadAll) {
  auto p = mustPipe();
  std::jthread writer([&] {
    context ctx;
    for (const char* part : {"ab", "cde", "fghij"}) {
      EXPECT_TRUE(p.writer->writeAll(ctx, part));
      std::this_thread::sleep_for(5ms);
    }
    p.writer->close();
  });
  char four[4];
  // Four bytes span the first two writes, "ab" and "cde". The "e" must stay in the pipe, which is
  // why the rest reads "efghij".
  ASSERT_TRUE(readExactly(*p.reader, context(), std::span(four)));
  EXPECT_EQ(std::string_view(four, 4), "abcd");
  auto rest = readAll(*p.reader, context(), 100);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "efghij");
  auto more = readExactly(*p.reader, context(), std::span(four));
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().kind, errorKind::endOfInput);
}

TEST(Stream, ReadAllRefusesMoreThanItsLimit) {
  auto p = mustPipe();
  ASSERT_TRUE(p.writer->writeAll(context(), "0123456789"));
  p.writer->close();
  // Ten bytes against a limit of 9 is the smallest excess that must be refused.
  auto r = readAll(*p.reader, context(), 9);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isTooLong(r.error()));
}

TEST(BufferedReader, Lines) {
  struct lineCase {
    const char* name;
    std::string input;  // written, then the write side is closed
    size_t bufferSize;
    size_t maxLength;
    std::vector<std::string> lines;  // read in order before the final outcome
    errorKind endKind;               // the error after the lines
    bool tooLong;
  };
  // The limit counts the bytes before the line feed: with a limit of 5, "12345" and a line feed
  // passes, while a carriage return in between makes six and fails. Buffers of 4 and 8 bytes force
  // a line to be gathered over several refills.
  const lineCase cases[] = {
      {"crlf and lf",
       "220 hi\r\n211-x\nlast\r\n",
       8192,
       100,
       {"220 hi", "211-x", "last"},
       errorKind::endOfInput,
       false},
      {"bare cr kept inside", "a\rb\r\n", 8192, 100, {"a\rb"}, errorKind::endOfInput, false},
      {"empty lines", "\n\r\n", 8192, 100, {"", ""}, errorKind::endOfInput, false},
      {"lines longer than the buffer",
       "abcdefghij\nklm\n",
       4,
       100,
       {"abcdefghij", "klm"},
       errorKind::endOfInput,
       false},
      {"exactly the limit", "12345\n", 8192, 5, {"12345"}, errorKind::endOfInput, false},
      {"cr counts toward the limit", "12345\r\n", 8192, 5, {}, errorKind::protocol, true},
      {"one over the limit", "123456\n", 8192, 5, {}, errorKind::protocol, true},
      {"over the limit across refills", std::string(40, 'z') + "\n", 8, 30, {}, errorKind::protocol, true},
      {"end inside a line", "ok\npartial", 8192, 100, {"ok"}, errorKind::endOfInput, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = mustPipe();
    // Each input is far smaller than a pipe's capacity, so it can be written whole before anyone
    // reads, without a second thread.
    ASSERT_TRUE(p.writer->writeAll(context(), c.input));
    p.writer->close();
    bufferedReader reader(*p.reader, c.bufferSize);
    for (const auto& want : c.lines) {
      auto line = reader.readLine(context(), c.maxLength);
      ASSERT_TRUE(line.has_value()) << line.error().message;
      EXPECT_EQ(*line, want);
    }
    auto end = reader.readLine(context(), c.maxLength);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind, c.endKind) << end.error().message;
    EXPECT_EQ(isTooLong(end.error()), c.tooLong);
  }
}

TEST(BufferedReader, BytesAfterALineStayAvailable) {
  auto p = mustPipe();
  // The explicit length keeps the NUL inside the literal: 8 bytes of line, 6 letters and 2 binary
  // bytes make 16.
  ASSERT_TRUE(p.writer->writeAll(context(), std::string_view("150 go\r\nBINARY\x00\x01", 16)));
  p.writer->close();
  bufferedReader reader(*p.reader);
  auto line = reader.readLine(context(), 100);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "150 go");
  // The first fill took all 16 bytes and the line used 8, so the other 8 wait in the reader and
  // must come from there.
  EXPECT_EQ(reader.buffered(), 8u);
  char rest[8];
  ASSERT_TRUE(reader.readExactly(context(), std::as_writable_bytes(std::span(rest))));
  EXPECT_EQ(std::string_view(rest, 8), std::string_view("BINARY\x00\x01", 8));
}

TEST(PairStream, ReadsOneAndWritesTheOther) {
  auto a = mustPipe();
  auto b = mustPipe();
  pairStream pair(std::move(a.reader), std::move(b.writer));
  ASSERT_TRUE(a.writer->writeAll(context(), "in"));
  EXPECT_EQ(readString(pair, context()), "in");
  ASSERT_TRUE(pair.writeAll(context(), "out"));
  // Half-closing the pair ends only the pipe it writes to, and that is what lets `readAll` on the
  // far end finish.
  ASSERT_TRUE(pair.closeWrite());
  auto all = readAll(*b.reader, context(), 100);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, "out");
}
