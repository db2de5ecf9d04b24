// Writes QPK packages (publisher side).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packer/lz/lz_encode.h"

struct PackerEntry {
  enum class Storage {
    Auto,        // compressed when that makes it smaller, else stored
    Stored,      // always stored
    Compressed,  // always compressed, even when that does not make it smaller
    Encoded,     // data already is the entry's LZ stream, which decodes to encodedSize
                 // bytes: an entry too large to hold decoded (the writer trusts it)
  };
  std::string name;           // code page 932 bytes, 1 to 14 of them, no zero byte
  std::vector<uint8_t> data;
  uint64_t lastWriteTime = 0;  // FILETIME value: 100 ns units since 1601, UTC
  Storage storage = Storage::Auto;
  uint32_t encodedSize = 0;    // Encoded: the entry's size
};

struct PackOptions {
  bool compressDirectory = true;
  LzParse parse = LzParse::Optimal;
  // Entries are compressed on this many threads at once, 0: one per core. The image is
  // the same whatever the number.
  unsigned threads = 0;
  // For a progress display, called on the calling thread while the entries are
  // compressed, whenever more is done: the bytes of entry data done so far, counted as
  // the encoder parses them (every few hundred KiB, also inside one large entry), an
  // entry that is not compressed as a whole at once. Each call has more than the last,
  // and the last has the sum of every entry's data size. May be empty.
  std::function<void(uint64_t bytesDone)> progress;
};

// Builds the package image: the header, every entry's block on a 16-byte boundary with
// zero filler, then the directory. False, with a message that names the entry and the
// problem in `error`, when an entry cannot be stored (bad name, data over 4 GiB, a
// package over 4 GiB). Memory that runs out, on the calling thread or on a worker, is
// std::bad_alloc on the calling thread.
bool WritePackage(const std::vector<PackerEntry>& entries, const PackOptions& options,
                  std::vector<uint8_t>* image, std::string* error);
