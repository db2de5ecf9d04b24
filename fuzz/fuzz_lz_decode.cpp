// LzDecode with any stream into a room of any size (the first three bytes of the input,
// up to 16 MiB). The room is its own heap block, so any write past it is caught. The
// report and every byte written must be those of the byte-at-a-time reading
// (bench/bytewise_decode.h), wherever the decoder's loops hand over, with every copy of
// its fast loop that the processor runs, and so must the streamed decode's.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/bytewise_decode.h"
#include "qpk_format/lz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > UINT32_MAX) return 0;
  const uint32_t room = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
  const uint8_t* stream = data + 3;
  const uint32_t length = uint32_t(size - 3);
  std::unique_ptr<uint8_t[]> reference(new uint8_t[room ? room : 1]);
  const LzDecodeReport want = BytewiseDecode(reference.get(), room, stream, length);
  // Each copy of the decoder's fast loop that this processor runs.
  for (int loop = 0; loop < LzFastLoopCount(); ++loop) {
    if (!LzSelectFastLoop(loop)) continue;
    std::unique_ptr<uint8_t[]> destination(new uint8_t[room ? room : 1]);
    const LzDecodeReport report = LzDecodeStream(destination.get(), room, stream, length);
    // What the header promises: within the room, within the stream, Ok only when full,
    // and no stream yields more than its bound.
    if (report.bytesWritten > room || report.bytesRead > length) abort();
    if (report.status == LzStatus::Ok && report.bytesWritten != room) abort();
    if (report.status == LzStatus::Ok && room > LzMaxDecodedSize(length)) abort();
    if (report.status != want.status || report.bytesRead != want.bytesRead ||
        report.bytesWritten != want.bytesWritten ||
        std::memcmp(destination.get(), reference.get(), report.bytesWritten) != 0) {
      abort();
    }
    if (LzDecode(destination.get(), room, stream, length) != (report.status == LzStatus::Ok)) abort();
    // Through the least window, so that rooms above it move the window along: the same
    // report, and pieces that are the reading's bytes in order.
    struct Taken {
      const uint8_t* expected;
      uint32_t at;
    } taken{reference.get(), 0};
    std::unique_ptr<uint8_t[]> window(new uint8_t[LzMinStreamWindow]);
    const LzDecodeReport streamed = LzDecodeStreamToSink(
        window.get(), LzMinStreamWindow, room, stream, length,
        [](void* context, const uint8_t* bytes, uint32_t count) {
          Taken* t = static_cast<Taken*>(context);
          if (count > LzMinStreamWindow || std::memcmp(bytes, t->expected + t->at, count) != 0) abort();
          t->at += count;
          return 1;
        },
        &taken);
    if (streamed.status != want.status || streamed.bytesRead != want.bytesRead ||
        streamed.bytesWritten != want.bytesWritten || taken.at > want.bytesWritten ||
        (want.status == LzStatus::Ok && taken.at != room)) {
      abort();
    }
  }
  return 0;
}
