// The package writer.
//
// The image goes out in one forward pass: the header's place, each entry's block at the
// next multiple of 16 (the gap filled with zero bytes), then the directory; the header is
// filled in last. The directory has no offsets, so the reader finds each block by adding
// the rounded stored sizes of the entries before it; the blocks are therefore laid down
// in directory order and every block's padding is exactly what that walk skips.
//
// The parse is cut into tasks: every entry to compress is one task, or, when it is larger
// than a chunk, one per chunk at fixed offsets. Workers take the tasks in directory order,
// each chunk read from the entry's source with the history before it, and leave its
// tokens in a slot of a ring; the calling thread, the one writer, takes the slots in
// order, writes their tokens into the entry's one stream and hands the stream's final
// bytes to the sink as it goes. A worker starts a task only while its slot is free, so at
// most `slots` chunks are in flight and memory stays bounded; the stream depends only on
// the chunks, so the image is the same whatever the number of threads.
#include "packer/lz/package_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "qpk_format/package_format.h"
#include "qpk_format/package_patch.h"
#include "packer/text/entry_names.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// The writer hands the stream's final bytes to the sink once this many are ready.
constexpr size_t kSinkPiece = 1 << 20;

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t EntrySize(const PackerEntry& entry) {
  return entry.source ? entry.sourceSize : entry.data.size();
}

bool IsParsed(const PackerEntry& entry) {
  return entry.storage == PackerEntry::Storage::Auto ||
         entry.storage == PackerEntry::Storage::Compressed;
}

// The most a chunk in flight holds: its bytes with their history, and its tokens.
uint64_t SlotMemory(size_t chunkSize) {
  return uint64_t(chunkSize) + kLzChunkHistory + LzTokensMemory(chunkSize);
}

// One entry's chunk to parse.
struct Task {
  size_t entry;
  uint64_t offset;   // of the chunk in the entry
  size_t size;
  bool whole;        // the entry is this one chunk: parsed as LzEncode parses it
  bool last;         // the entry's last chunk
};

// A task's result, waiting for the writer.
struct Slot {
  std::vector<uint8_t> window;  // the chunk and its history, when read from a source
  const uint8_t* chunk = nullptr;
  LzTokens tokens;
  std::string problem;  // a source's read error
  bool ready = false;
  bool skipped = false;  // its entry was given up for stored before it was parsed
};

// Source reads, one at a time whichever thread asks.
class Reader {
 public:
  bool Read(const PackerEntry& entry, uint64_t offset, uint8_t* to, size_t count,
            std::string* problem) {
    if (count == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return entry.source(offset, to, count, problem);
  }

 private:
  std::mutex mutex_;
};

// The sink with the package's limit and its position.
class Output {
 public:
  Output(PackageSink& sink, std::string* error) : sink_(sink), error_(error) {}
  uint64_t Position() const { return position_; }
  // False with *error set: the sink's problem, or, when the package would pass 4 GiB,
  // that for the entry `label` (for the directory when it is empty).
  bool Write(const uint8_t* bytes, size_t count, const std::string& label) {
    if (position_ + count > kMax32) {
      *error_ = label.empty() ? "the package would reach 4 GiB with its directory"
                              : label + ": the package would reach 4 GiB";
      return false;
    }
    std::string problem;
    if (count != 0 && !sink_.Write(bytes, count, &problem)) return Fail(problem);
    position_ += count;
    return true;
  }
  bool PadTo16(const std::string& label) {
    static const uint8_t zeros[16] = {};
    return Write(zeros, size_t((16 - position_ % 16) % 16), label);
  }
  bool TruncateTo(uint64_t size) {
    std::string problem;
    if (!sink_.TruncateTo(size, &problem)) return Fail(problem);
    position_ = size;
    return true;
  }
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count) {
    std::string problem;
    return sink_.WriteAt(offset, bytes, count, &problem) || Fail(problem);
  }

 private:
  bool Fail(const std::string& problem) {
    *error_ = problem.empty() ? "the package could not be written" : problem;
    return false;
  }
  PackageSink& sink_;
  std::string* error_;
  uint64_t position_ = 0;
};

