// patch_bench OLD NEW [--threads N] [--delta FILE] [--package FILE SCRIPT NAME]: the patch
// from the file OLD to the file NEW as qpk makes it (DiffFiles on N threads, default 0:
// one per core, as qpk's default; then MakeDeltaEntry with the optimal parse), timed and
// measured, then applied with ApplyPatch from OLD and compared with NEW byte for byte
// (bench/delta_pairs.sh). --delta writes the delta entry to FILE.
// --package writes FILE, a package for an update of one file as a build against the
// earlier release lays it out (bench/patch_update.sh embeds it into the updater): the
// update script SCRIPT (UPDATE.INI, code page 932) as its whole entry, then the delta
// entry for the entry NAME, named NAME (the whole file left out), every entry's time
// 2026-05-01T12:00:00Z.
//
// Prints one line of "key=value" fields:
//   threads=N    the diff's threads as asked (0: one per core)
//   old=BYTES new=BYTES entry=BYTES   the delta entry's size (header, record, LZ stream)
//   commands=BYTES copied=BYTES added=BYTES copies=N   the diff's commands before LZ
//   diff=S diff-cpu=S encode=S encode-cpu=S   wall clock and processor time (all threads)
//   peak=BYTES   the process's peak resident set after the diff and the entry (VmHWM;
//                the inputs are mapped, so the pages of them it read count in it)
//   anon=BYTES   the largest anonymous resident memory seen meanwhile (RssAnon, read every
//                5 ms: the memory of its own, without the mapped inputs)
//   bound=BYTES  PatchDiffMemory(OLD's size): the most the diff promises to hold
//   apply=S apply-peak=BYTES apply-anon=BYTES   ApplyPatch of the entry (work block of
//                PatchMinWork bytes), its peak counted from the apply's start
// and exits 0 only when the applied result is NEW exactly; 1 on any failure, 2 on usage.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "packer/lz/delta_entry.h"
#include "packer/lz/package_writer.h"
#include "packer/lz/patch_diff.h"
#include "qpk_format/package_patch.h"

namespace {

struct Mapped {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

bool MapFile(const char* path, Mapped* out) {
  const int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "patch_bench: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  out->size = uint64_t(st.st_size);
  if (out->size > 0) {
    void* at = mmap(nullptr, out->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      std::fprintf(stderr, "patch_bench: %s: cannot map it: %s\n", path, std::strerror(errno));
      close(fd);
      return false;
    }
    out->data = static_cast<const uint8_t*>(at);
  }
  close(fd);
  return true;
}

// A field of /proc/self/status in bytes ("VmHWM", "RssAnon"), 0 when not there.
uint64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':') {
      return std::stoull(line.substr(length + 1)) * 1024;
    }
  }
  return 0;
}

