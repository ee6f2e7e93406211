// Feeds any bytes to the text codec and the line diff. The codec must give
// back the very bytes it read when the document is saved with the ending it
// names (unless the file mixed its endings); the diff of the input's two
// halves must turn the first into the second.
#include <cstdint>
#include <string_view>

#include "documents/text_codec.h"
#include "documents/text_diff.h"
#include "documents/text_diff_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvolin;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto doc = decodeText(bytes)) {
    // A file that mixed its endings is saved with one kind, which may make
    // it longer than the limit; any other comes back as it was.
    auto again = encodeText(doc->text, doc->bom, doc->lineEnding);
    if (!doc->mixed && (!again || *again != bytes)) __builtin_trap();
    if (again) {
      auto reread = decodeText(*again);
      if (!reread || reread->text != doc->text || reread->mixed) __builtin_trap();
    }
  }

  const std::string_view local = bytes.substr(0, size / 2), remote = bytes.substr(size / 2);
  // A small work limit keeps every input quick and reaches the verdict too.
  diffLimits lim;
  lim.work = 200000;
  auto d = compareText(context(), local, remote, lim);
  if (d && !d->tooDifferent && !d->identical && !d->onlyLineEndings) {
    bool ok = false;
    if (testing::applyHunks(local, *d, ok) != remote || !ok) __builtin_trap();
    if (d->localLines - d->removed != d->remoteLines - d->added) __builtin_trap();
  }
  return 0;
}
