#pragma once
// A session's byte channel over the engine's streams (the pipes of a child).

#include <span>

#include "net/stream.h"
#include "sftp/wire.h"

namespace tarvolin::sftp {

class streamChannel : public byteChannel {
 public:
  // `s` must outlive the channel.
  explicit streamChannel(stream& s) : s_(s) {}
  result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) override {
    return s_.readSome(ctx, std::span<char>(buf, n));
  }
  status writeAll(const context& ctx, const char* buf, std::size_t n) override {
    return s_.writeAll(ctx, std::string_view(buf, n));
  }
  std::size_t readReady(char* buf, std::size_t n) noexcept override {
    return s_.readReady(std::as_writable_bytes(std::span<char>(buf, n)));
  }

 private:
  stream& s_;
};

}  // namespace tarvolin::sftp
