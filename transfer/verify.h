#pragma once
// Checking copies after a transfer: copy code notes every file it copied in
// the operation's verifier; once the copying of a phase ended, one pass
// compares the SHA-256 of each local file with that of the server's copy
// (read back over SFTP, or asked of an FTP server with HASH or XSHA256)
// within a byte budget, and the transfer frame puts what it found into the
// answer: a mismatch fails the transfer without a retry offer, files that
// could not be checked turn a success into a warning.
//
// How a copy uses it: the frame hands the work a `transferVerifier*` (null
// when the user did not ask for verification; every call below accepts null
// and then does nothing). After each file that was published, with or
// without a warning, call `noteCopied(verifier, name, local, remote)` from any
// thread; a single-file download calls `verifyBeforePublish` on its part
// instead. When the phase's copying is over and did not fail, call
// `verifyCopied(ctx, verifier, hasher)` on one thread with `sftpRemoteHasher`
// of the session (which must be idle meanwhile) or `ftpRemoteHasher` of the
// client; its problem replaces the copy's warning.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bandwidth.h"
#include "core/digest.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "core/verify_result.h"
#include "ftp/client.h"
#include "net/context.h"
#include "sftp/wire.h"

namespace tarvolin {

struct verifyLimits {
  std::uint64_t jobBytes = 2147483648;                            // local bytes one pass may hash (2 GiB)
  std::chrono::milliseconds ftpHash = std::chrono::seconds(300);  // one FTP hash command
  std::chrono::milliseconds ftpTick = std::chrono::seconds(1);    // activity while the server hashes
  contentHashLimits hash;
};

// Why one file was not checked.
struct verifySkip {
  std::string code;
  std::string reason;  // English
  std::map<std::string, std::string> detail;
};

// What a server side gives for one file: a digest (64 lower-case hex digits),
// or a skip, or a problem.
struct remoteDigest {
  std::string digest;
  std::optional<verifySkip> skip;
  std::optional<problem> issue;
};
using remoteHasher = std::function<remoteDigest(const context& ctx, const std::string& path)>;

// One noted copy: `name` as the user knows it (the relative path inside a
// folder, else the file's name), and the two paths.
struct verifiedFile {
  std::string name;
  std::string local;
  std::string remote;
};

// One per verified operation. `noteCopied` from any thread; the passes and
// `apply` on the operation's thread.
class transferVerifier {
 public:
  explicit transferVerifier(transferProgress* progress, verifyLimits lim = {})
      : progress_(progress), lim_(lim) {}
  transferVerifier(const transferVerifier&) = delete;
  transferVerifier& operator=(const transferVerifier&) = delete;

  void note(verifiedFile file);
  // Verifies and forgets every file noted so far. A problem only for a hard
  // failure (with noRetry and the name of the file) or an interruption;
  // mismatches and skips go into the result.
  std::optional<problem> pass(const context& ctx, const remoteHasher& hashRemote);
  // Puts the result and its problem into an answer, once a pass ran.
  void apply(const std::string& destination, std::optional<problem>& error,
             std::optional<verifyResult>& verify) const;

  bool ran() const { return ran_; }
  const verifyResult& result() const { return result_; }
  transferProgress* progress() const { return progress_; }
  const verifyLimits& lim() const { return lim_; }

 private:
  void keep(const verifySkip& skip);

  transferProgress* progress_;
  verifyLimits lim_;
  std::mutex mu_;  // guards files_
  std::vector<verifiedFile> files_;
  verifyResult result_;
  bool ran_ = false;
};

// The calls copy code makes; all do nothing without a verifier.
void noteCopied(transferVerifier* v, std::string name, std::string local, std::string remote);
std::optional<problem> verifyCopied(const context& ctx, transferVerifier* v, const remoteHasher& hashRemote);

// Verifies a finished download from its part file before it is published
// as `destination`, in a pass of its own: a mismatch gives VERIFY_MISMATCH
// saying nothing was saved, so bytes that differ from the server's never
// reach the final name. Nothing without a verifier. The result counts the
// file as every pass does.
std::optional<problem> verifyBeforePublish(const context& ctx, transferVerifier* v, const std::string& part,
                                           const std::string& destination, const std::string& remote,
                                           const remoteHasher& hashRemote);

// "2 GiB" for whole multiples of 1 GiB, else "N bytes".
std::string formatGiB(std::uint64_t n);

// The SHA-256 of the server file `item.path`, read back through `w` with the
// session's window of reads in flight, each block under the download speed
// limit (`bandwidth` may be null) and hashed in file order. The
// file must be `item` as a listing of `folder` saw it, reached without links,
// and stay unchanged in size, mode and time throughout; every refusal is the
// content-changed problem. The session's thread; nothing else may use `w`
// meanwhile.
digestResult hashSFTPContent(const context& ctx, sftp::wire& w, const entry& item, const std::string& folder,
                             const bandwidthScope* bandwidth, transferProgress* tick,
                             const contentHashLimits& lim = {});
// `item.name` is a clean relative path below `folder`, and `item.path` is the two joined.
bool validContentPath(const std::string& folder, const entry& item);

// The hasher of files of an SFTP session (never a skip).
remoteHasher sftpRemoteHasher(sftp::wire& w, const bandwidthScope* bandwidth, transferProgress* tick,
                              const contentHashLimits& lim = {});

// Which hash command the FTP server offers: "HASH" (with SHA-256 among its
// algorithms), "XSHA256", or none and the skip that says why. Pure.
std::pair<std::string, std::optional<verifySkip>> ftpHashSupport(const std::optional<ftpFeatures>& features);
// The digest in a 213 reply's last line without its code (HASH: "SHA-256
// range digest name"; XSHA256: the first 64-hex field), lower-cased, or empty.
std::string ftpDigest(std::string_view text, bool hash);
// Sends `command` and waits up to `lim.ftpHash` for its reply while touching
// `progress` every `lim.ftpTick`. A stop of `ctx` closes the control connection.
result<ftpReply> ftpHashCommand(const context& ctx, ftpClient& client, const std::string& command,
                                transferProgress* progress, const verifyLimits& lim);
// The hasher of files of an FTP connection; asks the features once.
remoteHasher ftpRemoteHasher(ftpClient& client, transferProgress* progress, const verifyLimits& lim = {});

}  // namespace tarvolin
