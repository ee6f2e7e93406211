#include "tests/engine_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvolin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

engineProcess::engineProcess(engineOptions options) {
  data_ = options.data.empty() ? work_.path() + "/data" : options.data;
  std::vector<std::string> args = {TARVOLIN_BINARY_DIR "/tarvolin"};
  if (options.args) {
    args.insert(args.end(), options.args->begin(), options.args->end());
  } else {
    if (options.noOpen) args.push_back("--no-open");
    args.push_back("--data");
    args.push_back(data_);
  }

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env.erase("TARVOLIN_ASKPASS");
  // A fatal message would wait for someone to close its dialog.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  for (const auto& entry : options.env) {
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> envList;
  for (auto& [k, v] : env) envList.push_back(k + "=" + v);

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envList) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string out = work_.path() + "/stdout", err = work_.path() + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.closeStderr)
    posix_spawn_file_actions_addclose(&actions, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the engine");

  if (!options.expectAddress) return;
  // A safety limit for a broken build, not a measurement.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::string text = readFile(out);
    auto nl = text.find('\n');
    if (nl != std::string::npos) {
      std::string line = text.substr(0, nl);
      const std::string prefix = "http://127.0.0.1:";
      auto hash = line.find("/#");
      if (line.rfind(prefix, 0) == 0 && hash != std::string::npos) {
        port_ = static_cast<unsigned short>(std::stoi(line.substr(prefix.size(), hash - prefix.size())));
        token_ = line.substr(hash + 2);
      }
      return;
    }
    if (waitExit(std::chrono::milliseconds(0))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

engineProcess::~engineProcess() { stop(); }

std::string engineProcess::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string engineProcess::origin() const { return "http://" + host(); }
std::string engineProcess::stdoutText() const { return readFile(work_.path() + "/stdout"); }
std::string engineProcess::stderrText() const { return readFile(work_.path() + "/stderr"); }

std::optional<int> engineProcess::waitExit(std::chrono::milliseconds budget) {
  if (status_) return status_;
  if (pid_ < 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void engineProcess::stop() {
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (waitExit(std::chrono::seconds(5))) return;
  ::kill(pid_, SIGKILL);
  waitExit(std::chrono::seconds(5));
}

httpReply httpCall(unsigned short port, const std::string& method, const std::string& target,
                   const headerList& headers, const std::string& body, bool addHost) {
  httpReply reply;
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    // Blocking reads ignore the stream's expiry; bound them on the socket.
    struct timeval limit {
      60, 0
    };
    ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    bool hostGiven = false;
    for (const auto& [name, value] : headers) {
      req.insert(name, value);
      if (beast::iequals(name, "Host")) hostGiven = true;
    }
    if (!hostGiven && addHost) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::connection, "close");
    if (!body.empty() || method == "POST") {
      req.body() = body;
      req.prepare_payload();
    }
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    if (method == "HEAD") parser.skip(true);
    http::read(stream, buffer, parser);
    auto& res = parser.get();
    reply.status = res.result_int();
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(f.value());
    }
    reply.body = std::move(res.body());
  } catch (const std::exception& e) {
    reply.status = 0;
    reply.failure = e.what();
  }
  return reply;
}

httpReply apiCall(const engineProcess& engine, const std::string& body) {
  return httpCall(engine.port(), "POST", "/api",
                  {{"Origin", engine.origin()}, {"X-Tarvolin-Token", engine.token()}}, body);
}

std::string codeOf(const boost::json::value& answer, std::string_view key) {
  if (!answer.is_object()) return "NO ANSWER";
  const boost::json::value* problem = answer.as_object().if_contains(key);
  if (problem == nullptr) return "";
  const boost::json::value* code = problem->is_object() ? problem->as_object().if_contains("code") : nullptr;
  if (code == nullptr || !code->is_string()) return "NO CODE";
  return std::string(code->as_string());
}

boost::json::value apiJson(const engineProcess& engine, const boost::json::value& requestBody) {
  auto reply = apiCall(engine, boost::json::serialize(requestBody));
  boost::system::error_code ec;
  auto v = boost::json::parse(reply.body, ec);
  if (ec || reply.status != 200) return nullptr;
  return v;
}

bool errorFlag(const boost::json::value& answer, const char* name) {
  return !codeOf(answer).empty() && answer.at("error").as_object().contains(name) &&
         answer.at("error").at(name).as_bool();
}

engineFolders::engineFolders() {
  std::filesystem::create_directories(data);
  options.data = data;
  options.env = {"XDG_DATA_HOME=" + share};
}

}  // namespace tarvolin::testing
