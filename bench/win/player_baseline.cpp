// player_baseline UPDATER.exe FOLDER [STEPS]: the least work an update run of UPDATER.exe's
// package can be, to set the updater's own run beside it (bench/player_wait.sh).
//
// It maps the program as data, as the loader maps the updater, and finds the package and
// its digest where start-up finds them. Then, each timed on its own:
//   digest-cold   the digest check over the package as just mapped (its pages faulted in,
//                 as at the updater's start-up);
//   digest        the same check again, the pages in place;
//   decode, write, run
//                 every entry in directory order decoded (or, stored, used in place) into
//                 one buffer of the largest entry's size, touched beforehand, and written
//                 to FOLDER\NAME with CreateFileA (CREATE_ALWAYS), one WriteFile and
//                 CloseHandle: no temporary file, no flush, no time stamp, no messages.
//                 "run" is the whole, "decode" and "write" its two parts.
// STEPS, a comma-separated list, adds steps of the updater's own way to the run, so that
// each one's cost can be told apart from the rest:
//   alloc    the decode block allocated when an entry first needs it (GlobalAlloc), for the
//            largest entry, so that its pages fault in during the decodes, and kept: the
//            updater's way
//   pausing  the decode let pause every 16 MiB of output (LzDecodeStreamPausing), the
//            writes made in 16 MiB slices, messages looked at between them
//   temp     written to a new temporary file beside the target, moved over it at the end
//            (MoveFileEx, replacing, written through), the handle kept open until then
//   flush    FlushFileBuffers before the move and after the second stamp
//   stamp    the entry's time set before the move and again after it (SetFileTime)
//   stream   every compressed entry decoded through a window of the updater's size
//            (LzDecodeStreamToSink, DecodeWindowBytes) instead of into a whole buffer, each
//            piece the decoder gives written at once with WriteFile: the least work for an
//            entry of any size, as no buffer of the largest entry is made. "decode" is
//            then the run less the writes' time. With "pausing", messages are looked at
//            each time 16 MiB more have been written; with "flush", the file is also
//            flushed each time FlushSliceBytes more have gone out, as the updater does;
//            with "alloc", the window is allocated when an entry first needs it.
// With PLAYER_BASELINE_TRACE set, each entry's decode time goes to standard error too.
// Prints "NAME MILLISECONDS" lines and "bytes N" (the entries' decoded bytes); exits 1
// when the package does not decode or a file cannot be written.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/package.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_format.h"
#include "qpk_format/package_resource.h"

namespace {

double Milliseconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(ticks) * 1000.0 / double(frequency.QuadPart);
}

LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

const uint8_t* Resource(HMODULE module, WORD id, DWORD* size) {
  HRSRC found = FindResourceExA(module, PackageResourceType, MAKEINTRESOURCEA(id), PackageResourceLanguage);
  if (!found) return nullptr;
  *size = SizeofResource(module, found);
  return static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
}

// What the updater does with the messages between slices; the baseline has no window, so
// this costs only the look.
void PeekAll() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// The sink of a streamed decode: each piece written to `file` at once.
struct StreamedWrite {
  HANDLE file;
  bool pausing, flush;
  uint32_t sinceLook, sinceFlush;
  LONGLONG writing;  // ticks spent in the writes
};