// The workers and the ring of slots they fill; the calling thread takes the slots in
// task order. Destroying it stops the workers and joins them, also when the calling
// thread leaves by an exception.
class ParsePool {
 public:
  ParsePool(const std::vector<PackerEntry>& entries, const std::vector<Task>& tasks,
            const PackOptions& options, Reader& reader, unsigned threads, size_t slots)
      : entries_(entries), tasks_(tasks), options_(options), reader_(reader),
        slots_(slots), givenUp_(new std::atomic<bool>[entries.size()]) {
    for (size_t i = 0; i < entries.size(); ++i) givenUp_[i] = false;
    pool_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      // When the system gives no more threads, the work goes on with those it gave.
      try {
        pool_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        if (pool_.empty()) throw std::bad_alloc();
        break;
      } catch (const std::bad_alloc&) {
        if (pool_.empty()) throw;
        break;
      }
    }
  }
  ~ParsePool() { Stop(); }

  // Waits for task k's slot (k in order, each once), reporting progress meanwhile.
  // Memory that ran out on a worker is std::bad_alloc here, once the workers are joined.
  Slot& Take(size_t k, const std::function<void()>& report) {
    Slot& slot = slots_[k % slots_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const uint64_t seen = parsed_.load(std::memory_order_relaxed);
      changed_.wait(lock, [&] {
        return slot.ready || outOfMemory_ || parsed_.load(std::memory_order_relaxed) != seen;
      });
      if (outOfMemory_) {
        lock.unlock();
        Stop();
        throw std::bad_alloc();
      }
      lock.unlock();
      if (report) report();
      lock.lock();
      if (slot.ready) return slot;
    }
  }
  // Frees task k's slot for the task slots.size() later.
  void Release(size_t k) {
    Slot& slot = slots_[k % slots_.size()];
    slot.tokens = LzTokens();
    slot.problem.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = false;
      released_ = k + 1;
    }
    free_.notify_all();
  }
  // Tasks of this entry not begun yet are skipped: it is stored.
  void GiveUp(size_t entry) { givenUp_[entry] = true; }
  uint64_t Parsed() const { return parsed_.load(std::memory_order_relaxed); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    free_.notify_all();
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

 private:
  void Work() {
    const LzProgress onParsed = [this](size_t bytes) {
      parsed_.fetch_add(bytes, std::memory_order_relaxed);
      { std::lock_guard<std::mutex> lock(mutex_); }
      changed_.notify_one();
    };
    for (;;) {
      size_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [&] {
          return stop_ || next_ >= tasks_.size() || next_ < released_ + slots_.size();
        });
        if (stop_ || next_ >= tasks_.size()) return;
        k = next_++;
      }
      Slot& slot = slots_[k % slots_.size()];
      // Memory that runs out here stops every worker and is raised again on the calling
      // thread: an exception must never leave a thread's function (that ends the process).
      try {
        Run(tasks_[k], slot, onParsed);
      } catch (const std::bad_alloc&) {
        OutOfMemory();
        return;
      } catch (const std::length_error&) {
        OutOfMemory();
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.ready = true;
      }
      changed_.notify_one();
    }
  }

  void OutOfMemory() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outOfMemory_ = true;
      stop_ = true;
    }
    changed_.notify_one();
    free_.notify_all();
  }

  void Run(const Task& task, Slot& slot, const LzProgress& onParsed) {
    const PackerEntry& entry = entries_[task.entry];
    slot.skipped = givenUp_[task.entry].load();
    if (slot.skipped) {
      if (task.size != 0) onParsed(task.size);
      return;
    }
    const size_t history = size_t(std::min<uint64_t>(task.offset, kLzChunkHistory));
    if (entry.source) {
      slot.window.resize(history + task.size);
      if (!reader_.Read(entry, task.offset - history, slot.window.data(), slot.window.size(),
                        &slot.problem)) {
        if (slot.problem.empty()) slot.problem = "cannot be read";
        return;
      }
      slot.chunk = slot.window.data() + history;
    } else {
      slot.chunk = entry.data.data() + task.offset;
    }
    const LzWordCost cost = task.whole ? LzWordCostFor(task.size) : LzWordCost::PerBit;
    slot.tokens = LzParseChunk(slot.chunk - history, history, task.size, options_.parse, cost,
                               options_.progress ? onParsed : LzProgress());
  }

  const std::vector<PackerEntry>& entries_;
  const std::vector<Task>& tasks_;
  const PackOptions& options_;
  Reader& reader_;
  std::vector<Slot> slots_;
  std::unique_ptr<std::atomic<bool>[]> givenUp_;
  std::vector<std::thread> pool_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a slot is ready, or more is parsed
  std::condition_variable free_;     // a slot is free, or the workers must stop
  std::atomic<uint64_t> parsed_{0};
  size_t next_ = 0;      // the next task to begin
  size_t released_ = 0;  // the tasks the writer is done with
  bool stop_ = false;
  bool outOfMemory_ = false;
};

// Reports the bytes done on the calling thread: only more than the last report, and at
// least once.
class ProgressReport {
 public:
  explicit ProgressReport(const std::function<void(uint64_t)>& progress) : progress_(progress) {}
  void At(uint64_t done) {
    if (!progress_ || (reported_ && done <= last_)) return;
    progress_(done);
    last_ = done;
    reported_ = true;
  }

 private:
  const std::function<void(uint64_t)>& progress_;
  uint64_t last_ = 0;
  bool reported_ = false;
};

