#pragma once
// The rows of the trusted-servers list and the reading of one SSH trust file's
// text (the known-hosts format the engine writes). Pure.

#include <string>
#include <string_view>

#include "core/fields.h"

namespace tarvolin::sftp {

#define TARVOLIN_PINNED_HOST_FIELDS(X)   \
  X(std::string, id, always)             \
  X(std::string, endpoint, omitEmpty)    \
  X(std::string, kind, omitEmpty)        \
  X(std::string, fingerprint, omitEmpty) \
  X(std::string, protocol, omitEmpty)    \
  X(std::string, subject, omitEmpty)     \
  X(std::string, notAfter, omitEmpty)
// One trusted server: an SSH host key or an FTPS certificate pin. Only `id`
// is certain; a damaged file still gives a row so it can be removed.
struct pinnedHost {
  TARVOLIN_FIELDS(pinnedHost, TARVOLIN_PINNED_HOST_FIELDS)
};

// True for 64 lower-case hexadecimal digits, the id of an SSH trust file.
bool isHostKeyID(std::string_view id);
// True for "host-" and an id.
bool isTrustFileName(std::string_view name);

// The row of the trust file `id` whose text is `text`: the first line of at
// least three blank-separated fields, not a comment, whose third field is
// padded standard base64 of more than 15 bytes, gives the kind and the
// fingerprint; its first field is the endpoint only when it hashes to `id`.
// A text without such a line gives the id alone.
pinnedHost pinnedHostOf(std::string_view id, std::string_view text);

}  // namespace tarvolin::sftp
