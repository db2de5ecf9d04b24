// lz_bench CORPUS OUT QPK [--decode-only] [benchmark options]: the package format's
// encoder and decoder side by side with zlib, libdeflate and LZ4 on the benchmark corpus
// (bench/make_corpus.sh). --decode-only stops after the decoders.
//
// Before any benchmark runs, every corpus file is compressed by every encoder (on all
// cores, untimed) and each stream is decoded and compared with its file. Then, one core:
//   the decoders, interleaved: per class, every codec decodes every file of the class
//                        once per round (the order turning from round to round), for
//                        kDecodeRounds rounds; the median round gives its MB/s of output,
//                        so that load from other work moves every codec alike. CODEC is
//                        ours (the LZ streams), ours_as_packed (stored when compression
//                        does not make an entry smaller, as qpk packs it), bytewise (the
//                        byte-at-a-time baseline), memcpy, zlib, libdeflate, lz4. Written
//                        to OUT/decode.json with each class's token mix (bench/lz_tokens.h),
//                        the token mix of its libdeflate-12 streams (bench/deflate_tokens.h,
//                        each stream rebuilt and held to its file) and the load
//                        (/proc/loadavg) before and after.
//   Encode/CODEC         the whole corpus: greedy, lazy, optimal, zlib-9, libdeflate-12,
//                        lz4hc-9
//   Encode/CLASS/lazy    every file of a class by the lazy parse (qpk's --fast), MB/s of
//                        input and the size, % of input
//   Pack/all_cores       WritePackage of the whole corpus on every core
//   Extract/qpk          `qpk extract` of the corpus package into a RAM-backed folder
//   Extract/baseline     the same entries decoded in memory and the same bytes written
//                        with plain write calls
//   Digest/package       the updater's check of the corpus package against its digest
//                        (CRC-32C over the whole package), MB/s of package
// OUT receives sizes.json (every size), the corpus package (corpus.qpk) and the streams
// of every file (OUT/streams: ours and libdeflate's, for the Windows decoder benchmark).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bytewise_decode.h"
#include "bench/deflate_tokens.h"
#include "bench/lz_tokens.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_format.h"
#include "packer/lz/lz_encode.h"
#include "packer/lz/package_writer.h"
#include "packer/pe/pe_embed.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const char* const kClasses[] = {"image", "audio", "text", "code", "compressed"};
const char* const kEncoders[] = {"greedy", "lazy", "optimal", "zlib-9", "libdeflate-12", "lz4hc-9"};
constexpr int kEncoderCount = 6;

struct File {
  std::string path, entryName;
  Bytes data;
  Bytes streams[kEncoderCount];  // by kEncoders
};
std::map<std::string, std::vector<File>> corpus;  // by class
std::string qpkProgram, outFolder, shmFolder;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "lz_bench: %s\n", message.c_str());
  std::exit(1);
}

// Read into a buffer of the file's size: no growth, so no transient second copy.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(fs::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!in) Fail("cannot read " + path.string());
  return bytes;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) Fail("cannot write " + path.string());
}

Bytes Encode(int encoder, const Bytes& in) {
  switch (encoder) {
    case 0: return LzEncode(in.data(), in.size(), LzParse::Greedy);
    case 1: return LzEncode(in.data(), in.size(), LzParse::Lazy);
    case 2: return LzEncode(in.data(), in.size(), LzParse::Optimal);
    case 3: {
      uLongf size = compressBound(uLong(in.size()));
      Bytes out(size);
      if (compress2(out.data(), &size, in.data(), uLong(in.size()), 9) != Z_OK) Fail("zlib");
      out.resize(size);
      return out;
    }
    case 4: {
      libdeflate_compressor* c = libdeflate_alloc_compressor(12);
      Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
      out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
      libdeflate_free_compressor(c);
      return out;
    }
    default: {
      Bytes out(size_t(LZ4_compressBound(int(in.size()))));
      out.resize(size_t(LZ4_compress_HC(reinterpret_cast<const char*>(in.data()),
                                        reinterpret_cast<char*>(out.data()), int(in.size()),
                                        int(out.size()), 9)));
      return out;
    }
  }
}

