/*
 * Runs an HTTPS server on a loopback port that answers one request per connection. The constructor
 * makes the certificate and pin, binds the listener and starts the accept thread, which gives each
 * connection a worker thread. A worker does the handshake, parses the request, records it, wakes
 * the waiters and lets the script write the answer. mu_ guards the recorded requests, the gate
 * flag and the worker list, while stop_ is the context behind the accept loop and each connection.
 * The free functions at the end build reply text for scripts.
 */
#include "tests/cloud_stand_in.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>

namespace tarvolin::testing {
namespace {

std::string lowerText(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Reads one request: head and a Content-Length body.
bool readCloudRequest(stream& in, const context& ctx, cloudRequest& req) {
  std::string got;
  std::size_t end = std::string::npos;
  // A read may end anywhere, so the whole buffer is searched again each time. Bytes that came
  // after the blank line already belong to the body.
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    char buf[4096];
    auto n = in.readSome(ctx, std::span<char>(buf));
    if (!n) return false;
    got.append(buf, *n);
    if (got.size() > (1 << 20)) return false;
  }
  std::string head = got.substr(0, end);
  std::string rest = got.substr(end + 4);
  std::size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // For "POST /v1 HTTP/1.1" sp1 is 4 and sp2 is 8, so the path is the 3 characters from index 5.
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t next = head.find("\r\n", at);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(at, next - at);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headerNames.push_back(name);
      // A repeated header keeps its last value here, while headerNames keeps each occurrence.
      req.headers[lowerText(name)] = value;
    }
    at = next + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
  while (rest.size() < length) {
    char buf[16384];
    auto n = in.readSome(ctx, std::span<char>(buf));
    if (!n) return false;
    rest.append(buf, *n);
  }
  req.body = rest.substr(0, length);
  return true;
}

}  // namespace

// Hashes the key's DER form and not the whole certificate, so two certificates of one key share a
// pin. PEM that does not parse gives an empty string.
std::string cloudPinOf(const std::string& certificatePem) {
  BIO* bio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return {};
  unsigned char* spki = nullptr;
  int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
  unsigned char digest[32];
  SHA256(spki, static_cast<std::size_t>(length), digest);
  OPENSSL_free(spki);
  X509_free(cert);
  // 32 bytes become 44 base64 characters and a closing NUL, which `written` does not count.
  unsigned char text[64] = {};
  int written = EVP_EncodeBlock(text, digest, 32);
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written));
}

// A failed certificate, TLS server or listener returns early: port() stays 0 and no thread runs,
// which the destructor allows for.
cloudStandIn::cloudStandIn(cloudScript script, cloudStandInOptions options) : script_(std::move(script)) {
  auto cert = makeSelfSigned();
  if (!cert) return;
  pin_ = cloudPinOf(cert->certificatePem);
  tlsServerConfig config;
  config.certificatePem = cert->certificatePem;
  config.keyPem = cert->keyPem;
  config.minVersion = options.minVersion;
  config.maxVersion = options.maxVersion;
  auto server = tlsServer::make(config);
  if (!server) return;
  server_ = *server;
  auto listener = listenTcp("127.0.0.1", 0);
  if (!listener) return;
  listener_ = std::move(*listener);
  if (auto address = listener_->localAddress()) port_ = address->port;
  acceptor_ = std::thread([this] {
    for (;;) {
      auto conn = listener_->accept(stop_);
      if (!conn) return;
      ++connections_;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, c = std::move(*conn)]() mutable { serve(std::move(c)); });
    }
  });
}

cloudStandIn::~cloudStandIn() {
  // The order matters: the acceptor is joined before the workers are taken, so none can be added
  // after the swap.
  stop_.cancel();
  {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  }
  if (listener_) listener_->shutdown();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // Joined without mu_, because a worker still needs that lock to record its request or to leave
  // the gate.
  for (auto& w : workers) w.join();
}

void cloudStandIn::serve(std::unique_ptr<socketStream> conn) {
  const context ctx = stop_.child(std::chrono::seconds(60));
  auto tls = server_->accept(ctx, std::move(conn));
  if (!tls) return;
  cloudRequest req;
  if (!readCloudRequest(**tls, ctx, req)) return;
  {
    // Recorded before the script runs, so a test can see the request while its script still waits
    // at the gate.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    changed_.notify_all();
  }
  script_(ctx, req, **tls);
  (void)(*tls)->sendCloseNotify(ctx);
  (*tls)->shutdown();
  (*tls)->close();
}

std::vector<cloudRequest> cloudStandIn::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool cloudStandIn::waitRequests(std::size_t n, std::chrono::milliseconds budget) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, budget, [&] { return requests_.size() >= n; });
}

void cloudStandIn::open() {
  std::lock_guard lock(mu_);
  opened_ = true;
  changed_.notify_all();
}

bool cloudStandIn::waitOpen(const context& ctx) const {
  std::unique_lock lock(mu_);
  while (!opened_ && !ctx.stopped() && !ctx.expired()) changed_.wait_for(lock, std::chrono::milliseconds(50));
  return opened_;
}

std::string cloudReplyHead(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Stand-in\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

std::string cloudReply(int status, std::string_view contentType, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> headers = extra;
  if (!contentType.empty()) headers.emplace_back("Content-Type", std::string(contentType));
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  headers.emplace_back("Connection", "close");
  return cloudReplyHead(status, headers) + std::string(body);
}

std::string cloudEvent(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

std::string cloudChunk(std::string_view bytes) {
  char size[32];
  // The size is in hex: 26 bytes give "1a". Empty input gives "0" and a blank line, the chunk that
  // ends a body.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

}  // namespace tarvolin::testing
