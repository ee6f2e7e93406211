#include "sftp/pipeline.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>

namespace tarvolin::sftp {
namespace {

constexpr std::string_view sizeChangedText = "server file size changed";

struct readRequest {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// The number of answers a full window waits for before it is topped up.
std::uint32_t refillOf(const limits& lim, std::uint32_t window) {
  return std::clamp<std::uint32_t>(lim.refill, 1, std::max<std::uint32_t>(window / 2, 1));
}

// A gate that kept the loop this long was pacing it (a speed limit): the
// replies that came during the wait are taken before more requests go out,
// or a window filled at the limit's pace would hold back every answer, and
// so the progress of the whole window, until it is full.
constexpr auto gateHeld = std::chrono::milliseconds(1);

// Passes `gate` for `n` bytes; `held` says whether it waited.
status passGate(const blockGate& gate, std::uint32_t n, bool& held) {
  held = false;
  if (!gate) return {};
  const auto before = std::chrono::steady_clock::now();
  auto ok = gate(n);
  held = std::chrono::steady_clock::now() - before >= gateHeld;
  return ok;
}

}  // namespace

error errSizeChanged() { return makeError(errorKind::other, std::string(sizeChangedText)); }

bool isSizeChanged(const error& e) {
  return e.wraps(
      [](const error& x) { return x.kind == errorKind::other && x.message == sizeChangedText && !x.cause; });
}

status readFileFrom(wire& w, std::string_view handle, std::uint64_t start, std::uint64_t size,
                    const blockGate& gate, const blockStore& store) {
  return readFileRange(w, handle, start, size, size, gate, store);
}

status readFileRange(wire& w, std::string_view handle, std::uint64_t start, std::uint64_t end,
                     std::uint64_t size, const blockGate& gate, const blockStore& store) {
  if (size < end || end < start) return fail(errSizeChanged());
  // Only the range that reaches the end proves it.
  const bool proveEnd = end == size;
  const std::uint32_t block = w.lim().blockSize;
  const std::uint32_t window = std::max<std::uint32_t>(w.lim().pipeline, 1);
  const std::uint32_t refill = refillOf(w.lim(), window);
  std::unordered_map<std::uint32_t, readRequest> inFlight;
  inFlight.reserve(window * 2);
  std::deque<readRequest> again;
  std::uint64_t next = start;
  bool lastSent = false;  // the READ at `size` that proves the end
  bool endSeen = false;
  std::optional<error> failure;

  for (;;) {
    // Replies that arrived together are taken together first, so that the
    // READs that replace them go out in one write too.
    const bool topUp = inFlight.size() + refill <= window;
    while (topUp && !failure && inFlight.size() < window && !w.replyReady()) {
      readRequest r;
      // What the READ may bring of the file as expected, which is what the
      // speed limit is asked for: a whole block asked of a small file, or of
      // its end, would cost the limit bytes that never move. The rest of a
      // short answer was paid with the READ that asked for it first.
      std::uint32_t paid = 0;
      if (!again.empty()) {
        r = again.front();
        again.pop_front();
      } else if (next < end) {
        // A range with another after it stops at its end, so no byte is read
        // (and counted) twice; the last asks whole blocks, as a grown file
        // then answers with more than it should.
        paid = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, end - next));
        r = {next, proveEnd ? block : paid};
        next += paid;
      } else if (proveEnd && !lastSent) {
        r = {size, block};
        lastSent = true;
      } else {
        break;
      }
      bool held = false;
      if (auto ok = passGate(gate, paid, held); !ok) {
        failure = localError(ok.error());
        break;
      }
      auto id = w.queue(READ, [&](fields& f) { f.blob(handle).u64(r.offset).u32(r.length); });
      if (!id) return fail(id.error());
      inFlight.emplace(*id, r);
      if (held && w.replyArrived()) break;
    }
    if (inFlight.empty()) {
      if (failure) return fail(*failure);
      if (endSeen || !proveEnd) return {};
      return fail(errSizeChanged());
    }
    auto rep = w.nextReply();
    if (!rep) return fail(rep.error());
    auto it = inFlight.find(rep->id);
    if (it == inFlight.end()) return fail(wireError("invalid SFTP response id"));
    readRequest r = it->second;
    inFlight.erase(it);
    if (failure) continue;

    if (rep->type != DATA) {
      auto ok = expect(rep->type, DATA, rep->body);
      if (ok) {
        failure = wireError("unexpected SFTP response");
      } else if (statusOf(ok.error()) == statusEOF) {
        endSeen = true;
        if (r.offset != size) failure = errSizeChanged();
      } else {
        failure = ok.error();
      }
      continue;
    }
    std::string_view data = rep->body.view();
    if (rep->body.failed()) {
      failure = *rep->body.err();
      continue;
    }
    if (data.empty() || data.size() > r.length) {
      failure = wireError("invalid SFTP data length");
      continue;
    }
    if (r.offset >= size || data.size() > size - r.offset) {
      failure = errSizeChanged();
      continue;
    }
    if (auto ok = store(r.offset, data); !ok) {
      failure = localError(ok.error());
      continue;
    }
    const std::uint64_t reached = r.offset + data.size();
    if (data.size() < r.length && reached < size)
      again.push_back({reached, static_cast<std::uint32_t>(r.length - data.size())});
  }
}

