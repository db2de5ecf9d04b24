// The LZ stream read the plain way: one bit and one byte at a time, every read and write
// checked, matches copied byte by byte. It is written apart from package/lz_decode.cpp,
// tables and all, so that it can be the reference the decoder's tests hold it to; the
// benchmarks time it as the baseline the decoder's wide moves are measured against.
#pragma once

#include <cstdint>

#include "package/lz_decode.h"

// What LzDecodeStream must report for the same input: the status, the stream bytes read
// and the output bytes written (destination holds those bytes).
LzDecodeReport BytewiseDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t length);