// The peak resident set counted again from now (the kernel's VmHWM is set to the current
// resident set).
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Reads RssAnon every 5 ms while it runs; the largest value seen.
class AnonWatch {
 public:
  AnonWatch() : thread_([this] {
      while (!stop_.load()) {
        const uint64_t now = StatusBytes("RssAnon");
        if (now > peak_.load()) peak_.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  uint64_t Stop() {
    stop_.store(true);
    thread_.join();
    const uint64_t now = StatusBytes("RssAnon");
    return now > peak_.load() ? now : peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

double CpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Applying {
  const Mapped* source;
  const Mapped* target;
  uint64_t at = 0;
  bool differs = false;
};

int ReadSource(void* context, uint64_t offset, uint8_t* to, uint32_t count) {
  const Applying& a = *static_cast<const Applying*>(context);
  if (offset > a.source->size || count > a.source->size - offset) return 0;
  std::memcpy(to, a.source->data + offset, count);
  return 1;
}

// Compares each piece of the result with the new file where it belongs.
int CompareResult(void* context, const uint8_t* bytes, uint32_t count) {
  Applying& a = *static_cast<Applying*>(context);
  if (a.at > a.target->size || count > a.target->size - a.at ||
      std::memcmp(bytes, a.target->data + a.at, count) != 0) {
    a.differs = true;
    return 0;
  }
  a.at += count;
  return 1;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::fprintf(stderr, "patch_bench: %s: cannot write it\n", path);
  return bool(out);
}

// The package of the update script and the delta entry `entry` for the entry `name`.
bool WriteUpdatePackage(const char* path, const char* scriptPath, const std::string& name,
                        const std::vector<uint8_t>& entry) {
  std::ifstream in(scriptPath, std::ios::binary);
  std::vector<uint8_t> script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad() || script.empty()) {
    std::fprintf(stderr, "patch_bench: %s: cannot read it\n", scriptPath);
    return false;
  }
  // 2026-05-01T12:00:00Z: seconds since 1970, then 100 ns units since 1601.
  const uint64_t time = (1777636800ull + 11644473600ull) * 10000000ull;
  std::vector<PackerEntry> entries(2);
  entries[0].name = "UPDATE.INI";
  entries[0].data = std::move(script);
  entries[0].lastWriteTime = time;
  entries[1].name = name;
  entries[1].data = entry;
  entries[1].lastWriteTime = time;
  entries[1].storage = PackerEntry::Storage::Delta;
  std::vector<uint8_t> image;
  std::string error;
  if (!WritePackage(entries, PackOptions(), &image, &error)) {
    std::fprintf(stderr, "patch_bench: the package: %s\n", error.c_str());
    return false;
  }
  return WriteFile(path, image);
}

}  // namespace

int main(int argc, char** argv) {
  const char *deltaPath = nullptr, *packagePath = nullptr, *scriptPath = nullptr, *entryName = nullptr;
  unsigned threads = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--delta" && i + 1 < argc) {
      deltaPath = argv[++i];
    } else if (arg == "--package" && i + 3 < argc) {
      packagePath = argv[++i];
      scriptPath = argv[++i];
      entryName = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2 || files[0][0] == '-' || files[1][0] == '-') {
    std::fprintf(stderr, "usage: patch_bench OLD NEW [--threads N] [--delta FILE] [--package FILE SCRIPT NAME]\n");
    return 2;
  }
  Mapped source, target;
  if (!MapFile(files[0], &source) || !MapFile(files[1], &target)) return 1;

  ResetPeak();
  AnonWatch watch;
  const auto diffStart = std::chrono::steady_clock::now();
  const double diffCpuStart = CpuSeconds();
  PatchDiff diff;
  std::string error;
  if (!DiffFiles(source.data, source.size, target.data, target.size, &diff, &error, {}, threads)) {
    watch.Stop();
    std::fprintf(stderr, "patch_bench: the diff failed: %s\n", error.c_str());
    return 1;
  }
  const double diffSeconds = Since(diffStart), diffCpu = CpuSeconds() - diffCpuStart;

  const auto encodeStart = std::chrono::steady_clock::now();
  const double encodeCpuStart = CpuSeconds();
  DeltaPatchInput patch;
  patch.sourceSize = source.size;
  patch.sourceDigest = DeltaDigest(0, source.data, source.size);
  patch.label = "1.0";
  patch.commands = std::move(diff.commands);
  const uint64_t commandBytes = patch.commands.size();
  std::vector<uint8_t> entry;
  if (!MakeDeltaEntry(entryName ? entryName : "NEW.ARC", target.size, DeltaDigest(0, target.data, target.size), {patch}, LzParse::Optimal,
                      &entry, &error)) {
    watch.Stop();
    std::fprintf(stderr, "patch_bench: %s\n", error.c_str());
    return 1;
  }
  patch.commands = std::vector<uint8_t>();
  const double encodeSeconds = Since(encodeStart), encodeCpu = CpuSeconds() - encodeCpuStart;
  const uint64_t anon = watch.Stop();
  const uint64_t peak = StatusBytes("VmHWM");

  if (deltaPath && !WriteFile(deltaPath, entry)) return 1;
  if (packagePath && !WriteUpdatePackage(packagePath, scriptPath, entryName, entry)) return 1;

  // The apply, from the mapped source, its result compared with the new file as it comes.
  DeltaView view;
  const DeltaFault fault = ReadDeltaEntry(entry.data(), uint32_t(entry.size()), &view);
  if (fault != DeltaFault::None || view.PatchCount != 1) {
    std::fprintf(stderr, "patch_bench: the entry does not read back: %s\n", DescribeDeltaFault(fault));
    return 1;
  }
  ResetPeak();
  AnonWatch applyWatch;
  std::vector<uint8_t> work(PatchMinWork);
  Applying applying = {&source, &target};
  const auto applyStart = std::chrono::steady_clock::now();
  const PatchReport report = ApplyPatch(view, DeltaPatchAt(view, 0), work.data(), uint32_t(work.size()), ReadSource,
                                        CompareResult, &applying);
  const double applySeconds = Since(applyStart);
  const uint64_t applyAnon = applyWatch.Stop();
  const uint64_t applyPeak = StatusBytes("VmHWM");
  if (report.status != PatchStatus::Ok || applying.differs || applying.at != target.size) {
    std::fprintf(stderr, "patch_bench: the patch does not make %s: %s after %" PRIu64 " bytes%s\n", files[1],
                 DescribePatchStatus(report.status), applying.at, applying.differs ? " (a byte differs)" : "");
    return 1;
  }

  std::printf("threads=%u old=%" PRIu64 " new=%" PRIu64 " entry=%zu commands=%" PRIu64 " copied=%" PRIu64 " added=%" PRIu64
              " copies=%zu diff=%.3f diff-cpu=%.3f encode=%.3f encode-cpu=%.3f peak=%" PRIu64 " anon=%" PRIu64
              " bound=%" PRIu64 " apply=%.3f apply-peak=%" PRIu64 " apply-anon=%" PRIu64 "\n",
              threads, source.size, target.size, entry.size(), commandBytes, diff.copiedBytes, diff.addedBytes, diff.copies,
              diffSeconds, diffCpu, encodeSeconds, encodeCpu, peak, anon, PatchDiffMemory(source.size), applySeconds,
              applyPeak, applyAnon);
  return 0;
}
