// updater_peak PACKAGE FOLDER: the updater's own extraction (OpenPackage and
// ExtractPackageFile in a run, between BeginExtractions and EndExtractions, on the host
// platform) of every entry of PACKAGE into FOLDER, in a process of its own. Prints, in bytes: the peak resident memory above what the process
// had before the image was loaded, the image's size, the largest entry's, and the peak
// once the package was opened (before any extraction).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/session.h"
#include "package/package.h"
#include "platform/host/host_control.h"

namespace {

// VmHWM: the peak resident set size, in bytes.
long long PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: updater_peak PACKAGE FOLDER\n");
    return 2;
  }
  // Large blocks straight from the system and back to it when freed, as GlobalAlloc's are
  // on Windows: otherwise glibc raises its threshold after the first free and keeps freed
  // blocks in the heap, which would count here though the updater holds no such memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  std::filesystem::create_directories(std::string(argv[2]) + "/OUT");
  host::Reset();
  host::SetDrive('C', host::DriveKind::Fixed, argv[2]);
  const long long base = PeakResident();

  // The image as start-up has it: one block of the package's size.
  const int fd = open(argv[1], O_RDONLY);
  const off_t size = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
  if (size <= 0) return 1;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (pread(fd, image, size_t(size), 0) != size) return 1;
  close(fd);

  if (!UsePackage(image, uint32_t(size))) return 1;
  const long long opened = PeakResident() - base;  // the image and the directory
  const uint32_t count = UpdateSession.OpenedPackage->Header.EntryCount;
  uint32_t largest = 0;
  BeginExtractions();
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = UpdateSession.PackageEntries[i];
    largest = entry.EntrySize > largest ? entry.EntrySize : largest;
    const std::string target = std::string("C:\\OUT\\") + entry.EntryName;
    if (ExtractPackageFile(entry.EntryName, target.c_str(), 0) != 1) {
      std::fprintf(stderr, "updater_peak: %s was not extracted\n", entry.EntryName);
      return 1;
    }
  }
  EndExtractions();
  std::printf("%lld %lld %u %lld\n", PeakResident() - base, static_cast<long long>(size), largest, opened);
  return 0;
}
