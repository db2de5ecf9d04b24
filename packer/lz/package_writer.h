// Writes QPK packages (publisher side).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packer/lz/lz_encode.h"

// Where an entry's bytes come from when they are not held in `data`: reads `count`
// bytes at `offset` into `to`; false with a message in *problem on a read error. The
// writer calls it from any of its threads, but never two calls at once; an entry's bytes
// may be read more than once (the history before each chunk, and again when the entry
// turns out to be stored).
using PackerSource = std::function<bool(uint64_t offset, uint8_t* to, size_t count,
                                        std::string* problem)>;

struct PackerEntry {
  enum class Storage {
    Auto,        // compressed when that makes it smaller, else stored
    Stored,      // always stored
    Compressed,  // always compressed, even when that does not make it smaller
    Encoded,     // data already is the entry's LZ stream, which decodes to encodedSize
                 // bytes: an entry too large to hold decoded (the writer trusts it)
    Delta,       // data is a delta entry (packer/lz/delta_entry.h), written as it is and
                 // flagged as one; its EntrySize is its data's size
  };
  std::string name;           // code page 932 bytes, 1 to 14 of them, no zero byte
  std::vector<uint8_t> data;
  uint64_t lastWriteTime = 0;  // FILETIME value: 100 ns units since 1601, UTC
  Storage storage = Storage::Auto;
  uint32_t encodedSize = 0;    // Encoded: the entry's size
  PackerSource source;         // when set, the entry's bytes are read from it, not `data`
  uint64_t sourceSize = 0;     // the entry's size when `source` is set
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
  // The most the parse may hold at once, all threads together: the number of threads is
  // capped so that their working sets fit (PackThreadMemory each). Beside it, the writer
  // holds one chunk and the directory.
  uint64_t memoryLimit = 1ull << 30;
  // An entry larger than this is parsed in chunks of this size (kLzChunkSize). Changing it
  // changes the package's bytes: only tests do, to keep their data small.
  size_t chunkSize = kLzChunkSize;
};

// The most one parsing thread holds for chunks of `chunkSize` bytes: its parse's working
// set and the two chunks it may have in flight (the bytes read from the source with
// their history, and their tokens waiting for the writer). For the optimal parse and
// kLzChunkSize: 16 MiB (the exact parse of a small entry is the largest part), so 1 GiB
// holds 64 threads.
uint64_t PackThreadMemory(size_t chunkSize, LzParse parse);

// The package goes out through this, in order.
class PackageSink {
 public:
  virtual ~PackageSink() = default;
  virtual bool Write(const uint8_t* bytes, size_t count, std::string* problem) = 0;
  // Drops everything after the first `size` bytes written (size <= written so far);
  // the next Write continues there. Used when an entry's stream turns out no smaller
  // than its data (it is then stored).
  virtual bool TruncateTo(uint64_t size, std::string* problem) = 0;
  // Overwrites `count` bytes already written at `offset` (the header, whose fields
  // are known only at the end); the next Write still continues at the end.
  virtual bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count,
                       std::string* problem) = 0;
};

// Builds the package image: the header, every entry's block on a 16-byte boundary with
// zero filler, then the directory. False, with a message that names the entry and the
// problem in `error`, when an entry cannot be stored (bad name, data over 4 GiB, a
// package over 4 GiB). Memory that runs out, on the calling thread or on a worker, is
// std::bad_alloc on the calling thread.
bool WritePackage(const std::vector<PackerEntry>& entries, const PackOptions& options,
                  std::vector<uint8_t>* image, std::string* error);

// As WritePackage, the image going to `sink` in one forward pass: the header's place
// (filled in with WriteAt at the end), the blocks, the directory. An entry larger than
// options.chunkSize is parsed in chunks on several threads and its stream is the same
// whatever their number; an entry of at most one chunk has LzEncode's stream. Entries
// are read in chunks as the parse needs them, and only a bounded number of chunks is in
// flight, so memory stays within options.memoryLimit whatever the entries' sizes. False
// with the message in *error: the entry and what is wrong, the sink's or a source's
// problem, or a memory limit too small for one thread; what the sink holds then is no
// package. Memory that runs out is std::bad_alloc on the calling thread, never on a
// worker.
bool WritePackageTo(const std::vector<PackerEntry>& entries, const PackOptions& options,
                    PackageSink& sink, std::string* error);