int WritePiece(void* context, const uint8_t* bytes, uint32_t count) {
  StreamedWrite& out = *static_cast<StreamedWrite*>(context);
  const LONGLONG t = Ticks();
  DWORD written = 0;
  if (!WriteFile(out.file, bytes, count, &written, nullptr) || written != count) return 0;
  out.sinceFlush += count;
  if (out.flush && out.sinceFlush >= FlushSliceBytes) {
    if (!FlushFileBuffers(out.file)) return 0;
    out.sinceFlush = 0;
  }
  out.writing += Ticks() - t;
  out.sinceLook += count;
  if (out.pausing && out.sinceLook >= (16u << 20)) {
    out.sinceLook -= 16u << 20;
    PeekAll();
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: player_baseline UPDATER.exe FOLDER [alloc,pausing,temp,flush,stamp,stream]\n");
    return 2;
  }
  const std::string steps = argc == 4 ? std::string(",") + argv[3] + "," : "";
  auto step = [&](const char* name) { return steps.find(std::string(",") + name + ",") != std::string::npos; };
  const bool alloc = step("alloc"), pausing = step("pausing"), temp = step("temp"), flush = step("flush"),
             stamp = step("stamp"), stream = step("stream");
  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  DWORD size = 0, digestSize = 0;
  const uint8_t* image = module ? Resource(module, PackageResourceId, &size) : nullptr;
  const uint8_t* digest = module ? Resource(module, PackageDigestResourceId, &digestSize) : nullptr;
  if (!image || !digest) {
    std::fprintf(stderr, "player_baseline: %s carries no package with a digest\n", argv[1]);
    return 1;
  }

  LONGLONG start = Ticks();
  if (CheckPackageDigest(image, size, digest, digestSize) != DigestFault::None) {
    std::fprintf(stderr, "player_baseline: the package of %s does not match its digest\n", argv[1]);
    return 1;
  }
  const double digestCold = Milliseconds(Ticks() - start);
  start = Ticks();
  CheckPackageDigest(image, size, digest, digestSize);
  const double digestWarm = Milliseconds(Ticks() - start);

  PackageHeader header;
  if (CheckPackageHeader(image, size, &header).fault != PackageFault::None) return 1;
  std::vector<PackageEntry> directory(header.EntryCount);
  if (LoadPackageDirectory(image, size, header, directory.data()).fault != PackageFault::None) return 1;
  std::vector<uint64_t> offsets(header.EntryCount);
  ComputeDataOffsets(directory.data(), header.EntryCount, offsets.data());
  uint32_t largest = 1;
  uint64_t bytes = 0;
  for (const PackageEntry& e : directory) {
    largest = std::max(largest, e.EntrySize);
    bytes += e.EntrySize;
  }
  // Touched: their pages are in place before the clock runs. Streamed, no entry is held whole.
  std::vector<uint8_t> buffer(stream ? 0 : largest, 1);
  std::vector<uint8_t> window(stream && !alloc ? DecodeWindowBytes : 0, 1);

  LONGLONG decoding = 0, writing = 0;
  uint8_t* block = nullptr;  // "alloc": the kept decode block (or window)
  const LONGLONG runStart = Ticks();
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    const PackageEntry& e = directory[i];
    LONGLONG t = Ticks();
    const uint8_t* data = image + offsets[i];
    const std::string path = std::string(argv[2]) + "\\" + e.EntryName;
    const std::string temporary = std::string(argv[2]) + "\\~baseline.tmp";
    auto create = [&]() {
      return temp ? CreateFileA(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr)
                  : CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE file = INVALID_HANDLE_VALUE;
    bool streamed = false;  // the decode wrote the whole entry as it went
    if (stream && IsEntryCompressed(e)) {
      if (alloc && !block) block = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, DecodeWindowBytes));
      uint8_t* into = alloc ? block : window.data();
      file = create();
      StreamedWrite out = {file, pausing, flush, 0, 0, 0};
      const LzStatus status = file == INVALID_HANDLE_VALUE
                                  ? LzStatus::SinkRefused
                                  : LzDecodeStreamToSink(into, DecodeWindowBytes, e.EntrySize, data, e.StoredSize,
                                                         WritePiece, &out).status;
      if (status != LzStatus::Ok) {
        std::fprintf(stderr, "player_baseline: entry %s does not decode into %s (%s, error %lu)\n", e.EntryName,
                     path.c_str(), DescribeLzStatus(status), GetLastError());
        return 1;
      }
      decoding += Ticks() - t - out.writing;
      writing += out.writing;
      if (std::getenv("PLAYER_BASELINE_TRACE")) {
        std::fprintf(stderr, "decode %s %.1f\n", e.EntryName, Milliseconds(Ticks() - t - out.writing));
      }
      streamed = true;
    } else if (IsEntryCompressed(e)) {
      uint8_t* into = buffer.data();
      if (alloc && !block) block = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, largest));
      if (alloc) into = block;
      const LzStatus status =
          pausing ? LzDecodeStreamPausing(into, e.EntrySize, image + offsets[i], e.StoredSize, 16u << 20,
                                          [](void*) { PeekAll(); }, nullptr).status
                  : DecodePackageEntry(image, e, uint32_t(offsets[i]), into).status;
      if (status != LzStatus::Ok) {
        std::fprintf(stderr, "player_baseline: entry %s does not decode\n", e.EntryName);
        return 1;
      }
      data = into;
    }
    const LONGLONG decoded = Ticks();
    BOOL ok = TRUE;
    if (!streamed) {
      decoding += decoded - t;
      if (std::getenv("PLAYER_BASELINE_TRACE")) std::fprintf(stderr, "decode %s %.1f\n", e.EntryName, Milliseconds(decoded - t));
      file = create();
      ok = file != INVALID_HANDLE_VALUE;
      const uint32_t slice = pausing ? 16u << 20 : e.EntrySize;
      uint32_t done = 0;
      do {
        const uint32_t n = e.EntrySize - done < slice ? e.EntrySize - done : slice;
        DWORD written = 0;
        ok = ok && WriteFile(file, data + done, n, &written, nullptr) && written == n;
        done += n;
        if (pausing && done < e.EntrySize) PeekAll();
      } while (ok && done < e.EntrySize);
    }
    const FILETIME time = {e.LastWriteTime.dwLowDateTime, e.LastWriteTime.dwHighDateTime};
    if (ok && stamp) ok = SetFileTime(file, &time, &time, &time);
    if (ok && flush) ok = FlushFileBuffers(file);
    if (ok && temp) ok = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (ok && stamp) ok = SetFileTime(file, &time, &time, &time);
    if (ok && stamp && flush) ok = FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!ok) {
      std::fprintf(stderr, "player_baseline: cannot write %s (error %lu)\n", path.c_str(), GetLastError());
      return 1;
    }
    writing += Ticks() - decoded;
  }
  if (block) GlobalFree(block);
  const double run = Milliseconds(Ticks() - runStart);
  std::printf("digest-cold %.3f\ndigest %.3f\ndecode %.3f\nwrite %.3f\nrun %.3f\nbytes %llu\n", digestCold,
              digestWarm, Milliseconds(decoding), Milliseconds(writing), run,
              static_cast<unsigned long long>(bytes));
  return 0;
}
