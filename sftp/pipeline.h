#pragma once
// File contents over SFTP: pipelined reads and writes of whole files, and
// batches of unrelated requests sent at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sftp/wire.h"

namespace tarvolin::sftp {

// What a pipelined loop asks before each data request: the bandwidth wait for
// that many bytes. Its error stops the loop as a local failure.
using blockGate = std::function<status(std::uint32_t bytes)>;
// Where a download puts each piece, in the order replies arrive.
using blockStore = std::function<status(std::uint64_t offset, std::string_view bytes)>;
// Where an upload takes its bytes: fills the buffer, gives the count, 0 at the end.
using blockSource = std::function<result<std::size_t>(std::span<char> buf)>;

// The closing step of an upload, sent right behind its last WRITE: FSETSTAT of
// `mode`, then CLOSE. `ready` (absent means yes) is asked with the bytes sent
// before it goes out; `writeFile` fills the rest.
struct finishWrite {
  std::function<bool(std::uint64_t sent)> ready;
  std::uint32_t mode = 0644;
  bool sent = false;
  std::optional<error> setErr;
  std::optional<error> closeErr;
};

// How an upload ended: bytes sent (acknowledged or not) and its failure.
struct writeOutcome {
  std::uint64_t sent = 0;
  std::optional<error> err;
};

// One request of a batch: its type, the reply type wanted and its body after the id.
struct sftpRequest {
  std::uint8_t op = 0;
  std::uint8_t want = STATUS;
  std::function<void(fields&)> fill;
};
// The answer of one batched request: its body after the id, or its error.
struct batchReply {
  std::optional<cursor> body;
  std::optional<error> err;
};

// The server file's size is not the one the download expected.
error errSizeChanged();
bool isSizeChanged(const error& e);

// Reads bytes `start` to `size` of an open file with up to `pipeline` READs of
// `blockSize` in flight, plus one last READ at `size` that must answer end of
// file (so a grown file is noticed). Short answers are asked again for their
// rest. Each READ first passes `gate` with the bytes it may bring of a file of
// `size` (none for the READ that proves the end, nor for the rest of a short
// answer, paid with the READ before it); each piece goes to `store`. A failure of
// the file (status, size change, a local error of `gate` or `store`) stops new
// requests but drains those in flight first, so the session stays usable; a
// stream failure returns at once. Local errors come back wrapped by
// localError, a size change as errSizeChanged. The session's thread.
status readFileFrom(wire& w, std::string_view handle, std::uint64_t start, std::uint64_t size,
                    const blockGate& gate, const blockStore& store);

// The same for the bytes `start` to `end` of a file of `size` bytes, as one of
// several sessions reading one file side by side: the READ that must answer
// end of file goes out only when `end` is `size`. An end of file, or bytes,
// beyond `size` are a size change all the same.
status readFileRange(wire& w, std::string_view handle, std::uint64_t start, std::uint64_t end,
                     std::uint64_t size, const blockGate& gate, const blockStore& store);

// Writes everything `source` yields from offset 0 with up to `pipeline` WRITEs
// in flight, one `blockSize` buffer reused throughout. `written` is called with
// each acknowledged WRITE's byte count. With `finish`, FSETSTAT and CLOSE go
// out right behind the last data once `ready` agrees; their results land in
// `finish` and never become the loop's failure. Failures drain as for reads.
writeOutcome writeFile(wire& w, std::string_view handle, const blockSource& source, const blockGate& gate,
                       const std::function<void(std::uint64_t)>& written, finishWrite* finish);

// The same from offset `start`: the bytes `source` yields go to `start`
// onwards, as one of several sessions writing one file side by side.
writeOutcome writeFileAt(wire& w, std::string_view handle, std::uint64_t start, const blockSource& source,
                         const blockGate& gate, const std::function<void(std::uint64_t)>& written,
                         finishWrite* finish);

// Sends every request at once, then reads every answer. Gives one answer per
// request in order; a stream failure (or an unknown reply id) gives every
// unanswered request that error and sets `overall`.
std::vector<batchReply> exchange(wire& w, const std::vector<sftpRequest>& requests,
                                 std::optional<error>& overall);

}  // namespace tarvolin::sftp