// Writes an entry's bytes as they are, in chunk-sized pieces from its source.
bool WriteStored(const PackerEntry& entry, const std::string& label, Reader& reader,
                 Output& out, std::vector<uint8_t>& buffer, size_t piece, std::string* error) {
  if (!entry.source) return out.Write(entry.data.data(), entry.data.size(), label);
  for (uint64_t offset = 0; offset < entry.sourceSize;) {
    const size_t count = size_t(std::min<uint64_t>(piece, entry.sourceSize - offset));
    buffer.resize(count);
    std::string problem;
    if (!reader.Read(entry, offset, buffer.data(), count, &problem)) {
      *error = label + ": " + (problem.empty() ? "cannot be read" : problem);
      return false;
    }
    if (!out.Write(buffer.data(), count, label)) return false;
    offset += count;
  }
  return true;
}

// Hands the stream's final bytes to the output.
bool Drain(LzStreamWriter& writer, Output& out, const std::string& label) {
  if (!out.Write(writer.FinalBytes(), writer.FinalSize(), label)) return false;
  writer.DropFinal();
  return true;
}

}  // namespace

uint64_t PackThreadMemory(size_t chunkSize, LzParse parse) {
  // An entry of one chunk is parsed whole, the Exact way when it is small enough.
  const uint64_t parseMemory =
      std::max(LzParseMemory(chunkSize, parse, LzWordCost::PerBit),
               LzParseMemory(std::min(chunkSize, kLzExactParseLimit), parse, LzWordCost::Exact));
  return parseMemory + 2 * SlotMemory(chunkSize);
}

