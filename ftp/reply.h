#pragma once
// Pure readers of FTP control replies and of the passive-mode answers. The byte
// budget of a reply is enforced by `replyAssembler`, so a hostile server costs
// at most about 1 MiB of memory however it frames its lines.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"

namespace tarvolin {

// Bounds of one reply.
struct ftpReplyLimits {
  std::size_t lineBytes = 65536;     // one line, terminator included
  std::size_t replyBytes = 1048576;  // the whole reply
  std::size_t moreLines = 1000;      // lines after the first of a multi-line reply
};

struct ftpReply {
  int code = 0;
  std::vector<std::string> lines;
  const std::string& last() const {
    static const std::string none;
    return lines.empty() ? none : lines.back();
  }
};

// The one error of an over-long reply, recognised by `isReplyTooLarge`.
error errFTPReplyTooLarge();
bool isReplyTooLarge(const error& e);

// Builds a reply from the lines a server sends. `feed` takes one line with
// its terminator as read and says whether the reply is complete; once it
// returned a reply or an error the assembler is spent.
class replyAssembler {
 public:
  explicit replyAssembler(ftpReplyLimits limits = {}) : limits_(limits), budget_(limits.replyBytes) {}

  // The most bytes the next line may have before it is too large.
  std::size_t nextLineLimit() const { return std::min(limits_.lineBytes, budget_); }

  // nothing: more lines needed; a reply; or an error ("invalid FTP reply",
  // "invalid FTP status", errFTPReplyTooLarge).
  std::optional<result<ftpReply>> feed(std::string_view rawLine);

 private:
  ftpReplyLimits limits_;
  std::size_t budget_;
  std::size_t more_ = 0;
  bool started_ = false;
  std::string code_;
  ftpReply reply_;
};

using ftpFeatures = std::map<std::string, std::string>;
// FEAT lines between the first and the last: keyword (upper case) to the rest.
ftpFeatures parseFEAT(const std::vector<std::string>& lines);

// The port of a 229 text "(|||port|)"; "invalid EPSV reply" / "invalid EPSV port".
result<int> epsvPort(std::string_view text);
// The port of a 227 text "(h1,h2,h3,h4,p1,p2)"; "invalid PASV reply" / "invalid PASV port".
result<int> pasvPort(std::string_view text);

}  // namespace tarvolin
