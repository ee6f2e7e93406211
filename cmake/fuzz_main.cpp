// Runs a fuzz target over every file of the corpus folders named on the command
// line, so that the corpus is an ordinary test; with libFuzzer the target's own
// LLVMFuzzerTestOneInput is used directly instead of this file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& f : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++ran;
    }
  }
  std::printf("%zu corpus inputs ran\n", ran);
  return ran > 0 ? 0 : 1;
}