writeOutcome writeFile(wire& w, std::string_view handle, const blockSource& source, const blockGate& gate,
                       const std::function<void(std::uint64_t)>& written, finishWrite* finish) {
  return writeFileAt(w, handle, 0, source, gate, written, finish);
}

writeOutcome writeFileAt(wire& w, std::string_view handle, std::uint64_t start, const blockSource& source,
                         const blockGate& gate, const std::function<void(std::uint64_t)>& written,
                         finishWrite* finish) {
  const std::uint32_t window = std::max<std::uint32_t>(w.lim().pipeline, 2);
  const std::uint32_t refill = refillOf(w.lim(), window);
  std::string buf(w.lim().blockSize, '\0');
  std::unordered_map<std::uint32_t, std::uint64_t> inFlight;  // id to bytes, for WRITEs
  inFlight.reserve(window * 2);
  std::uint32_t setID = 0, closeID = 0;
  std::size_t closing = 0;  // closing requests in flight
  writeOutcome out;
  bool atEnd = false;

  for (;;) {
    const bool topUp = inFlight.size() + closing + refill <= window;
    while (topUp && !out.err && !atEnd && inFlight.size() + closing < window && !w.replyReady()) {
      auto n = source(std::span<char>(buf.data(), buf.size()));
      if (!n) {
        out.err = localError(n.error());
        break;
      }
      if (*n == 0) {
        atEnd = true;
        break;
      }
      bool held = false;
      if (auto ok = passGate(gate, static_cast<std::uint32_t>(*n), held); !ok) {
        out.err = localError(ok.error());
        break;
      }
      std::string_view piece(buf.data(), *n);
      // Framed straight into the wire's output, so the buffer is free again.
      auto id = w.queue(WRITE, [&](fields& f) { f.blob(handle).u64(start + out.sent).blob(piece); });
      if (!id) {
        out.err = id.error();
        return out;
      }
      inFlight.emplace(*id, *n);
      out.sent += *n;
      if (held && w.replyArrived()) break;
    }
    if (finish != nullptr && !finish->sent && atEnd && !out.err && inFlight.size() + closing + 2 <= window &&
        (!finish->ready || finish->ready(out.sent))) {
      finish->sent = true;
      auto s = w.queue(FSETSTAT, [&](fields& f) { f.blob(handle).u32(4).u32(finish->mode & 0777); });
      if (!s) {
        out.err = s.error();
        return out;
      }
      setID = *s;
      auto c = w.queue(CLOSE, [&](fields& f) { f.blob(handle); });
      if (!c) {
        out.err = c.error();
        return out;
      }
      closeID = *c;
      closing = 2;
    }
    if (inFlight.empty() && closing == 0) return out;

    auto rep = w.nextReply();
    if (!rep) {
      out.err = rep.error();
      return out;
    }
    if (closing > 0 && (rep->id == setID || rep->id == closeID)) {
      auto ok = expect(rep->type, STATUS, rep->body);
      std::optional<error> e;
      if (!ok) e = ok.error();
      (rep->id == setID ? finish->setErr : finish->closeErr) = std::move(e);
      (rep->id == setID ? setID : closeID) = 0;
      --closing;
      continue;
    }
    auto it = inFlight.find(rep->id);
    if (it == inFlight.end()) {
      out.err = wireError("invalid SFTP response id");
      return out;
    }
    std::uint64_t n = it->second;
    inFlight.erase(it);
    if (out.err) continue;
    if (auto ok = expect(rep->type, STATUS, rep->body); !ok) {
      out.err = ok.error();
      continue;
    }
    if (written) written(n);
  }
}

std::vector<batchReply> exchange(wire& w, const std::vector<sftpRequest>& requests,
                                 std::optional<error>& overall) {
  std::vector<batchReply> out(requests.size());
  std::vector<bool> answered(requests.size(), false);
  std::unordered_map<std::uint32_t, std::size_t> ids;
  auto failRest = [&](const error& e) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!answered[i]) out[i].err = e;
    }
    overall = e;
  };
  overall.reset();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto id = w.queue(requests[i].op, requests[i].fill);
    if (!id) {
      failRest(id.error());
      return out;
    }
    ids.emplace(*id, i);
  }
  if (auto ok = w.flush(); !ok) {
    failRest(ok.error());
    return out;
  }
  std::size_t left = requests.size();
  while (left > 0) {
    auto rep = w.nextReply();
    if (!rep) {
      failRest(rep.error());
      return out;
    }
    auto it = ids.find(rep->id);
    if (it == ids.end()) {
      failRest(wireError("invalid SFTP response id"));
      return out;
    }
    std::size_t i = it->second;
    ids.erase(it);
    answered[i] = true;
    --left;
    if (auto ok = expect(rep->type, requests[i].want, rep->body); !ok) out[i].err = ok.error();
    out[i].body = std::move(rep->body);
  }
  return out;
}

}  // namespace tarvolin::sftp
