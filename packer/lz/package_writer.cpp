// The package writer.
//
// The image is built in one pass: the header's place, each entry's block at the next
// multiple of 16 (the gap filled with zero bytes), then the directory. The directory
// has no offsets, so the reader finds each block by adding the rounded stored sizes of
// the entries before it; the blocks are therefore laid down in directory order and every
// block's padding is exactly what that walk skips.
//
// Entries share no history, so they are compressed independently, on several threads:
// each one's stream goes to its own slot and the image is laid down afterwards in
// directory order, the same bytes whatever the number of threads. The largest entries
// are taken first, so that one big entry does not start last.
#include "packer/lz/package_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "qpk_format/package_format.h"
#include "packer/text/entry_names.h"

namespace {

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The compressed stream of every entry that may be compressed (empty for the others).
// The workers add what the encoder has parsed to one counter and wake the calling
// thread, which reports the counter whenever it has grown.
std::vector<std::vector<uint8_t>> CompressEntries(const std::vector<PackerEntry>& entries,
                                                  const PackOptions& options) {
  std::vector<std::vector<uint8_t>> streams(entries.size());
  std::vector<size_t> order;
  uint64_t bytesDone = 0;  // of the entries that are not compressed
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].storage == PackerEntry::Storage::Stored ||
        entries[i].storage == PackerEntry::Storage::Encoded) {
      bytesDone += entries[i].data.size();
    } else {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return entries[a].data.size() > entries[b].data.size();
  });

  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<uint64_t> parsed{0};
  size_t finished = 0;  // entries done, under `mutex`
  const LzProgress onParsed = [&](size_t bytes) {
    parsed.fetch_add(bytes, std::memory_order_relaxed);
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_one();
  };
  std::atomic<size_t> next{0};
  // Memory that runs out on a worker ends that worker's entries and is raised again on
  // the calling thread once every worker is joined, where the command reports it: an
  // exception must never leave a thread's function (that ends the process).
  std::atomic<bool> outOfMemory{false};
  auto work = [&] {
    for (size_t k; !outOfMemory.load() && (k = next.fetch_add(1)) < order.size();) {
      const PackerEntry& entry = entries[order[k]];
      try {
        streams[order[k]] = LzEncode(entry.data.data(), entry.data.size(), options.parse,
                                     options.progress ? onParsed : LzProgress());
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      } catch (const std::length_error&) {
        outOfMemory = true;
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      changed.notify_one();
    }
  };
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<size_t>(threads, order.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  if (options.progress && !entries.empty()) {
    uint64_t reported = 0;
    bool first = true;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] {
        return finished == order.size() || outOfMemory.load() ||
               parsed.load(std::memory_order_relaxed) != reported;
      });
      const bool all = finished == order.size() || outOfMemory.load();
      lock.unlock();
      const uint64_t now = parsed.load(std::memory_order_relaxed);
      if (now != reported || first) {
        reported = now;
        first = false;
        options.progress(bytesDone + now);
      }
      if (all) break;
    }
  }
  for (std::thread& t : pool) t.join();
  if (outOfMemory) throw std::bad_alloc();
  return streams;
}

}  // namespace

bool WritePackage(const std::vector<PackerEntry>& entries, const PackOptions& options,
                  std::vector<uint8_t>* image, std::string* error) {
  constexpr uint64_t kMax32 = 0xFFFFFFFFu;
  if (entries.size() > (kMax32 - PackageHeaderSize) / PackageEntrySize) {
    *error = "too many entries for one package (" + std::to_string(entries.size()) + ")";
    return false;
  }

  // Every entry is checked before any is compressed.
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackerEntry& entry = entries[i];
    if (std::string problem = EntryNameFieldProblem(entry.name); !problem.empty()) {
      *error = EntryLabel(i, entry.name) + ": " + problem;
      return false;
    }
    if (entry.data.size() > kMax32) {
      *error = EntryLabel(i, entry.name) + ": " + std::to_string(entry.data.size()) +
               " bytes; an entry holds less than 4 GiB";
      return false;
    }
  }
  const std::vector<std::vector<uint8_t>> streams =
      CompressEntries(entries, options);

  std::vector<uint8_t> out(PackageHeaderSize, 0);
  std::vector<uint8_t> directory(entries.size() * PackageEntrySize, 0);

  for (size_t i = 0; i < entries.size(); ++i) {
    const PackerEntry& entry = entries[i];
    const bool encoded = entry.storage == PackerEntry::Storage::Encoded;
    const std::vector<uint8_t>& compressed = encoded ? entry.data : streams[i];
    const bool compress = encoded || entry.storage == PackerEntry::Storage::Compressed ||
                          (entry.storage == PackerEntry::Storage::Auto &&
                           compressed.size() < entry.data.size());
    const std::vector<uint8_t>& block = compress ? compressed : entry.data;
    const uint32_t entrySize = encoded ? entry.encodedSize : uint32_t(entry.data.size());
    if (block.size() > kMax32) {
      *error = EntryLabel(i, entry.name) + ": the compressed data reaches 4 GiB";
      return false;
    }

    uint64_t paddedEnd = uint64_t(out.size()) + PackageBlockSpan(uint32_t(block.size()));
    if (paddedEnd > kMax32) {
      *error = EntryLabel(i, entry.name) + ": the package would reach 4 GiB";
      return false;
    }
    out.insert(out.end(), block.begin(), block.end());
    out.resize(size_t(paddedEnd), 0);

    // The record, field by field in little-endian order; the name's zero padding also
    // terminates it.
    uint8_t* record = directory.data() + i * PackageEntrySize;
    std::memcpy(record, entry.name.data(), entry.name.size());
    record[15] = compress ? EntryFlagCompressed : EntryFlagStored;
    PutU32(record + 16, uint32_t(entry.lastWriteTime));
    PutU32(record + 20, uint32_t(entry.lastWriteTime >> 32));
    PutU32(record + 24, entrySize);
    PutU32(record + 28, uint32_t(block.size()));
  }

  const uint32_t directoryOffset = uint32_t(out.size());
  if (options.compressDirectory) {
    std::vector<uint8_t> stream = LzEncode(directory.data(), directory.size(), options.parse);
    out.insert(out.end(), stream.begin(), stream.end());
  } else {
    out.insert(out.end(), directory.begin(), directory.end());
  }
  if (out.size() > kMax32) {
    *error = "the package would reach 4 GiB with its directory";
    return false;
  }

  std::memcpy(out.data(), "QPK", 4);
  PutU32(out.data() + 4, options.compressDirectory ? HeaderFlagDirectoryCompressed : 0);
  PutU32(out.data() + 8, directoryOffset);
  PutU32(out.data() + 12, uint32_t(entries.size()));
  *image = std::move(out);
  return true;
}
