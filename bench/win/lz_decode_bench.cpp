// lz_decode_bench STREAMS: the decoder of the Windows build, as the updater links it,
// over the streams that lz_bench wrote (STREAMS/CLASS/list.txt: "file decoded-size").
// Prints one line per class: the class, its decoded bytes and the median MB/s of output
// over 7 rounds, each round decoding every stream of the class for at least 0.2 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "package/lz_decode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lz_decode_bench STREAMS\n");
    return 2;
  }
  for (const char* klass : {"image", "audio", "text", "code", "compressed"}) {
    const std::string folder = std::string(argv[1]) + "/" + klass + "/";
    std::ifstream list(folder + "list.txt");
    struct Stream {
      std::vector<uint8_t> bytes;
      uint32_t decodedSize;
    };
    std::vector<Stream> streams;
    std::string name;
    uint32_t size;
    uint64_t total = 0;
    size_t largest = 0;
    while (list >> name >> size) {
      std::ifstream in(folder + name, std::ios::binary);
      streams.push_back({std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), size});
      total += size;
      largest = std::max<size_t>(largest, size);
    }
    if (streams.empty()) {
      std::fprintf(stderr, "lz_decode_bench: no streams in %s\n", folder.c_str());
      return 1;
    }
    std::vector<uint8_t> out(largest);
    std::vector<double> rates;
    for (int round = 0; round < 7; ++round) {
      const auto start = std::chrono::steady_clock::now();
      double seconds = 0;
      uint64_t bytes = 0;
      do {
        for (const Stream& s : streams) {
          if (!LzDecode(out.data(), s.decodedSize, s.bytes.data(), uint32_t(s.bytes.size()))) {
            std::fprintf(stderr, "lz_decode_bench: a %s stream does not decode\n", klass);
            return 1;
          }
        }
        bytes += total;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      } while (seconds < 0.2);
      rates.push_back(double(bytes) / seconds / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%s %llu %.1f\n", klass, static_cast<unsigned long long>(total), rates[rates.size() / 2]);
  }
  return 0;
}
