// Feeds any bytes to the cloud assistant's readers of outside input: the event
// stream, the HTTP reply head and chunked bodies. What must hold: an event
// stream read whole and read in pieces (the first byte picks their size) ends
// alike with the same answer text; the chunked decoder gives the same body
// whole and byte by byte; a head that parses names a status of three digits.
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/cloud_reply.h"
#include "assistant/http_reply.h"

namespace {

struct fuzzAnswer : tarvolin::aiCloudAnswer {
  std::string text;
  std::string notices;
  bool append(std::string_view delta) override {
    if (text.size() + delta.size() > 16384) {
      text.append(delta.substr(0, 16384 - text.size()));
      return false;
    }
    text.append(delta);
    return true;
  }
  void notice(std::string_view word) override { notices.append(word).push_back('\n'); }
};

std::string fuzzOutcomeCode(const tarvolin::aiCloudOutcome& o) {
  return (o.issue ? o.issue->code : std::string("none")) + "/" + std::to_string(o.retryAfter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvolin;
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 17;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  fuzzAnswer whole;
  aiCloudEventReader one(whole);
  auto oneEnd = one.feed(input);
  const std::string wholeCode = fuzzOutcomeCode(oneEnd ? *oneEnd : one.finish());
  fuzzAnswer pieces;
  aiCloudEventReader many(pieces);
  std::optional<aiCloudOutcome> manyEnd;
  for (std::size_t at = 0; at < input.size() && !manyEnd; at += step)
    manyEnd = many.feed(input.substr(at, step));
  const std::string piecesCode = fuzzOutcomeCode(manyEnd ? *manyEnd : many.finish());
  if (wholeCode != piecesCode || whole.text != pieces.text || whole.notices != pieces.notices)
    __builtin_trap();

  if (auto end = httpHeadEnd(input)) {
    if (auto head = parseHttpReplyHead(input.substr(0, *end))) {
      if (head->status < 100 || head->status > 999) __builtin_trap();
    }
  }

  httpChunkedDecoder a, b;
  std::string outA, outB;
  const bool okA = a.feed(input, outA).has_value();
  bool okB = true;
  for (std::size_t at = 0; at < input.size() && okB && !b.done(); ++at)
    okB = b.feed(input.substr(at, 1), outB).has_value();
  if (okA && okB && (a.done() != b.done() || (a.done() && outA != outB))) __builtin_trap();
  return 0;
}
