// The package's LZ stream decoder.
//
// Safety contract: the decoder never writes outside destination[0, room) and never
// reads outside source[0, sourceLength). It makes one pass and allocates nothing.
// A stream is accepted only when it ends with its end marker and its output fills the
// room exactly; bytes after the end marker are never read.
#pragma once

#include <cstdint>

enum class LzStatus {
  Ok,
  Truncated,         // the stream ends before its end marker (a byte or a bit word is missing)
  DistanceTooFar,    // a match copies from before the first output byte
  OutputOverflow,    // a token would write beyond the room
  OutputShort,       // the end marker came before the room was filled
  SinkRefused,       // a streamed decode's sink took no more bytes
};

struct LzDecodeReport {
  LzStatus status;
  uint32_t bytesRead;     // stream length up to the end marker, or where the fault lies
  uint32_t bytesWritten;  // output produced before the end marker or the fault
};

// Decodes the stream and tells exactly how it ended.
LzDecodeReport LzDecodeStream(uint8_t* destination, uint32_t room, const uint8_t* source,
                              uint32_t sourceLength);

// A safe point of a long decode: the decoder's state is its own, so the callback may do
// anything but change the destination or the source.
typedef void (*LzPause)(void* context);

// As LzDecodeStream, with the same report and contract, calling `pause` (when not null
// and `pauseEvery` is not 0) each time about `pauseEvery` more bytes have been written.
LzDecodeReport LzDecodeStreamPausing(uint8_t* destination, uint32_t room, const uint8_t* source,
                                     uint32_t sourceLength, uint32_t pauseEvery, LzPause pause,
                                     void* context);

// The taker of a streamed decode's output: the next `count` bytes, in order; 1 to go on,
// 0 to stop the decode (LzStatus::SinkRefused).
typedef int (*LzSink)(void* context, const uint8_t* bytes, uint32_t count);

// The least window a streamed decode takes: the history a match may reach back to, the
// most the stream's last bytes can yield, and the fast loop's margins, with room to spare.
constexpr uint32_t LzMinStreamWindow = 64 * 1024;

// The stream of `size` bytes of output decoded through `window` (windowSize bytes, at
// least LzMinStreamWindow or else at least `size`), whatever `size` is: the output goes to `sink` in order, in
// pieces of at most windowSize bytes, and only the window's bytes are held. The report is
// the one LzDecodeStream gives for a room of `size` bytes (bytesWritten counted over the
// whole output); on Ok the sink has taken exactly `size` bytes, the last piece once the
// end marker is read. The sink's pieces before a fault are output the stream did give.
// Never writes outside window[0, windowSize) and never reads outside the source.
LzDecodeReport LzDecodeStreamToSink(uint8_t* window, uint32_t windowSize, uint32_t size, const uint8_t* source,
                                    uint32_t sourceLength, LzSink sink, void* context);

// 1 when the stream decodes to exactly `room` bytes, else 0 (the destination then holds
// whatever was written before the fault).
int LzDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t sourceLength);

const char* DescribeLzStatus(LzStatus status);

// The decoder's fast loop may come in more than one copy, each built for other processor
// instructions and all giving the same results; the first call picks the fastest the
// processor runs (the 64-bit x86 build has two: plain, and BMI2 with LZCNT; the updater's
// 32-bit build one). LzFastLoopCount tells how many this build has; LzSelectFastLoop(k)
// makes every later call use copy k (0 is the plain one) and yields 1, or 0 when the
// processor cannot run it or there is no such copy, which changes nothing. For the tests
// and benchmarks, which hold every copy to the same results.
int LzFastLoopCount();
int LzSelectFastLoop(int loop);

// The most bytes any stream of `streamLength` bytes can decode to. The densest token, a
// 282-byte match with a one-byte offset, takes 25 bits, so no stream yields more than
// 91 bytes per byte; a size beyond this bound is known to be wrong before decoding.
constexpr uint64_t LzMaxDecodedSize(uint64_t streamLength) { return streamLength * 91; }
