#pragma once
// SFTP servers reached through the user's own ~/.ssh/config: the file is
// checked before `ssh` reads it, the engine's own security options stay in
// force on the command line, and `ssh -G` tells where an alias really leads
// when the engine must know: before a host-key scan and before a password is
// offered. Outside input never reaches a shell; every value passed is checked.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/problem.h"
#include "core/profile.h"
#include "net/context.h"
#include "servers/ssh_config_parse.h"
#include "sftp/session.h"

namespace tarvolin {

struct sshConfigLimits {
  std::chrono::milliseconds probeTime{5000};  // one run of `ssh -G`
  std::chrono::milliseconds pipeWait{1000};   // its output after it ended
  std::size_t lineBytes = 65536;              // one line of its output
  std::size_t outputBytes = 1 << 20;          // all of its output read
};

// The user's configuration file below `home` when it can be used: an absolute
// home folder, and a regular file (a link is refused, never followed). Every
// refusal is an SSH_CONFIG problem of the stage "Connect". Any thread.
std::expected<std::string, problem> sshConfigFileIn(const std::string& home);
// The same for the user's home folder ($HOME, else the password database).
std::expected<std::string, problem> sshConfigFile();

// The base arguments of a session that reads `config`, in place of "-F none".
// `knowsKnownHostsCommand` adds the option that keeps the file from naming
// a program that supplies host keys. Pure.
std::vector<std::string> sshConfigArgs(const std::string& config, const profile& p,
                                       bool knowsKnownHostsCommand);

// Whether `ssh` accepts the KnownHostsCommand option; asked of the first
// program given once per process, then remembered. Any thread.
bool sshKnowsKnownHostsCommand(const std::string& sshProgram = "ssh", const sshConfigLimits& lim = {});

// Where the checked profile's host leads under `config`, by `ssh -G` with the
// profile's port and user: SSH_MISSING when `ssh` cannot start, SSH_CONFIG when
// it fails or names a host or port the engine cannot use. A stop of `parent`
// ends the run. Request thread.
std::expected<sshTarget, problem> resolveSSHConfig(const context& parent, const profile& p,
                                                   const std::string& config,
                                                   const std::string& sshProgram = "ssh",
                                                   const sshConfigLimits& lim = {});

// The profile whose host keys a first connection scans: the resolved host and
// port; PROXY_UNSUPPORTED for an alias behind a jump host or proxy command.
std::expected<profile, problem> sshConfigScanTarget(const context& ctx, const profile& p,
                                                    const std::string& sshProgram = "ssh",
                                                    const sshConfigLimits& lim = {});

// Gives the sessions of `s` the user's SSH configuration for profiles that ask
// for it: the file is checked on every session, and a session that offers a
// password first makes sure the alias leads there directly (PROXY_PASSWORD).
void useUserSSHConfig(sftp::sshSetup& s, const sshConfigLimits& lim = {});

}  // namespace tarvolin
