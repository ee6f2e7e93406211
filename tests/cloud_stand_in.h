#pragma once
// A stand-in of the cloud assistant's HTTPS service on 127.0.0.1: a
// self-signed key whose pin the tests hand to the client, every request it
// was sent, and a scripted answer per request. Each connection is served on
// a thread of its own; destruction stops the listener, cancels every script
// still writing or waiting and joins them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/context.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/tls.h"

namespace tarvolin::testing {

struct cloudRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> headerNames;        // as sent, in order
  std::string body;
};

// Writes the answer of one request. `ctx` is stopped when the stand-in goes.
using cloudScript = std::function<void(const context& ctx, const cloudRequest& req, stream& out)>;

struct cloudStandInOptions {
  tlsVersion minVersion = tlsVersion::tls13;
  std::optional<tlsVersion> maxVersion{};
};

class cloudStandIn {
 public:
  explicit cloudStandIn(cloudScript script, cloudStandInOptions options = {});
  ~cloudStandIn();
  cloudStandIn(const cloudStandIn&) = delete;
  cloudStandIn& operator=(const cloudStandIn&) = delete;

  unsigned short port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The base64 SHA-256 of its key's SubjectPublicKeyInfo.
  const std::string& pin() const { return pin_; }
  // What TARVOLIN_TEST_CLOUD takes: "127.0.0.1:PORT,PIN".
  std::string testSwitch() const { return "127.0.0.1:" + std::to_string(port_) + "," + pin_; }

  std::vector<cloudRequest> requests() const;
  // Connections accepted, handshakes included that failed.
  int connections() const { return connections_.load(); }
  // Waits until `n` requests have arrived or `budget` passed.
  bool waitRequests(std::size_t n, std::chrono::milliseconds budget = std::chrono::seconds(30)) const;

  // A gate scripts may wait at until the test opens it (or the stand-in goes).
  void open();
  bool waitOpen(const context& ctx) const;

 private:
  void serve(std::unique_ptr<socketStream> conn);

  cloudScript script_;
  std::shared_ptr<tlsServer> server_;
  std::unique_ptr<socketListener> listener_;
  unsigned short port_ = 0;
  std::string pin_;
  context stop_;
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<cloudRequest> requests_;
  bool opened_ = false;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Pieces of answers.
std::string cloudReplyHead(int status, const std::vector<std::pair<std::string, std::string>>& headers);
// A whole reply with Content-Length.
std::string cloudReply(int status, std::string_view contentType, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& extra = {});
// One server-sent event of `json`.
std::string cloudEvent(std::string_view json);
// A chunk of chunked transfer coding.
std::string cloudChunk(std::string_view bytes);

// The pin of a certificate in PEM (base64 SHA-256 of its public key info).
std::string cloudPinOf(const std::string& certificatePem);

}  // namespace tarvolin::testing