// Decoders by name; each returns false when the output is not the expected size.
using Decoder = std::function<bool(const File&, uint8_t* out)>;
std::map<std::string, Decoder> Decoders() {
  std::map<std::string, Decoder> d;
  d["ours"] = [](const File& f, uint8_t* out) {
    const Bytes& s = f.streams[2];
    return LzDecode(out, uint32_t(f.data.size()), s.data(), uint32_t(s.size())) == 1;
  };
  d["ours_as_packed"] = [](const File& f, uint8_t* out) {
    const Bytes& s = f.streams[2];
    if (s.size() >= f.data.size()) {  // stored: the updater writes it from the image
      std::memcpy(out, f.data.data(), f.data.size());
      return true;
    }
    return LzDecode(out, uint32_t(f.data.size()), s.data(), uint32_t(s.size())) == 1;
  };
  d["bytewise"] = [](const File& f, uint8_t* out) {
    const Bytes& s = f.streams[2];
    return BytewiseDecode(out, uint32_t(f.data.size()), s.data(), uint32_t(s.size())).status == LzStatus::Ok;
  };
  d["memcpy"] = [](const File& f, uint8_t* out) {
    std::memcpy(out, f.data.data(), f.data.size());
    return true;
  };
  d["zlib"] = [](const File& f, uint8_t* out) {
    uLongf size = uLongf(f.data.size());
    const Bytes& s = f.streams[3];
    return uncompress(out, &size, s.data(), uLong(s.size())) == Z_OK && size == f.data.size();
  };
  d["libdeflate"] = [](const File& f, uint8_t* out) {
    thread_local libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    const Bytes& s = f.streams[4];
    return libdeflate_deflate_decompress(inflater, s.data(), s.size(), out, f.data.size(),
                                         nullptr) == LIBDEFLATE_SUCCESS;
  };
  d["lz4"] = [](const File& f, uint8_t* out) {
    const Bytes& s = f.streams[5];
    return LZ4_decompress_safe(reinterpret_cast<const char*>(s.data()), reinterpret_cast<char*>(out),
                               int(s.size()), int(f.data.size())) == int(f.data.size());
  };
  return d;
}

void LoadCorpus(const fs::path& root) {
  for (const char* klass : kClasses) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(root / klass)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) Fail(std::string("no files in class ") + klass);
    int index = 0;
    for (const fs::path& p : paths) {
      File f;
      f.path = p.string();
      // Entry names hold 14 bytes: the class's letter, a number, the extension.
      f.entryName = std::string(1, char(std::toupper(klass[0]))) + std::to_string(index++) +
                    p.extension().string().substr(0, 4);
      f.data = ReadFile(p);
      corpus[klass].push_back(std::move(f));
    }
  }
}

