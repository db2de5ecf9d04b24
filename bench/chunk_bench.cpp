// chunk_bench: the package writer's chunked parse on one large entry, against the
// single-threaded parse of the whole entry. Timed by wall clock; run each mode in a
// process of its own under /usr/bin/time -v for its peak resident memory.
//
//   chunk_bench make OUT CORPUS MIB   concatenates the corpus's pictures, sounds, texts
//                                     and programs (each class in name order, over and
//                                     over) into OUT until it holds MIB MiB
//   chunk_bench whole FILE [PARSE]    LzEncode of FILE, held in memory, on one thread
//   chunk_bench chunked FILE THREADS [PARSE [CHUNK]]
//                                     WritePackageTo of FILE as one Compressed entry,
//                                     read through a source, to a sink that keeps only
//                                     the size and the directory (uncompressed); CHUNK
//                                     bytes a chunk instead of kLzChunkSize, to compare
// PARSE: optimal (the default), lazy or greedy. Prints MB/s of input and the stream size.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/lz/lz_encode.h"
#include "packer/lz/package_writer.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "chunk_bench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

LzParse ParseOf(const char* name) {
  const std::string n = name == nullptr ? "optimal" : name;
  if (n == "optimal") return LzParse::Optimal;
  if (n == "lazy") return LzParse::Lazy;
  if (n == "greedy") return LzParse::Greedy;
  Fail("unknown parse " + n);
}

int Make(const fs::path& out, const fs::path& corpus, uint64_t mib) {
  std::vector<fs::path> files;
  for (const char* kind : {"image", "audio", "text", "code"}) {
    std::vector<fs::path> some;
    for (const auto& e : fs::directory_iterator(corpus / kind)) {
      if (e.is_regular_file()) some.push_back(e.path());
    }
    std::sort(some.begin(), some.end());
    files.insert(files.end(), some.begin(), some.end());
  }
  if (files.empty()) Fail("no corpus in " + corpus.string());
  std::ofstream to(out, std::ios::binary);
  uint64_t written = 0;
  while (written < (mib << 20)) {
    for (const fs::path& f : files) {
      const std::vector<uint8_t> bytes = ReadAll(f);
      to.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      written += bytes.size();
    }
  }
  if (!to) Fail("cannot write " + out.string());
  std::printf("%s: %llu bytes from %zu files\n", out.c_str(), (unsigned long long)written, files.size());
  return 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Keeps the size and the last 32 bytes: the directory of one entry, uncompressed.
class TallySink : public PackageSink {
 public:
  bool Write(const uint8_t* bytes, size_t count, std::string*) override {
    size += count;
    for (size_t k = count > 32 ? count - 32 : 0; k < count; ++k) {
      std::memmove(tail, tail + 1, 31);
      tail[31] = bytes[k];
    }
    return true;
  }
  bool TruncateTo(uint64_t to, std::string*) override {
    size = to;
    return true;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t, std::string*) override { return true; }
  uint64_t size = 0;
  uint8_t tail[32] = {};
};

int Chunked(const char* path, unsigned threads, LzParse parse, size_t chunkSize) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) Fail(std::string("cannot open ") + path);
  const uint64_t size = uint64_t(lseek(fd, 0, SEEK_END));
  PackerEntry entry{"BIG.DAT", {}, 0, PackerEntry::Storage::Compressed};
  entry.sourceSize = size;
  entry.source = [fd](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
    while (count != 0) {
      const ssize_t n = pread(fd, to, count, off_t(offset));
      if (n <= 0) {
        *problem = "read error";
        return false;
      }
      to += n;
      offset += uint64_t(n);
      count -= size_t(n);
    }
    return true;
  };
  PackOptions options;
  options.threads = threads;
  options.parse = parse;
  options.compressDirectory = false;
  options.chunkSize = chunkSize;
  TallySink sink;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  if (!WritePackageTo({entry}, options, sink, &error)) Fail(error);
  const double seconds = Seconds(start);
  const uint32_t stream = uint32_t(sink.tail[28]) | uint32_t(sink.tail[29]) << 8 |
                          uint32_t(sink.tail[30]) << 16 | uint32_t(sink.tail[31]) << 24;
  std::printf("chunked threads=%u chunk=%zu thread_memory=%.1fMiB input=%llu stream=%u seconds=%.2f "
              "MB/s=%.2f\n",
              threads, options.chunkSize, double(PackThreadMemory(options.chunkSize, parse)) / (1 << 20),
              (unsigned long long)size, stream, seconds, double(size) / 1e6 / seconds);
  close(fd);
  return 0;
}

int Whole(const char* path, LzParse parse) {
  const std::vector<uint8_t> data = ReadAll(path);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> stream = LzEncode(data.data(), data.size(), parse);
  const double seconds = Seconds(start);
  std::printf("whole input=%zu stream=%zu seconds=%.2f MB/s=%.2f\n", data.size(), stream.size(),
              seconds, double(data.size()) / 1e6 / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return Make(argv[2], argv[3], std::stoull(argv[4]));
  if (mode == "whole" && argc >= 3) return Whole(argv[2], ParseOf(argc > 3 ? argv[3] : nullptr));
  if (mode == "chunked" && argc >= 4) {
    return Chunked(argv[2], unsigned(std::stoul(argv[3])), ParseOf(argc > 4 ? argv[4] : nullptr),
                   argc > 5 ? size_t(std::stoull(argv[5])) : kLzChunkSize);
  }
  std::fprintf(stderr,
               "usage: chunk_bench make OUT CORPUS MIB | whole FILE [PARSE] | chunked FILE THREADS [PARSE [CHUNK]]\n");
  return 2;
}
