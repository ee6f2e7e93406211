#pragma once
// One server account: protocol, address, user and sign-in options. Every
// server action starts by normalising and validating it with `checked`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/fields.h"
#include "core/problem.h"

namespace tarvolin {

#define TARVOLIN_PROFILE_FIELDS(X)    \
  X(std::string, protocol, omitEmpty) \
  X(std::string, host, always)        \
  X(std::string, user, always)        \
  X(std::int64_t, port, always)       \
  X(std::string, key, always)         \
  X(std::string, tls, omitEmpty)      \
  X(bool, useSSHConfig, omitEmpty)
struct profile {
  TARVOLIN_FIELDS(profile, TARVOLIN_PROFILE_FIELDS)
  // The password for this use, held in memory only; never written to JSON.
  std::string password;

  // The protocol, "sftp" when empty.
  std::string protocolName() const { return protocol.empty() ? "sftp" : protocol; }
  // The normalised profile and, when it is not usable, the problem. Without
  // `keyMustExist` the key file is checked only as a path, not looked up: for
  // stored records that must stay readable while a key file is moved.
  std::pair<profile, std::optional<problem>> checked(bool keyMustExist = true) const;
  // The session identity text (protocol, host, port, user, ssh-config mark).
  std::string signature() const;
  bool sameSession(const profile& other) const;
  // The server address: the host alone on port 22, else "[host]:port".
  std::string endpoint() const;
};

// The one host name the built-in demo FTP server answers to.
inline constexpr std::string_view demoHostName = "demo.tarvolin.invalid";

// True when the profile's host, without surrounding white space, is the demo
// server's host name in any letter case. Any thread.
bool isDemoProfile(const profile& p);

}  // namespace tarvolin
