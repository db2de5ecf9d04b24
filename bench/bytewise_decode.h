// A baseline for the benchmarks: the LZ stream read one bit and one byte at a time.
#pragma once

#include <cstdint>

// True when the stream decodes to exactly `room` bytes.
bool BytewiseDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t length);
