/*
 * Runs a small HTTP server on one background thread, started by the constructor and joined by the
 * destructor. For each connection the thread reads a request, records it, looks up the reply by
 * method and target and writes it, waiting first if that reply is held. Test threads set replies
 * and read the records under the same mutex, and one condition variable wakes both a test waiting
 * for requests and a held reply.
 */
#include "tests/ollama_stand_in.h"

#include <array>
#include <chrono>
#include <stdexcept>

#include "net/socket.h"

namespace tarvolin::testing {
namespace {

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The Content-Length of a request head; 0 when it names none.
std::size_t contentLength(const std::string& head) {
  const std::string lower = lowered(head);
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // Lowering keeps the length, so the offset found also fits the original head. The searched text
  // is 17 characters with its CRLF, and stoul skips the space after the colon.
  return std::stoul(head.substr(at + 17));
}

}  // namespace

ollamaStandIn::ollamaStandIn() {
  auto l = listenTcp("127.0.0.1", 0);
  if (!l) throw std::runtime_error("stand-in listen: " + l.error().message);
  listener_ = std::move(*l);
  port_ = listener_->localPort();
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

// The thread must be woken wherever it may be blocked before the join: the flag and the notify end
// a held reply, the stop request and the shutdown are there for the socket waits. The listener is
// closed after the join because serve uses it until then.
ollamaStandIn::~ollamaStandIn() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.request_stop();
  listener_->shutdown();
  thread_.join();
  listener_->close();
}

void ollamaStandIn::answer(const std::string& method, const std::string& target, reply r) {
  std::lock_guard lock(mu_);
  replies_[method + " " + target] = std::move(r);
}

void ollamaStandIn::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<ollamaStandIn::received> ollamaStandIn::requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::string ollamaStandIn::allBytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

bool ollamaStandIn::waitRequests(std::size_t count) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= count; });
}

void ollamaStandIn::serve(std::stop_token stop) {
  const context ctx(stop);
  while (!stop.stop_requested()) {
    auto conn = listener_->accept(ctx);
    if (!conn) return;
    // One request per connection: the head, then the body its length names.
    const context exchange = ctx.child(std::chrono::seconds(60));
    std::string got;
    std::array<char, 8192> chunk{};
    std::size_t headEnd = std::string::npos;
    bool whole = false;
    while (true) {
      if (headEnd == std::string::npos) headEnd = got.find("\r\n\r\n");
      if (headEnd != std::string::npos && got.size() >= headEnd + 4 + contentLength(got.substr(0, headEnd))) {
        whole = true;
        break;
      }
      auto n = (*conn)->readSome(exchange, std::span<char>(chunk));
      if (!n) break;
      got.append(chunk.data(), *n);
    }
    received r;
    reply answer{404, R"({"error":"not found"})", false};
    {
      std::lock_guard lock(mu_);
      bytes_ += got;
      if (whole) {
        r.head = got.substr(0, headEnd);
        r.body = got.substr(headEnd + 4);
        const auto space = r.head.find(' ');
        r.method = r.head.substr(0, space);
        // For `POST /api/chat HTTP/1.1` the spaces are at 4 and 14, so 14 - 4 - 1 takes the 9
        // characters of the target.
        r.target = r.head.substr(space + 1, r.head.find(' ', space + 1) - space - 1);
        // Recorded before any hold, so waitRequests can return while the reply is still pending.
        received_.push_back(r);
        if (auto it = replies_.find(r.method + " " + r.target); it != replies_.end()) answer = it->second;
      }
    }
    changed_.notify_all();
    if (!whole) continue;
    if (answer.hold) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return released_ || stopping_; });
      answer = reply{503, "{}", false};
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                      " Stand-in\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    (void)(*conn)->writeAll(exchange, out);
    (void)(*conn)->closeWrite();
    (*conn)->close();
  }
}

}  // namespace tarvolin::testing
