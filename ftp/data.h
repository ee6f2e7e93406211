#pragma once
// The passive data channel of an FTP client: every command that moves bytes
// (MLSD, LIST, RETR, STOU) opens a data connection, sends its command, starts
// TLS on it for FTPS and hands it to an exchange. Owner's thread; one data
// command at a time per client.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ftp/client.h"

namespace tarvolin {

// A data connection as the exchange sees it: every read and write has its own
// time limit and stops with the operation.
class ftpDataStream {
 public:
  ftpDataStream(stream& s, const context& ctx, std::chrono::milliseconds perCall)
      : s_(s), ctx_(ctx), perCall_(perCall) {}
  // At least one byte, or an error (end of input included).
  result<std::size_t> read(std::span<char> buf);
  status write(std::string_view bytes);
  // Ends this side's data (later writes fail).
  status closeWrite();

 private:
  stream& s_;
  context ctx_;
  std::chrono::milliseconds perCall_;
};

// The exchange of one data command: the stream, the 125/150 reply's lines
// joined with "\n", and whether the server accepted REST.
using ftpExchange = std::function<std::optional<problem>(ftpDataStream&, const std::string&, bool)>;

// `started` is also true when the server may have acted on the command (the
// command's reply was lost); false means another form of it may be tried.
struct ftpDataResult {
  bool started = false;
  std::optional<problem> trouble;
};

// Where a passive data connection goes: the control peer's address (never
// the address a 227 reply names) and the port EPSV or PASV gave. Problems
// under "Open passive file channel"; the control connection stays usable.
ftpResult<socketAddress> passiveAddress(const context& ctx, ftpClient& c);
// Dials a passive data port, under the same stage.
ftpResult<std::unique_ptr<socketStream>> dialPassive(const context& ctx, ftpClient& c,
                                                     const socketAddress& at);

// The part of an upload's exchange that may run before the server's
// preliminary reply: right after the dial without TLS, else just before the
// exchange. Its problem counts only when the server accepted the command.
using ftpEarly = std::function<std::optional<problem>(ftpDataStream&)>;

// Runs one data command. The control connection is closed whenever the
// conversation may be out of step (see the failure rules of each step).
ftpDataResult transferDataAt(const context& ctx, ftpClient& c, const std::string& stage,
                             const std::string& command, std::uint64_t restartOffset,
                             const ftpExchange& exchange, const ftpEarly& early = {});
inline ftpDataResult transferData(const context& ctx, ftpClient& c, const std::string& stage,
                                  const std::string& command, const ftpExchange& exchange,
                                  const ftpEarly& early = {}) {
  return transferDataAt(ctx, c, stage, command, 0, exchange, early);
}
// A command whose exchange only reads; `read`'s error becomes the problem.
std::optional<problem> data(const context& ctx, ftpClient& c, const std::string& stage,
                            const std::string& command,
                            const std::function<std::optional<error>(ftpDataStream&)>& read);

// No error gives no problem; any other is an FTP connection problem of
// `stage`. A fault of this computer's own files is explained where the write
// that met it is known, never guessed from its error number here.
std::optional<problem> ftpDataProblem(const std::string& stage, const std::optional<error>& err);

}  // namespace tarvolin
