/*
 * Holds both ends of the channel that carries a secret to ssh. In the engine, startAskpassFor
 * opens a socket and answers on a thread, and sshEnv puts its path and token into the child's
 * environment. ssh then starts the engine's executable again; askpassMode notices the variable and
 * askpassMain sends the token, reads the secret and prints it. The two processes share only the
 * environment and the socket.
 */
#include "sftp/askpass.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/problem.h"
#include "core/text.h"

extern char** environ;

namespace tarvolin {

std::optional<int> askpassMode(int argc, char** argv) {
  const char* v = std::getenv("TARVOLIN_ASKPASS");
  // An empty variable counts as unset, so the engine starts normally.
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::vector<std::string> args(argv, argv + argc);
  return sftp::askpassMain(args, stdout);
}

namespace sftp {
namespace {

bool upperEquals(std::string_view name, std::string_view upper) {
  // With equal lengths checked here, the loop can index both views by `i`.
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

bool askpassVariable(std::string_view name) {
  for (std::string_view v : {"SSH_ASKPASS", "TARVOLIN_ASKPASS", "SSH_ASKPASS_REQUIRE",
                             "TARVOLIN_ASKPASS_KIND", "TARVOLIN_ASKPASS_TOKEN"}) {
    if (upperEquals(name, v)) return true;
  }
  return false;
}

bool isPasswordPrompt(std::string_view prompt) {
  return prompt.find("password") != std::string_view::npos ||
         prompt.find("Password") != std::string_view::npos;
}

bool isPassphrasePrompt(std::string_view prompt) {
  std::string lower(prompt);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("passphrase") != std::string::npos;
}

result<std::unique_ptr<askpassServer>> startAskpassFor(std::string secret, std::string kind, int uses,
                                                       const limits& lim) {
  // The helper ends its answer with a line feed, so a break inside the secret would cut it short.
  if (secret.empty() || secret.size() > lim.maxSecret || breaksLine(secret))
    return fail(makeError(errorKind::other, "unusable password"));

  std::string base = std::filesystem::temp_directory_path().string() + "/tarvolin-ap-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place and makes the folder with access for its
  // owner only.
  if (::mkdtemp(base.data()) == nullptr) return fail(systemError(errno, "make askpass folder"));
  std::unique_ptr<askpassServer> s(new askpassServer());
  s->folder_ = base;  // from here on the destructor removes it
  s->kind_ = std::move(kind);
  s->secret_ = std::move(secret);
  s->lim_ = lim;

  auto first = randomToken();
  auto second = randomToken();
  if (!first) return fail(first.error());
  if (!second) return fail(second.error());
  // The socket name comes from a different token than the one that must be presented, so seeing
  // the path tells nothing about the password of the channel. Sixteen characters keep it short, as
  // Unix socket paths have a small fixed limit.
  s->socket_ = base + "/ap-" + first->substr(0, 16);
  s->token_ = *second;

  auto l = listenUnix(s->socket_);
  if (!l) return fail(l.error());
  s->listener_ = std::move(*l);
  // The thread starts last because it reads the fields set above. The raw pointer stays good when
  // the unique_ptr moves, and close joins the thread before the object goes.
  s->server_ = std::jthread([raw = s.get(), uses] { raw->serve(uses); });
  return s;
}

void askpassServer::serve(int uses) {
  // The channel's whole life is bounded; accept gives up at its end.
  context life = context().child(lim_.askpassTimeout);
  // Every accepted connection spends a use, even one that sends a wrong token.
  for (int used = 0; used < uses; ++used) {
    auto conn = listener_->accept(life);
    if (!conn) break;
    answer(**conn);
    (*conn)->close();
  }
  // Nobody else may connect once serving ended.
  listener_->shutdown();
}

void askpassServer::answer(stream& conn) {
  // A limit for each connection, since answers run one after another and a silent peer would hold
  // up the next.
  context c = context().child(lim_.askpassAnswerTime);
  std::string line;
  char buf[512];
  while (line.find('\n') == std::string::npos && line.size() < lim_.maxTokenLine) {
    std::size_t room = lim_.maxTokenLine - line.size();
    auto n = conn.readSome(c, std::span<char>(buf, std::min(room, sizeof buf)));
    if (!n) return;
    line.append(buf, *n);
  }
  auto nl = line.find('\n');
  // The line feed must be the last byte received: a token followed by more is dropped, as is a
  // full-length line without one.
  if (nl == std::string::npos || nl + 1 != line.size()) return;
  line.pop_back();
  // CRYPTO_memcmp reads the same count from both sides, so the lengths are compared first. Its
  // time does not depend on where the bytes differ. A mismatch gets no reply, just the closed
  // connection.
  if (line.size() != token_.size() || CRYPTO_memcmp(line.data(), token_.data(), token_.size()) != 0) return;
  (void)conn.writeAll(c, secret_);
}

void askpassServer::close() {
  if (closed_) return;
  closed_ = true;
  // Shutting down comes before the join so the thread is not left waiting in accept. The listener,
  // folder and secret are released only after the join, when the thread no longer uses them.
  if (listener_) listener_->shutdown();
  if (server_.joinable()) server_.join();
  if (listener_) listener_->close();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  // Clear the secret from memory as soon as nobody can ask for it any more.
  OPENSSL_cleanse(secret_.data(), secret_.size());
  secret_.clear();
}

std::string ownExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> sshEnv(const askpassServer* s, const std::string& program) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Without "=", `eq` is npos and the whole entry is taken as the name. Inherited askpass
    // variables are dropped so they cannot clash with those added below.
    if (askpassVariable(entry.substr(0, eq))) continue;
    env.emplace_back(entry);
  }
  if (s == nullptr) return env;
  std::string exe = program.empty() ? ownExecutable() : program;
  // With no program to name, none of the askpass variables are set, rather than a part of them.
  if (exe.empty()) return env;
  env.push_back("SSH_ASKPASS=" + exe);
  // "force" makes OpenSSH use the helper even when a terminal is available.
  env.push_back("SSH_ASKPASS_REQUIRE=force");
  env.push_back("TARVOLIN_ASKPASS=" + s->socket());
  env.push_back("TARVOLIN_ASKPASS_TOKEN=" + s->token());
  if (!s->kind().empty()) env.push_back("TARVOLIN_ASKPASS_KIND=" + s->kind());
  return env;
}

int askpassMain(const std::vector<std::string>& args, std::FILE* out, const limits& lim) {
  // A channel closed under us must give a plain failure, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string socketPath = envOr("TARVOLIN_ASKPASS");
  std::string token = envOr("TARVOLIN_ASKPASS_TOKEN");
  if (args.size() < 2 || socketPath.empty() || token.empty()) return 1;
  const std::string& prompt = args[1];
  const char* kind = std::getenv("TARVOLIN_ASKPASS_KIND");
  if (kind != nullptr) {
    // A channel answers only the question it was opened for: a kind set to anything but
    // "passphrase" fails, and without a kind the prompt must ask for a password. A yes-or-no
    // question about a host key therefore gets no secret.
    if (std::string_view(kind) != "passphrase" || !isPassphrasePrompt(prompt)) return 1;
  } else if (!isPasswordPrompt(prompt)) {
    return 1;
  }

  auto conn = dialUnix(context().child(lim.askpassConnectTime), socketPath);
  if (!conn) return 1;
  context exchange = context().child(lim.askpassExchangeTime);
  if (!(*conn)->writeAll(exchange, token + "\n")) return 1;
  // The end of the secret is marked by the server closing the connection. After a wrong token
  // nothing arrives, which the empty check turns into status 1.
  auto secret = readAll(**conn, exchange, lim.maxSecret);
  (*conn)->close();
  if (!secret || secret->empty()) return 1;
  secret->push_back('\n');
  // Flushing here brings a failed write into the exit status, and the result is taken before the
  // buffer is wiped.
  bool ok = std::fwrite(secret->data(), 1, secret->size(), out) == secret->size() && std::fflush(out) == 0;
  OPENSSL_cleanse(secret->data(), secret->size());
  return ok ? 0 : 1;
}

}  // namespace sftp
}  // namespace tarvolin
