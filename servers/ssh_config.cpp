/*
 * Checks the user's SSH config file, builds `ssh` options around it, and asks `ssh -G` where a
 * profile's host leads. useUserSSHConfig installs two callbacks in the session setup; both look
 * the file up again on each call, then either build arguments or produce a profile to scan.
 * Resolution goes through one bounded child run whose output parseSSHTarget reads. Failures come
 * back as problems with advice for the user. The only state kept between calls is the remembered
 * answer on KnownHostsCommand.
 */
#include "servers/ssh_config.h"

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "net/process.h"
#include "platform/folders.h"
#include "sftp/askpass.h"
#include "sftp/problems.h"

namespace tarvolin {
namespace {

const char* const turnOff = "\u201cUse my ~/.ssh/config\u201d";

problem configProblem(std::string_view situation, std::string title, std::string next,
                      problemParameters parameters = {}) {
  return problems::sshConfig("Connect", situation, std::move(title), std::move(next), std::move(parameters));
}

// A run that ended, whatever its exit code: a failing `ssh` still yields a probeRun, so callers
// must check `status` before they use `output`.
struct probeRun {
  exitStatus status;
  std::string output;
};

// Runs `ssh` with `args` and no askpass channel, keeping its standard output.
// The run gets `probeTime`; once it has ended, a descendant still holding the
// output pipe (a Match exec line) is waited for `pipeWait` at most.
result<probeRun> runProbe(const context& parent, const std::string& program, std::vector<std::string> args,
                          const sshConfigLimits& lim) {
  processOptions o;
  o.program = program;
  o.args = std::move(args);
  o.env = sftp::sshEnv(nullptr);
  o.in = stdioMode::null;
  o.out = stdioMode::pipe;
  // The error text is dropped, which is why the message for an unreadable config sends the user to
  // a terminal to see it.
  o.err = stdioMode::null;
  auto spawned = process::spawn(o);
  if (!spawned) return fail(spawned.error());
  std::unique_ptr<process> child = std::move(*spawned);

  context run = parent.child(lim.probeTime);
  // A child of `run`, so that reading can be cancelled on its own after the process has ended.
  context reading = run.child();
  std::unique_ptr<fdStream> out = std::move(child->out);
  std::promise<result<std::string>> read;
  auto output = read.get_future();
  // Reads while the process runs: if nobody emptied the pipe, `ssh` could block on a full one and
  // never exit.
  std::jthread reader([&] { read.set_value(readAll(*out, reading, lim.outputBytes)); });
  auto ended = child->wait(run);
  // A failed wait cancels the reader at once. After a normal exit the reader gets `pipeWait` to
  // reach end of file: with the default limits, if `ssh` ends after 200 ms and a descendant keeps
  // the pipe open, reading is cancelled at about 1200 ms.
  if (!ended || output.wait_for(lim.pipeWait) != std::future_status::ready) reading.cancel();
  // The thread uses `out`, `read` and `reading` by reference, so it has to finish before this
  // function returns.
  reader.join();
  // The wait error goes first, since a cancelled read would only be its consequence.
  if (!ended) return fail(ended.error());
  auto text = output.get();
  if (!text) return fail(text.error());
  return probeRun{*ended, std::move(*text)};
}

// A program that exists but may not be executed counts as missing too.
bool missingProgram(const error& e) {
  return e.wrapsCondition(std::errc::no_such_file_or_directory) ||
         e.wrapsCondition(std::errc::permission_denied);
}

}  // namespace

std::expected<std::string, problem> sshConfigFileIn(const std::string& home) {
  if (home.empty() || home.front() != '/')
    return std::unexpected(
        configProblem(situations::sshConfig::noHome, "Your home folder was not found",
                      std::string("Turn off ") + turnOff + " for this server, or check your user account."));
  std::string path = home;
  // Both "/home/ann" and "/home/ann/" give "/home/ann/.ssh/config".
  if (path.back() != '/') path.push_back('/');
  path += ".ssh/config";
  struct stat st {};
  // lstat describes a link itself, where stat would report its target and let a link pass the
  // regular file check below.
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(
        configProblem(situations::sshConfig::missing, "No SSH config was found",
                      std::string("Create ~/.ssh/config, or turn off ") + turnOff + " for this server."));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(configProblem(
        situations::sshConfig::notRegular, "Your SSH config is not a regular file",
        std::string(
            "Tarvolin only reads ~/.ssh/config when it is a regular file, not a symbolic link. Replace the "
            "link with the file itself, or turn off ") +
            turnOff + "."));
  return path;
}

std::expected<std::string, problem> sshConfigFile() {
  auto home = platform::homeFolder();
  // An unknown home becomes an empty string, which sshConfigFileIn refuses as noHome.
  return sshConfigFileIn(home ? *home : std::string());
}

std::vector<std::string> sshConfigArgs(const std::string& config, const profile& p,
                                       bool knowsKnownHostsCommand) {
  // OpenSSH keeps the first value it obtains for these options and reads the command line before
  // the file, so the file cannot override them. HostKeyAlias ties host keys to the profile's
  // endpoint instead of the HostName the file gives.
  std::vector<std::string> a = {"-F", config,
                                "-o", "PermitLocalCommand=no",
                                "-o", "ProxyUseFdpass=no",
                                "-o", "HostKeyAlias=" + p.endpoint(),
                                "-o", "CheckHostIP=no",
                                "-o", "VerifyHostKeyDNS=no"};
  // An `ssh` that does not know an option given with -o exits with an error, so this one is added
  // only on request.
  if (knowsKnownHostsCommand) a.insert(a.end(), {"-o", "KnownHostsCommand=none"});
  a.insert(a.end(), {"-o", "ForwardAgent=no", "-o", "ForwardX11=no", "-o", "Tunnel=no", "-o",
                     "RemoteCommand=none", "-o", "RequestTTY=no"});
  return a;
}

bool sshKnowsKnownHostsCommand(const std::string& sshProgram, const sshConfigLimits& lim) {
  static std::once_flag once;
  static bool known = false;
  std::call_once(once, [&] {
    // `-G` prints the settings without connecting, so "localhost" is only a placeholder. The fresh
    // context keeps one caller's stop from deciding the answer remembered for the whole process.
    auto run = runProbe(context(), sshProgram,
                        {"-G", "-F", "none", "-o", "KnownHostsCommand=none", "--", "localhost"}, lim);
    known = run && run->status.success();
  });
  return known;
}

std::expected<sshTarget, problem> resolveSSHConfig(const context& parent, const profile& p,
                                                   const std::string& config, const std::string& sshProgram,
                                                   const sshConfigLimits& lim) {
  // "--" ends the options, so the host cannot be read as one. The port and user given here win
  // over Port and User in the file.
  auto run = runProbe(parent, sshProgram,
                      {"-G", "-F", config, "-p", std::to_string(p.port), "-l", p.user, "--", p.host}, lim);
  if (!run && missingProgram(run.error()))
    return std::unexpected(problems::sshMissing("Connect", situations::sshMissing::required,
                                                "OpenSSH is required",
                                                "Enable the OpenSSH client on this computer and try again."));
  if (!run || !run->status.success())
    return std::unexpected(configProblem(
        situations::sshConfig::unreadable, "Tarvolin could not read your SSH config",
        "Run \u201cssh -G " + p.host + "\u201d in a terminal to see the error, or turn off " + turnOff + ".",
        {{"host", p.host}}));
  auto target = parseSSHTarget(run->output, lim.lineBytes);
  if (!target)
    return std::unexpected(configProblem(
        situations::sshConfig::badAddress, "Your SSH config names an address Tarvolin cannot use",
        "Check the HostName and Port for " + p.host + " in ~/.ssh/config.", {{"host", p.host}}));
  return *target;
}

std::expected<profile, problem> sshConfigScanTarget(const context& ctx, const profile& p,
                                                    const std::string& sshProgram,
                                                    const sshConfigLimits& lim) {
  auto config = sshConfigFile();
  if (!config) return std::unexpected(config.error());
  auto target = resolveSSHConfig(ctx, p, *config, sshProgram, lim);
  if (!target) return std::unexpected(target.error());
  if (target->proxy) return std::unexpected(problems::proxyUnsupported());
  // Only the address changes; the user and the other fields stay those of the profile.
  profile scanned = p;
  scanned.host = target->host;
  scanned.port = target->port;
  return scanned;
}

void useUserSSHConfig(sftp::sshSetup& s, const sshConfigLimits& lim) {
  const std::string program = s.sshProgram;
  // The callbacks own copies of `program` and `lim`, because they can run after this function's
  // arguments are gone.
  s.sshConfigArgs = [program, lim](const context& ctx, const profile& p,
                                   bool withPassword) -> std::expected<std::vector<std::string>, problem> {
    auto config = sshConfigFile();
    if (!config) return std::unexpected(config.error());
    // Only a password needs the alias resolved: without one OpenSSH reads the
    // file itself and the engine has nothing it could hand to a jump host.
    if (withPassword) {
      auto target = resolveSSHConfig(ctx, p, *config, program, lim);
      if (!target) return std::unexpected(target.error());
      if (target->proxy) return std::unexpected(problems::proxyPassword());
    }
    // The arguments are built from the original profile, not the resolved target, so HostKeyAlias
    // stays the same with or without a password.
    return sshConfigArgs(*config, p, sshKnowsKnownHostsCommand(program, lim));
  };
  s.sshConfigScanTarget = [program, lim](const context& ctx, const profile& p) {
    return sshConfigScanTarget(ctx, p, program, lim);
  };
}

}  // namespace tarvolin
