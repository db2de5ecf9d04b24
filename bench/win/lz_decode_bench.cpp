// lz_decode_bench STREAMS [PACKAGE]: the decoder of the Windows build, as the updater
// links it, over the streams that lz_bench wrote (STREAMS/CLASS/list.txt: "file
// decoded-size deflate-file"), beside libdeflate built for the same target with the same
// compiler, decoding the same files' libdeflate-12 streams. Every stream's output is
// first compared with libdeflate's. Then the two are interleaved: per class, each
// decodes every stream of the class once per sample (repeated to about 30 ms), one
// sample each per round, for 15 rounds, the order turning; the median round counts.
// Prints one line per class: the class, its decoded bytes, our MB/s of output and
// libdeflate's. With PACKAGE (lz_bench's corpus.qpk), two lines more, timed by rounds of
// their own: "package DECODED MB/s", every entry of the package decoded (or, stored,
// left in place) as the updater extracts it, MB/s of output; and "digest BYTES MB/s", the
// updater's check of the whole package against its digest, MB/s of package.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "libdeflate.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_format.h"

namespace {

// The median MB/s of `bytes` a call over 7 rounds of at least 0.2 s each; 0 when `work`
// fails.
template <typename Work>
double MedianRate(uint64_t bytes, Work work) {
  std::vector<double> rates;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    uint64_t done = 0;
    do {
      if (!work()) return 0;
      done += bytes;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.2);
    rates.push_back(double(done) / seconds / 1e6);
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median MB/s of each of two ways of doing the same `bytes` of work, interleaved: 15
// rounds, each a sample of each (repeated to about 30 ms), the order turning. False when
// either fails.
template <typename First, typename Second>
bool InterleavedRates(uint64_t bytes, First first, Second second, double rates[2]) {
  int repetitions[2];
  for (int k = 0; k < 2; ++k) {
    if (!(k == 0 ? first() : second())) return false;
    const double start = Now();
    if (!(k == 0 ? first() : second())) return false;
    repetitions[k] = std::max(1, int(0.03 / std::max(Now() - start, 1e-6)) + 1);
  }
  std::vector<double> samples[2];
  for (int round = 0; round < 15; ++round) {
    for (int i = 0; i < 2; ++i) {
      const int k = (i + round) % 2;
      const double start = Now();
      for (int r = 0; r < repetitions[k]; ++r) {
        if (!(k == 0 ? first() : second())) return false;
      }
      samples[k].push_back(double(bytes) * repetitions[k] / (Now() - start) / 1e6);
    }
  }
  for (int k = 0; k < 2; ++k) {
    std::sort(samples[k].begin(), samples[k].end());
    rates[k] = samples[k][samples[k].size() / 2];
  }
  return true;
}

// The package's extraction work in memory and its digest check; false when it is no
// sound package.
bool BenchPackage(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  const uint32_t size = uint32_t(image.size());
  PackageHeader header;
  if (CheckPackageHeader(image.data(), size, &header).fault != PackageFault::None) return false;
  std::vector<PackageEntry> directory(header.EntryCount);
  if (LoadPackageDirectory(image.data(), size, header, directory.data()).fault != PackageFault::None) return false;
  std::vector<uint64_t> offsets(header.EntryCount);
  ComputeDataOffsets(directory.data(), header.EntryCount, offsets.data());
  uint64_t decoded = 0;
  uint32_t largest = 0;
  for (const PackageEntry& e : directory) {
    decoded += e.EntrySize;
    largest = std::max(largest, e.EntrySize);
  }
  std::vector<uint8_t> out(largest);
  const double extract = MedianRate(decoded, [&] {
    for (uint32_t i = 0; i < header.EntryCount; ++i) {
      if (IsEntryCompressed(directory[i]) &&
          DecodePackageEntry(image.data(), directory[i], uint32_t(offsets[i]), out.data()).status != LzStatus::Ok) {
        return false;
      }
    }
    return true;
  });
  std::vector<uint8_t> digest(PackageDigestSize(header.EntryCount));
  MakePackageDigest(image.data(), size, header, directory.data(), digest.data());
  const double check = MedianRate(size, [&] {
    return CheckPackageDigest(image.data(), size, digest.data(), uint32_t(digest.size())) == DigestFault::None;
  });
  if (extract == 0 || check == 0) return false;
  std::printf("package %llu %.1f\n", static_cast<unsigned long long>(decoded), extract);
  std::printf("digest %llu %.1f\n", static_cast<unsigned long long>(size), check);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: lz_decode_bench STREAMS [PACKAGE]\n");
    return 2;
  }
  libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
  for (const char* klass : {"image", "audio", "text", "code", "compressed"}) {
    const std::string folder = std::string(argv[1]) + "/" + klass + "/";
    std::ifstream list(folder + "list.txt");
    struct Stream {
      std::vector<uint8_t> bytes, deflate;
      uint32_t decodedSize;
    };
    auto read = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    std::vector<Stream> streams;
    std::string name, deflateName;
    uint32_t size;
    uint64_t total = 0;
    size_t largest = 0;
    while (list >> name >> size >> deflateName) {
      streams.push_back({read(folder + name), read(folder + deflateName), size});
      total += size;
      largest = std::max<size_t>(largest, size);
    }
    if (streams.empty()) {
      std::fprintf(stderr, "lz_decode_bench: no streams in %s\n", folder.c_str());
      return 1;
    }
    std::vector<uint8_t> out(largest);
    auto ours = [&] {
      for (const Stream& s : streams) {
        if (!LzDecode(out.data(), s.decodedSize, s.bytes.data(), uint32_t(s.bytes.size()))) return false;
      }
      return true;
    };
    auto theirs = [&] {
      for (const Stream& s : streams) {
        size_t done = 0;
        if (libdeflate_deflate_decompress(inflater, s.deflate.data(), s.deflate.size(), out.data(), s.decodedSize,
                                          &done) != LIBDEFLATE_SUCCESS ||
            done != s.decodedSize) {
          return false;
        }
      }
      return true;
    };
    // Both must give the same bytes: this build's decoder is held to libdeflate here.
    std::vector<uint8_t> check(largest);
    for (const Stream& s : streams) {
      size_t done = 0;
      if (!LzDecode(out.data(), s.decodedSize, s.bytes.data(), uint32_t(s.bytes.size())) ||
          libdeflate_deflate_decompress(inflater, s.deflate.data(), s.deflate.size(), check.data(), s.decodedSize,
                                        &done) != LIBDEFLATE_SUCCESS ||
          done != s.decodedSize || !std::equal(out.begin(), out.begin() + s.decodedSize, check.begin())) {
        std::fprintf(stderr, "lz_decode_bench: a %s stream does not decode to its file\n", klass);
        return 1;
      }
    }
    double rates[2];
    if (!InterleavedRates(total, ours, theirs, rates)) {
      std::fprintf(stderr, "lz_decode_bench: a %s stream does not decode\n", klass);
      return 1;
    }
    std::printf("%s %llu %.1f %.1f\n", klass, static_cast<unsigned long long>(total), rates[0], rates[1]);
  }
  libdeflate_free_decompressor(inflater);
  if (argc == 3 && !BenchPackage(argv[2])) {
    std::fprintf(stderr, "lz_decode_bench: %s is no sound package\n", argv[2]);
    return 1;
  }
  return 0;
}
