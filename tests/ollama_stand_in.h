#pragma once
// A stand-in of the local model service's HTTP API on 127.0.0.1, for tests:
// it answers each request by its method and target from a table the test
// sets, records every byte it was sent, and can hold a reply back until the
// test releases it (a service that does not answer). One connection at a
// time, each closed after its reply. Destruction stops it.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvolin {
class socketListener;
}

namespace tarvolin::testing {

class ollamaStandIn {
 public:
  struct reply {
    unsigned status = 200;
    std::string body;
    // Holds the connection open without a reply until `release` (or the end).
    bool hold = false;
  };
  struct received {
    std::string method;
    std::string target;
    std::string head;  // the request line and header fields
    std::string body;
  };

  ollamaStandIn();
  ~ollamaStandIn();
  ollamaStandIn(const ollamaStandIn&) = delete;
  ollamaStandIn& operator=(const ollamaStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The reply to `method` and `target` ("POST", "/api/chat"); 404 for a
  // request the table does not hold.
  void answer(const std::string& method, const std::string& target, reply r);
  // Lets every held reply go (as a 503), now and later.
  void release();

  std::vector<received> requests() const;
  // Every byte of every request, in the order they came.
  std::string allBytes() const;
  // True once `count` requests have arrived in full (a generous guard).
  bool waitRequests(std::size_t count) const;

 private:
  void serve(std::stop_token stop);

  std::unique_ptr<socketListener> listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, reply> replies_;
  std::vector<received> received_;
  std::string bytes_;
  bool released_ = false;
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace tarvolin::testing
