/*
 * Turns a server account as typed or stored into one normalised form, and answers with a problem
 * when a rule fails. The check cleans a copy first and then tests it rule by rule, so the rules
 * see the cleaned values and the first failure decides. The signature does its own normalising and
 * so can be compared for unchecked profiles, while the endpoint uses the host as it stands.
 */
#include "core/profile.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include "core/paths.h"
#include "core/text.h"

namespace tarvolin {
namespace {

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// The host as every rule compares it: no white space or brackets around it, lower case.
std::string normalHost(std::string_view host) {
  std::string_view h = host;
  std::string t = trimmed(h);
  // From here on h points into t, so t must stay unchanged until the return copies what is left.
  h = t;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  return asciiLower(std::string(h));
}

bool onlyChars(std::string_view s, std::string_view extra) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool isDemoProfile(const profile& p) { return asciiLower(trimmed(p.host)) == demoHostName; }

std::pair<profile, std::optional<problem>> profile::checked(bool keyMustExist) const {
  profile n = *this;
  n.host = normalHost(host);
  n.user = trimmed(user);
  n.key = trimmed(key);
  // The default must be filled in before the next line: an empty protocol is not "sftp", so the
  // key of an account that relies on the default would be cleared.
  if (n.protocol.empty()) n.protocol = "sftp";
  // Clearing what the protocol does not use keeps a leftover key or TLS mode from failing the
  // rules further down.
  if (n.protocol != "sftp") n.key.clear();
  if (n.protocol != "ftps") n.tls.clear();

  auto done = [&](problem p) { return std::pair<profile, std::optional<problem>>{n, std::move(p)}; };
  const std::string& proto = n.protocol;
  if (proto != "sftp" && proto != "ftp" && proto != "ftps")
    return done(problems::invalidProtocol(situations::invalidProtocol::protocol,
                                          "Choose a connection protocol", "Select SFTP, FTP or FTPS."));
  if (n.useSSHConfig && proto != "sftp")
    return done(problems::sshConfig("Connection details", situations::sshConfig::sftpOnly,
                                    "Your SSH config is only used for SFTP",
                                    "Turn off \u201cUse my ~/.ssh/config\u201d, or choose SFTP."));
  if (isDemoProfile(n) && proto == "sftp") return done(problems::demoFtpOnly());
  if (!n.tls.empty() && n.tls != "explicit" && n.tls != "implicit")
    return done(problems::invalidProtocol(situations::invalidProtocol::tls,
                                          "Choose how FTPS starts encryption",
                                          "Select Automatic, Explicit (AUTH TLS) or Implicit TLS."));

  // The port is a 64-bit number, so 65536 arrives here as it is and is refused instead of wrapping
  // to 0.
  bool badConnection = n.port < 1 || n.port > 65535;
  // The character set has no colon, so an IPv6 address passes only through isIPAddress.
  badConnection = badConnection || (!onlyChars(n.host, "_.-") && !isIPAddress(n.host));
  badConnection = badConnection || (!n.host.empty() && n.host.front() == '-');
  if (proto == "sftp") {
    badConnection = badConnection || !onlyChars(n.user, "_.@-") || (!n.user.empty() && n.user.front() == '-');
  }
  badConnection = badConnection || n.user.empty() || n.user.size() > 200 || breaksLine(n.user);
  if (badConnection)
    return done(problems::invalidConnection(
        "Connection details", situations::invalidConnection::details, "Check the server details",
        "Enter a server address such as sftp.example.com, your username and a valid port."));

  if (!n.key.empty()) {
    if (n.key.front() != '/')
      return done(problems::keyPath(situations::keyPath::absolute, "Enter the full path to your SSH key",
                                    "Use an absolute path to the private key on this computer."));
    if (!validUTF8(n.key) || hasControlCharacter(n.key) || n.key.find("${") != std::string::npos)
      return done(
          problems::keyPath(situations::keyPath::unusable, "This SSH key path cannot be used",
                            "Choose a key file whose path has no control characters and no ${ sequence."));
    struct stat st {};
    // stat follows links, so a link to a regular file passes and a folder does not. A failed stat
    // ends the test before st_mode is read.
    if (keyMustExist && (::stat(n.key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
      return done(problems::keyPath(situations::keyPath::notFound, "The SSH key was not found",
                                    "Check that the private key file exists and you can access it."));
  }
  return {n, std::nullopt};
}

std::string profile::signature() const {
  std::string s = protocolName();
  // The NUL between the parts keeps them apart: joined plainly, host "h1" with port 22 and host
  // "h" with port 122 would both read "h122".
  s.push_back('\0');
  s += normalHost(host);
  s.push_back('\0');
  s += std::to_string(port);
  s.push_back('\0');
  s += trimmed(user);
  if (useSSHConfig) {
    s.push_back('\0');
    s += "ssh-config";
  }
  return s;
}

bool profile::sameSession(const profile& other) const {
  // The TLS mode is compared as stored. Since checked clears it for everything but FTPS, a
  // leftover value on an SFTP account counts as a difference only before that.
  return signature() == other.signature() && tls == other.tls;
}

std::string profile::endpoint() const {
  if (port == 22) return host;
  // OpenSSH uses this form in known_hosts. A host still in brackets would get a second pair, so
  // the profile should have been normalised by checked.
  return "[" + host + "]:" + std::to_string(port);
}

}  // namespace tarvolin