bool WritePackageTo(const std::vector<PackerEntry>& entries, const PackOptions& options,
                    PackageSink& sink, std::string* error) {
  if (entries.size() > (kMax32 - PackageHeaderSize) / PackageEntrySize) {
    *error = "too many entries for one package (" + std::to_string(entries.size()) + ")";
    return false;
  }
  const size_t chunkSize = std::max<size_t>(options.chunkSize, 1);

  // Every entry is checked before any is compressed.
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackerEntry& entry = entries[i];
    if (std::string problem = EntryNameFieldProblem(entry.name); !problem.empty()) {
      *error = EntryLabel(i, entry.name) + ": " + problem;
      return false;
    }
    if (EntrySize(entry) > kMax32) {
      *error = EntryLabel(i, entry.name) + ": " + std::to_string(EntrySize(entry)) +
               " bytes; an entry holds less than 4 GiB";
      return false;
    }
    total += EntrySize(entry);
  }

  std::vector<Task> tasks;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!IsParsed(entries[i])) continue;
    const uint64_t size = EntrySize(entries[i]);
    uint64_t offset = 0;
    do {
      const size_t count = size_t(std::min<uint64_t>(chunkSize, size - offset));
      tasks.push_back({i, offset, count, size <= chunkSize, offset + count == size});
      offset += count;
    } while (offset < size);
  }

  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t perThread = PackThreadMemory(chunkSize, options.parse);
  if (!tasks.empty() && options.memoryLimit < perThread) {
    *error = "not enough memory: one thread of the parse needs " +
             std::to_string((perThread + (1 << 20) - 1) >> 20) + " MiB, the limit is " +
             std::to_string(options.memoryLimit >> 20) + " MiB";
    return false;
  }
  threads = unsigned(std::min<uint64_t>(threads, options.memoryLimit / perThread));
  threads = unsigned(std::min<size_t>(threads, tasks.size()));
  const size_t slotCount = std::max<size_t>(2 * size_t(threads), 2);

  Reader reader;
  Output out(sink, error);
  ProgressReport progress(options.progress);
  uint64_t doneOutside = 0;  // entry bytes done without a worker: stored or encoded
  std::unique_ptr<ParsePool> pool;
  if (!tasks.empty()) {
    pool = std::make_unique<ParsePool>(entries, tasks, options, reader, threads, slotCount);
  }
  const auto parsed = [&] { return pool ? pool->Parsed() : 0; };
  const std::function<void()> report = [&] { progress.At(doneOutside + parsed()); };

  const uint8_t header[PackageHeaderSize] = {};
  if (!out.Write(header, sizeof header, "the header")) return false;
  std::vector<uint8_t> directory(entries.size() * PackageEntrySize, 0);
  std::vector<uint8_t> buffer;  // stored data read from a source
  size_t nextTask = 0;

  for (size_t i = 0; i < entries.size(); ++i) {
    const PackerEntry& entry = entries[i];
    const std::string label = EntryLabel(i, entry.name);
    const uint64_t size = EntrySize(entry);
    const uint64_t blockStart = out.Position();
    bool compressed = entry.storage != PackerEntry::Storage::Stored;
    if (entry.storage == PackerEntry::Storage::Encoded || entry.storage == PackerEntry::Storage::Delta) {
      if (!WriteStored(entry, label, reader, out, buffer, chunkSize, error)) return false;
      doneOutside += size;
    } else if (compressed) {
      // The entry's one stream, its chunks' tokens in order. Auto gives it up for stored
      // as soon as it is no smaller than the data.
      const bool mayStore = entry.storage == PackerEntry::Storage::Auto;
      LzStreamWriter writer;
      bool last;
      do {
        const Task& task = tasks[nextTask];
        last = task.last;
        Slot& slot = pool->Take(nextTask, report);
        if (!slot.problem.empty()) {
          *error = label + ": " + slot.problem;
          return false;
        }
        if (compressed && !slot.skipped) {
          const uint8_t* bytes = slot.chunk;
          for (size_t k = 0; k < slot.tokens.size();) {
            const size_t count = std::min<size_t>(slot.tokens.size() - k, 4096);
            bytes = LzWriteTokens(writer, bytes, slot.tokens.data() + k, count);
            k += count;
            if (mayStore && writer.Size() >= size) break;
            if (writer.FinalSize() >= kSinkPiece && !Drain(writer, out, label)) return false;
          }
          if (last) writer.EndMarker();
          if (mayStore && writer.Size() >= size) {
            compressed = false;
            pool->GiveUp(i);
          }
        }
        pool->Release(nextTask++);
      } while (!last);
      if (compressed) {
        if (writer.Size() > kMax32) {
          *error = label + ": the compressed data reaches 4 GiB";
          return false;
        }
        if (!Drain(writer, out, label)) return false;
        const std::vector<uint8_t> rest = std::move(writer).Finish();
        if (!out.Write(rest.data(), rest.size(), label)) return false;
      } else {
        if (!out.TruncateTo(blockStart)) return false;
        if (!WriteStored(entry, label, reader, out, buffer, chunkSize, error)) return false;
      }
    } else {
      if (!WriteStored(entry, label, reader, out, buffer, chunkSize, error)) return false;
      doneOutside += size;
    }
    const uint64_t blockSize = out.Position() - blockStart;
    if (!out.PadTo16(label)) return false;
    report();

    // The record, field by field in little-endian order; the name's zero padding also
    // terminates it.
    uint8_t* record = directory.data() + i * PackageEntrySize;
    std::memcpy(record, entry.name.data(), entry.name.size());
    record[15] = entry.storage == PackerEntry::Storage::Delta ? DeltaEntryFlags
                 : compressed                                 ? EntryFlagCompressed
                                                              : EntryFlagStored;
    PutU32(record + 16, uint32_t(entry.lastWriteTime));
    PutU32(record + 20, uint32_t(entry.lastWriteTime >> 32));
    PutU32(record + 24, entry.storage == PackerEntry::Storage::Encoded ? entry.encodedSize
                                                                       : uint32_t(size));
    PutU32(record + 28, uint32_t(blockSize));
  }
  if (pool) pool->Stop();
  if (!entries.empty()) progress.At(total);

  const uint64_t directoryOffset = out.Position();
  const std::string directoryLabel;
  if (options.compressDirectory) {
    const std::vector<uint8_t> stream = LzEncode(directory.data(), directory.size(), options.parse);
    if (!out.Write(stream.data(), stream.size(), directoryLabel)) return false;
  } else {
    if (!out.Write(directory.data(), directory.size(), directoryLabel)) return false;
  }

  uint8_t filled[PackageHeaderSize];
  std::memcpy(filled, "QPK", 4);
  PutU32(filled + 4, options.compressDirectory ? HeaderFlagDirectoryCompressed : 0);
  PutU32(filled + 8, uint32_t(directoryOffset));
  PutU32(filled + 12, uint32_t(entries.size()));
  return out.WriteAt(0, filled, sizeof filled);
}

namespace {

// The image in memory.
class VectorSink : public PackageSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& image) : image_(image) {}
  bool Write(const uint8_t* bytes, size_t count, std::string*) override {
    image_.insert(image_.end(), bytes, bytes + count);
    return true;
  }
  bool TruncateTo(uint64_t size, std::string*) override {
    image_.resize(size_t(size));
    return true;
  }
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string*) override {
    std::memcpy(image_.data() + offset, bytes, count);
    return true;
  }

 private:
  std::vector<uint8_t>& image_;
};

}  // namespace

bool WritePackage(const std::vector<PackerEntry>& entries, const PackOptions& options,
                  std::vector<uint8_t>* image, std::string* error) {
  std::vector<uint8_t> out;
  VectorSink sink(out);
  if (!WritePackageTo(entries, options, sink, error)) return false;
  *image = std::move(out);
  return true;
}