// Every file by every encoder, on all cores, each stream checked by decoding it.
void CompressAll() {
  std::vector<std::pair<File*, int>> jobs;
  for (auto& [klass, files] : corpus) {
    for (File& f : files) {
      for (int e = 0; e < kEncoderCount; ++e) jobs.push_back({&f, e});
    }
  }
  std::sort(jobs.begin(), jobs.end(), [](auto& a, auto& b) { return a.first->data.size() > b.first->data.size(); });
  std::atomic<size_t> next{0};
  std::atomic<bool> bad{false};
  auto work = [&] {
    std::map<std::string, Decoder> decoders = Decoders();
    const char* checkers[] = {nullptr, nullptr, "ours", "zlib", "libdeflate", "lz4"};
    for (size_t k; (k = next.fetch_add(1)) < jobs.size();) {
      File& f = *jobs[k].first;
      const int e = jobs[k].second;
      f.streams[e] = Encode(e, f.data);
      Bytes out(f.data.size() + 1);
      bool ok;
      if (e < 2) {
        ok = LzDecode(out.data(), uint32_t(f.data.size()), f.streams[e].data(),
                      uint32_t(f.streams[e].size())) == 1;
      } else {
        ok = decoders[checkers[e]](f, out.data());
      }
      if (!ok || !std::equal(f.data.begin(), f.data.end(), out.begin())) {
        std::fprintf(stderr, "lz_bench: %s does not round-trip through %s\n", f.path.c_str(), kEncoders[e]);
        bad = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (bad) Fail("a round trip failed");
}

std::vector<PackerEntry> CorpusEntries() {
  std::vector<PackerEntry> entries;
  for (const char* klass : kClasses) {
    for (const File& f : corpus[klass]) {
      entries.push_back({f.entryName, f.data, 0x01D9000000000000ull, PackerEntry::Storage::Auto});
    }
  }
  return entries;
}

// ---------------------------------------------------------------------------------------
// Benchmarks

void EncodeCorpus(benchmark::State& state, int encoder) {
  size_t in = 0, out = 0;
  for (auto _ : state) {
    in = out = 0;
    for (const char* klass : kClasses) {
      for (const File& f : corpus[klass]) {
        out += Encode(encoder, f.data).size();
        in += f.data.size();
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
  state.counters["size_percent"] = 100.0 * double(out) / double(in);
}

void EncodeClass(benchmark::State& state, const std::string& klass, int encoder) {
  size_t in = 0, out = 0;
  for (auto _ : state) {
    in = out = 0;
    for (const File& f : corpus[klass]) {
      out += Encode(encoder, f.data).size();
      in += f.data.size();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
  state.counters["size_percent"] = 100.0 * double(out) / double(in);
}

void PackAllCores(benchmark::State& state) {
  const std::vector<PackerEntry> entries = CorpusEntries();
  size_t in = 0;
  for (const PackerEntry& e : entries) in += e.data.size();
  for (auto _ : state) {
    PackOptions options;
    Bytes image;
    std::string error;
    if (!WritePackage(entries, options, &image, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
  state.counters["threads"] = double(std::thread::hardware_concurrency());
}

// Runs a program to its end; its processor time (user and system) is added to *cpuSeconds.
int RunProgram(const std::vector<std::string>& args, double* cpuSeconds) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  *cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExtractWithQpk(benchmark::State& state) {
  const std::string package = outFolder + "/corpus.qpk";
  const std::string target = shmFolder + "/qpk";
  size_t total = 0;
  for (const PackerEntry& e : CorpusEntries()) total += e.data.size();
  double cpuSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    if (RunProgram({qpkProgram, "extract", package, target}, &cpuSeconds) != 0) {
      state.SkipWithError("qpk extract failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
  // The process's own processor time: the benchmark's CPU time is this one's, not qpk's.
  state.counters["process_cpu_seconds"] = cpuSeconds / double(state.iterations());
}

// The same entries decoded in memory from the package image and the same bytes written
// with open, write and close: what extraction cannot do without.
void ExtractBaseline(benchmark::State& state) {
  const Bytes image = ReadFile(outFolder + "/corpus.qpk");
  const std::vector<PackerEntry> entries = CorpusEntries();
  const std::string target = shmFolder + "/plain";
  size_t total = 0, largest = 0;
  for (const PackerEntry& e : entries) {
    total += e.data.size();
    largest = std::max(largest, e.data.size());
  }
  Bytes decoded(largest);
  uint32_t directoryOffset, count;
  std::memcpy(&directoryOffset, image.data() + 8, 4);
  std::memcpy(&count, image.data() + 12, 4);
  std::vector<PackageEntry> directory(count);
  LzDecode(reinterpret_cast<uint8_t*>(directory.data()), count * 32, image.data() + directoryOffset,
           uint32_t(image.size() - directoryOffset));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    uint64_t offset = 16;
    for (const PackageEntry& e : directory) {
      const uint8_t* bytes = image.data() + offset;
      if (IsEntryCompressed(e)) {
        if (!LzDecode(decoded.data(), e.EntrySize, bytes, e.StoredSize)) state.SkipWithError("decode");
        bytes = decoded.data();
      }
      const std::string path = target + "/" + std::string(e.EntryName);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, bytes, e.EntrySize) != ssize_t(e.EntrySize)) state.SkipWithError("write");
      close(fd);
      offset += PackageBlockSpan(e.StoredSize);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// The check the updater makes before it opens its package: the whole image against the
// digest qpk stores beside it.
void DigestPackage(benchmark::State& state) {
  const Bytes image = ReadFile(outFolder + "/corpus.qpk");
  Bytes digest;
  std::string error;
  if (!MakePackageDigestResource(image, &digest, &error)) Fail(error);
  for (auto _ : state) {
    if (CheckPackageDigest(image.data(), uint32_t(image.size()), digest.data(), uint32_t(digest.size())) !=
        DigestFault::None) {
      state.SkipWithError("the package does not match its digest");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

// ---------------------------------------------------------------------------------------
// Sizes

void WriteSizes() {
  std::ostringstream json;
  json << "{\n  \"classes\": {\n";
  size_t largest = 0;
  for (size_t c = 0; c < std::size(kClasses); ++c) {
    const char* klass = kClasses[c];
    size_t in = 0, stored = 0, sizes[kEncoderCount] = {};
    for (const File& f : corpus[klass]) {
      in += f.data.size();
      largest = std::max(largest, f.data.size());
      for (int e = 0; e < kEncoderCount; ++e) sizes[e] += f.streams[e].size();
      stored += std::min(f.streams[2].size(), f.data.size());
    }
    json << "    \"" << klass << "\": {\"files\": " << corpus[klass].size() << ", \"bytes\": " << in
         << ", \"as_packed\": " << stored;
    for (int e = 0; e < kEncoderCount; ++e) json << ", \"" << kEncoders[e] << "\": " << sizes[e];
    json << "}" << (c + 1 < std::size(kClasses) ? "," : "") << "\n";
  }
  const Bytes image = ReadFile(outFolder + "/corpus.qpk");
  json << "  },\n  \"package_bytes\": " << image.size() << ",\n  \"largest_entry\": " << largest
       << "\n}\n";
  std::ofstream(outFolder + "/sizes.json") << json.str();
}

// The optimal streams for the Windows decoder benchmark: per class, each file's stream,
// its libdeflate-12 stream and a list of "stream-file decoded-size deflate-file" lines.
void WriteStreams() {
  for (const char* klass : kClasses) {
    const fs::path folder = fs::path(outFolder) / "streams" / klass;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream list(folder / "list.txt");
    for (const File& f : corpus[klass]) {
      WriteFile(folder / (f.entryName + ".lz"), f.streams[2]);
      WriteFile(folder / (f.entryName + ".deflate"), f.streams[4]);
      list << f.entryName << ".lz " << f.data.size() << " " << f.entryName << ".deflate\n";
    }
  }
}


// ---------------------------------------------------------------------------------------
// The decoders, interleaved

constexpr int kDecodeRounds = 15;
const char* const kDecodeCodecs[] = {"ours", "ours_as_packed", "bytewise", "memcpy", "zlib", "libdeflate", "lz4"};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DecodeInterleaved() {
  const std::map<std::string, Decoder> decoders = Decoders();
  constexpr size_t codecCount = std::size(kDecodeCodecs);
  std::ostringstream json;
  json << "{\n  \"load_before\": \"" << LoadAverage() << "\",\n  \"rounds\": " << kDecodeRounds
       << ",\n  \"classes\": {\n";
  for (size_t c = 0; c < std::size(kClasses); ++c) {
    const char* klass = kClasses[c];
    const std::vector<File>& files = corpus[klass];
    size_t largest = 0, total = 0;
    LzTokenCounts tokens;
    DeflateTokenCounts deflateTokens;
    Bytes rebuilt;
    for (const File& f : files) {
      largest = std::max(largest, f.data.size());
      total += f.data.size();
      LzTokenCounts one;
      if (!CountLzTokens(f.streams[2].data(), uint32_t(f.streams[2].size()), &one)) Fail("token count of " + f.path);
      tokens.Add(one);
      // The counts stand for the stream libdeflate decodes only if they rebuild its file.
      DeflateTokenCounts deflateOne;
      if (!CountDeflateTokens(f.streams[4].data(), f.streams[4].size(), &rebuilt, &deflateOne)) {
        Fail("deflate token count of " + f.path);
      }
      if (rebuilt != f.data) Fail("the deflate token count does not rebuild " + f.path);
      deflateTokens.Add(deflateOne);
    }
    Bytes out(largest + 64);
    auto decodeClass = [&](const Decoder& decoder) {
      for (const File& f : files) {
        if (!decoder(f, out.data())) Fail("decoding failed: " + f.path);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      }
    };
    // Repetitions per sample so that one lasts about 30 ms, from a warm-up pass each.
    int repetitions[codecCount];
    for (size_t k = 0; k < codecCount; ++k) {
      const Decoder& decoder = decoders.at(kDecodeCodecs[k]);
      decodeClass(decoder);
      const double start = Seconds();
      decodeClass(decoder);
      repetitions[k] = std::max(1, int(std::ceil(0.03 / std::max(Seconds() - start, 1e-6))));
    }
    std::vector<double> rates[codecCount];
    for (int round = 0; round < kDecodeRounds; ++round) {
      for (size_t i = 0; i < codecCount; ++i) {
        const size_t k = (i + size_t(round)) % codecCount;
        const Decoder& decoder = decoders.at(kDecodeCodecs[k]);
        const double start = Seconds();
        for (int r = 0; r < repetitions[k]; ++r) decodeClass(decoder);
        rates[k].push_back(double(total) * repetitions[k] / (Seconds() - start) / 1e6);
      }
    }
    json << "    \"" << klass << "\": {\"bytes\": " << total << ", \"mb_per_s\": {";
    std::printf("decode %-10s", klass);
    for (size_t k = 0; k < codecCount; ++k) {
      std::sort(rates[k].begin(), rates[k].end());
      const double median = rates[k][rates[k].size() / 2];
      json << (k ? ", " : "") << "\"" << kDecodeCodecs[k] << "\": " << median;
      std::printf(" %s %.0f", kDecodeCodecs[k], median);
    }
    std::printf(" MB/s\n");
    json << "}, \"tokens\": {\"literals\": " << tokens.literals << ", \"near_short\": " << tokens.nearShort
         << ", \"far_short\": " << tokens.farShort << ", \"long_by_class\": [";
    for (int i = 0; i < 6; ++i) json << (i ? ", " : "") << tokens.longByClass[i];
    json << "], \"long_bytes\": " << tokens.longBytes << ", \"bit_words\": " << tokens.bitWords
         << ", \"stream_bytes\": " << tokens.streamBytes << ", \"output_bytes\": " << tokens.outputBytes
         << "}, \"deflate_tokens\": {\"literals\": " << deflateTokens.literals << ", \"matches\": "
         << deflateTokens.matches << ", \"match_bytes\": " << deflateTokens.matchBytes << ", \"stored_bytes\": "
         << deflateTokens.storedBytes << ", \"blocks\": " << deflateTokens.Blocks() << ", \"output_bytes\": "
         << deflateTokens.outputBytes << "}}" << (c + 1 < std::size(kClasses) ? "," : "") << "\n";
  }
  json << "  },\n  \"load_after\": \"" << LoadAverage() << "\"\n}\n";
  std::ofstream(outFolder + "/decode.json") << json.str();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "--decode-only")) {
    Fail("usage: lz_bench CORPUS OUT QPK [--decode-only] [benchmark options]");
  }
  outFolder = argv[2];
  qpkProgram = argv[3];
  shmFolder = "/dev/shm/lz_bench." + std::to_string(getpid());
  fs::create_directories(outFolder);
  fs::create_directories(shmFolder);

  LoadCorpus(argv[1]);
  CompressAll();
  {
    PackOptions options;
    Bytes image;
    std::string error;
    if (!WritePackage(CorpusEntries(), options, &image, &error)) Fail(error);
    WriteFile(fs::path(outFolder) / "corpus.qpk", image);
  }
  WriteStreams();
  WriteSizes();

  DecodeInterleaved();
  if (argc == 5) {  // --decode-only
    fs::remove_all(shmFolder);
    return 0;
  }
  for (int e = 0; e < kEncoderCount; ++e) {
    benchmark::RegisterBenchmark((std::string("Encode/") + kEncoders[e]).c_str(), EncodeCorpus, e)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kSecond);
  }
  for (const char* klass : kClasses) {
    benchmark::RegisterBenchmark((std::string("Encode/") + klass + "/lazy").c_str(), EncodeClass,
                                 std::string(klass), 1)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("Pack/all_cores", PackAllCores)
      ->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("Extract/qpk", ExtractWithQpk)
      ->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Extract/baseline", ExtractBaseline)
      ->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Digest/package", DigestPackage)
      ->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(shmFolder);
  return 0;
}
