// decoder_ab STREAMS: two builds of the LZ decoder linked into one program, A under the
// usual names and B under names prefixed B_ (bench/decoder_ab.sh makes them), timed
// against each other on the streams that lz_bench wrote (STREAMS/CLASS/list.txt). Per
// class, every stream is first decoded by both and the outputs compared; then 21 rounds,
// each decoding the class with A and with B in turn, the order alternating, and the
// median of the rounds' speed ratios B ÷ A. Two decoders side by side in one process see
// the same machine, so a change of a few per cent shows where separate runs would drown it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qpk_format/lz_decode.h"

LzDecodeReport B_LzDecodeStream(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t sourceLength);

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decoder_ab STREAMS\n");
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
    std::string name, deflateName;
    uint32_t size;
    size_t largest = 0;
    while (list >> name >> size >> deflateName) {
      streams.push_back({ReadAll(folder + name), size});
      largest = std::max<size_t>(largest, size);
    }
    if (streams.empty()) {
      std::fprintf(stderr, "decoder_ab: no streams in %s\n", folder.c_str());
      return 1;
    }
    std::vector<uint8_t> a(largest), b(largest);
    for (const Stream& s : streams) {
      const LzDecodeReport ra = LzDecodeStream(a.data(), s.decodedSize, s.bytes.data(), uint32_t(s.bytes.size()));
      const LzDecodeReport rb = B_LzDecodeStream(b.data(), s.decodedSize, s.bytes.data(), uint32_t(s.bytes.size()));
      if (ra.status != LzStatus::Ok || rb.status != LzStatus::Ok ||
          !std::equal(a.begin(), a.begin() + s.decodedSize, b.begin())) {
        std::fprintf(stderr, "decoder_ab: a %s stream decodes differently\n", klass);
        return 1;
      }
    }
    auto decodeAll = [&](bool useB) {
      for (int repeat = 0; repeat < 2; ++repeat) {
        for (const Stream& s : streams) {
          (useB ? B_LzDecodeStream : LzDecodeStream)(a.data(), s.decodedSize, s.bytes.data(),
                                                     uint32_t(s.bytes.size()));
        }
      }
    };
    std::vector<double> ratios;
    for (int round = 0; round < 21; ++round) {
      double seconds[2];
      for (int i = 0; i < 2; ++i) {
        const bool useB = (i + round) % 2 != 0;
        const double start = Now();
        decodeAll(useB);
        seconds[useB] = Now() - start;
      }
      ratios.push_back(seconds[0] / seconds[1]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-10s B/A %.3f (rounds from %.3f to %.3f)\n", klass, ratios[ratios.size() / 2], ratios.front(),
                ratios.back());
  }
  return 0;
}
