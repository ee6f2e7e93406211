#pragma once
// The trusted-servers list: "host-keys" lists every SSH host key and FTPS
// certificate pin of the settings folder, "forget-host-key" removes one so the
// next connection asks for a fingerprint again. Nothing is kept between calls.

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "core/problem.h"
#include "engine/app.h"
#include "engine/records.h"
#include "sftp/trust_line.h"

namespace tarvolin {

// The rows of the trust files in `folder`, those naming their endpoint first,
// then by endpoint and id. Only regular files count: a folder, link or special
// file named like one is left out. A folder that does not exist gives no rows;
// any other failure to read it is the TRUST_STORE problem. Any thread.
std::expected<std::vector<sftp::pinnedHost>, problem> listHostKeys(const std::string& folder);

// Removes the trust file `hostKeyId` names (an FTPS pin's file name or an SSH
// key's id), or else the one of `account`, then lists as listHostKeys. A file
// already gone counts as removed; a name that is not a regular file is never
// removed. Malformed ids and accounts remove nothing. Any thread; the caller
// keeps sessions from starting meanwhile.
std::expected<std::vector<sftp::pinnedHost>, problem> forgetHostKey(const std::string& folder,
                                                                    const std::string& hostKeyId,
                                                                    const profile& account);

// "host-keys" and "forget-host-key".
response hostKeysAction(app& a, std::stop_token cancel, request& req);
response forgetHostKeyAction(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
