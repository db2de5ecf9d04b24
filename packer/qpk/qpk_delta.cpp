// The delta entries of a --base build, as docs/patch-format.md lays them out:
//
// - every entry that an update line writes gets one delta entry, after all whole entries
//   and in their order: the new file's size, digest and time, and one patch per distinct
//   file (by digest) that the bases hold at the targets of its lines that are no kept
//   data files (d), when the patch's stream is smaller than the whole entry would be
//   stored; a base file that already is the new file gets none;
// - the whole entry is left out when the file has a patch, --full is not given, no d line
//   writes it, and every base holds, at every target of its other lines, a file that is
//   the new file or that a patch starts from: each release can then be updated without it.
//   The update script itself always stays whole: the updater reads it from the package;
// - a delta entry is named like its file when the whole entry is left out (an updater
//   that knows no delta entries finds it there and refuses it as damage), else "~D" and
//   four hexadecimal digits, the lowest that no other entry's name has.
//
// Each new file and each base file is read whole in place (mapped) for the diff; the
// whole entry's stored size is found only when a patch is not surely smaller than it (a
// stream shorter than the file's size / 91 always is, LzMaxDecodedSize), by compressing
// the file as the package writer does, into nothing but a count.
#include "packer/qpk/qpk_delta.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "common/session.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_patch.h"
#include "packer/check/script_check.h"
#include "packer/lz/delta_entry.h"
#include "packer/lz/patch_diff.h"
#include "packer/qpk/qpk_bases.h"
#include "packer/qpk/qpk_files.h"
#include "packer/qpk/qpk_script_report.h"
#include "packer/system/mapped_file.h"
#include "packer/text/entry_names.h"

namespace fs = std::filesystem;

namespace qpk {

namespace {

// The package writer's output for one entry, counted and dropped: the entry's stored
// size is in the directory's one record, the last 32 bytes written (the directory stored).
class CountingSink : public PackageSink {
 public:
  bool Write(const uint8_t* bytes, size_t count, std::string*) override {
    tail_.insert(tail_.end(), bytes + (count > PackageEntrySize ? count - PackageEntrySize : 0), bytes + count);
    if (tail_.size() > PackageEntrySize) tail_.erase(tail_.begin(), tail_.end() - PackageEntrySize);
    return true;
  }
  bool TruncateTo(uint64_t, std::string*) override {
    tail_.clear();
    return true;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t, std::string*) override { return true; }
  std::optional<uint32_t> StoredSize() const {
    if (tail_.size() != PackageEntrySize) return {};
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | tail_[size_t(28 + i)];
    return size;
  }

 private:
  std::vector<uint8_t> tail_;
};

// The file an entry holds, whole in memory: the script's converted bytes, or the
// folder's file mapped.
struct NewFile {
  tool::MappedFile mapped;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

bool OpenNewFile(const FolderFile& file, const PackerEntry& entry, NewFile* open, Reporter& report) {
  if (!entry.source) {
    open->data = entry.data.data();
    open->size = entry.data.size();
    return true;
  }
  std::string problem;
  if (!open->mapped.Open(file.path, &problem)) {
    report.Error(Label(file.path), problem);
    return false;
  }
  if (open->mapped.size() != entry.sourceSize) {
    report.Error(Label(file.path), "changed while qpk read it: it was " + std::to_string(entry.sourceSize) +
                                       " bytes and is now " + std::to_string(open->mapped.size()));
    return false;
  }
  open->data = open->mapped.data();
  open->size = open->mapped.size();
  return true;
}

// The whole entry's stored size as the package writer makes it (with the options'
// parse, and stored when --store is given).
bool WholeStoredSize(const PackerEntry& entry, const NewFile& file, const Options& options, uint64_t* stored,
                     Reporter& report) {
  if (options.store) {
    *stored = file.size;
    return true;
  }
  PackerEntry alone;
  alone.name = entry.name;
  alone.lastWriteTime = entry.lastWriteTime;
  alone.storage = entry.storage;
  const uint8_t* data = file.data;
  alone.source = [data](uint64_t offset, uint8_t* to, size_t count, std::string*) {
    std::memcpy(to, data + offset, count);
    return true;
  };
  alone.sourceSize = file.size;
  PackOptions packOptions;
  packOptions.compressDirectory = false;
  packOptions.parse = options.fast ? LzParse::Lazy : LzParse::Optimal;
  packOptions.threads = options.threads;
  CountingSink sink;
  std::string problem;
  if (!WritePackageTo({alone}, packOptions, sink, &problem)) {
    report.Error(DisplayText(entry.name), problem);
    return false;
  }
  const std::optional<uint32_t> size = sink.StoredSize();
  if (!size) {
    report.Error(DisplayText(entry.name), "the package writer gave no directory record");
    return false;
  }
  *stored = *size;
  return true;
}

// A base file of one line: where it lies, and what is there.
struct BaseFile {
  size_t base;  // index into options.bases
  fs::path path;
  BaseFileState state;
};

// What the lines make of one entry.
struct EntryUse {
  bool used = false;
  bool data = false;  // a d line writes it
  std::vector<const ScriptUpdateLine*> patched;  // its other lines
  std::vector<BaseFile> baseFiles;               // each base's file at each of their targets
};

std::string DeltaName(uint32_t number) {
  char name[8];
  std::snprintf(name, sizeof name, "~D%04X", unsigned(number));
  return name;
}

}  // namespace

bool AddDeltaEntries(const std::vector<FolderFile>& files, std::vector<PackerEntry>* entries,
                     const Options& options, std::vector<PatchMade>* made, Reporter& report) {
  made->clear();
  if (options.bases.empty()) return true;
  if (!CheckBaseFolders(options.bases, report)) return false;
  std::vector<PackerEntry>& all = *entries;

  // The lines, from the script as the package holds it.
  std::vector<ScriptUpdateLine> lines;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!IsScriptName(all[i].name)) continue;
    std::string problem;
    if (!ReadScriptUpdateLines(all[i].data, &lines, &problem)) {
      report.Error(Label(files[i].path), problem);
      return false;
    }
    break;
  }
  std::map<std::string, size_t> byName;  // folded entry name -> entry
  for (size_t i = 0; i < all.size(); ++i) byName.emplace(FoldCase(all[i].name), i);
  std::vector<EntryUse> uses(all.size());
  for (const ScriptUpdateLine& line : lines) {
    const auto found = byName.find(FoldCase(line.entry));
    if (found == byName.end()) continue;  // a line the check let pass (--no-check)
    EntryUse& use = uses[found->second];
    use.used = true;
    if (line.kind == KindData) {
      use.data = true;
    } else {
      use.patched.push_back(&line);
    }
  }

  // Every base file, looked at before any is read: what the progress bar counts.
  uint64_t total = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    EntryUse& use = uses[i];
    const uint64_t size = all[i].source ? all[i].sourceSize : all[i].data.size();
    for (size_t b = 0; b < options.bases.size(); ++b) {
      std::set<fs::path> seen;  // two lines of one target are one file
      for (const ScriptUpdateLine* line : use.patched) {
        BaseFile file;
        file.base = b;
        std::string problem;
        if (!BaseFilePath(options.bases[b], line->target, options.names, &file.path, &problem)) {
          report.Error(options.bases[b], problem);
          return false;
        }
        if (!seen.insert(file.path).second) continue;
        file.state = LookAtBaseFile(file.path);
        if (file.state.kind == BaseFileState::Kind::Other) {
          report.Error(Label(file.path), "not a file: the base's file at the target of [UPDATE] UpdateFile" +
                                             std::string(line->number < 10 ? "0" : "") + std::to_string(line->number) +
                                             " cannot be read");
          return false;
        }
        if (file.state.kind == BaseFileState::Kind::File) total += size;
        use.baseFiles.push_back(std::move(file));
      }
    }
  }

  ProgressBar bar(report.stream(), options.progressTerminal && !options.quiet, "patching", total);
  const ProgressAttachment attached(report, bar);
  uint64_t done = 0;
  const LzParse parse = options.fast ? LzParse::Lazy : LzParse::Optimal;

  std::vector<PackerEntry> deltas;
  std::vector<size_t> deltaOf;       // the entry each delta entry stands for
  std::vector<bool> leftOut(all.size(), false);
  for (size_t i = 0; i < all.size(); ++i) {
    const EntryUse& use = uses[i];
    if (!use.used) continue;
    NewFile file;
    if (!OpenNewFile(files[i], all[i], &file, report)) return false;
    const uint64_t digest = DeltaDigest(0, file.data, size_t(file.size));
    std::optional<uint64_t> stored;  // the whole entry's, once it had to be found
    std::vector<DeltaPatchInput> patches;
    std::vector<PatchMade> patchesMade;
    // Each distinct base file, by size and digest: whether the updater can make the new
    // file from it (it is the new file, or a patch starts from it).
    std::map<std::pair<uint64_t, uint64_t>, bool> seen;
    bool everyBaseCanUpdate = true;
    for (const BaseFile& baseFile : use.baseFiles) {
      if (baseFile.state.kind == BaseFileState::Kind::Missing) {
        everyBaseCanUpdate = false;
        continue;
      }
      tool::MappedFile source;
      std::string problem;
      if (!source.Open(baseFile.path, &problem)) {
        report.Error(Label(baseFile.path), problem);
        return false;
      }
      const uint64_t sourceDigest = DeltaDigest(0, source.data(), size_t(source.size()));
      const std::pair<uint64_t, uint64_t> key{source.size(), sourceDigest};
      if (key == std::make_pair(file.size, digest)) {
        seen.emplace(key, true);  // already the new file
        bar.Update(done += file.size);
        continue;
      }
      if (const auto known = seen.find(key); known != seen.end()) {
        everyBaseCanUpdate = everyBaseCanUpdate && known->second;
        bar.Update(done += file.size);
        continue;
      }
      PatchDiff diff;
      const uint64_t before = done;
      if (!DiffFiles(source.data(), source.size(), file.data, file.size, &diff, &problem,
                     [&](uint64_t more) { bar.Update(done += more); }, options.threads)) {
        report.Error(Label(baseFile.path), "cannot diff it with " + Label(files[i].path) + ": " + problem);
        return false;
      }
      done = before + file.size;
      bar.Update(done);
      if (diff.commands.size() > 0xFFFFFFFFu) {  // a delta entry cannot carry it
        seen.emplace(key, false);
        everyBaseCanUpdate = false;
        continue;
      }
      EncodedPatch encoded = EncodePatch(diff.commands, parse);
      const uint64_t patchSize = encoded.Size();
      bool smaller = LzMaxDecodedSize(patchSize) < file.size;
      if (!smaller) {
        if (!stored) {
          uint64_t size = 0;
          if (!WholeStoredSize(all[i], file, options, &size, report)) return false;
          stored = size;
        }
        smaller = patchSize < *stored;
      }
      seen.emplace(key, smaller);
      if (!smaller) {
        everyBaseCanUpdate = false;
        continue;
      }
      DeltaPatchInput patch;
      patch.sourceSize = source.size();
      patch.sourceDigest = sourceDigest;
      patch.label = BaseLabel(options.bases[baseFile.base]);
      patch.encoded = std::move(encoded);
      patches.push_back(std::move(patch));
      PatchMade summary;
      summary.entry = all[i].name;
      summary.base = options.bases[baseFile.base];
      summary.fileSize = file.size;
      summary.stored = patchSize;
      patchesMade.push_back(std::move(summary));
    }
    leftOut[i] = !patches.empty() && !options.full && !use.data && everyBaseCanUpdate && !IsScriptName(all[i].name);
    for (PatchMade& patch : patchesMade) patch.wholeLeftOut = leftOut[i];
    made->insert(made->end(), patchesMade.begin(), patchesMade.end());

    PackerEntry delta;
    delta.lastWriteTime = all[i].lastWriteTime;
    delta.storage = PackerEntry::Storage::Delta;
    std::string problem;
    if (!MakeDeltaEntry(all[i].name, file.size, digest, patches, parse, &delta.data, &problem)) {
      report.Error(Label(files[i].path), problem);
      return false;
    }
    deltas.push_back(std::move(delta));
    deltaOf.push_back(i);
  }

  // The names: like the file when its whole entry is left out, else the lowest "~D"
  // number that no other entry has.
  std::set<std::string> taken;  // folded
  for (size_t i = 0; i < all.size(); ++i) taken.insert(FoldCase(all[i].name));
  uint32_t next = 0;
  for (size_t d = 0; d < deltas.size(); ++d) {
    const size_t i = deltaOf[d];
    if (leftOut[i]) {
      deltas[d].name = all[i].name;
      continue;
    }
    while (next <= 0xFFFF && taken.count(FoldCase(DeltaName(next)))) ++next;
    if (next > 0xFFFF) {
      report.Error(options.output, "not written: no name of the form ~DXXXX is left for a delta entry");
      return false;
    }
    deltas[d].name = DeltaName(next);
    taken.insert(FoldCase(deltas[d].name));
  }
  std::vector<PackerEntry> kept;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!leftOut[i]) kept.push_back(std::move(all[i]));
  }
  for (PackerEntry& delta : deltas) kept.push_back(std::move(delta));
  all = std::move(kept);
  return true;
}

void WritePatchSummary(const std::vector<PatchMade>& made, std::ostream& out) {
  for (const PatchMade& patch : made) {
    out << "  " << DisplayText(patch.entry) << " from " << patch.base << ": a patch of " << patch.stored
        << " bytes (the whole file: " << patch.fileSize << " bytes, " << (patch.wholeLeftOut ? "left out" : "kept")
        << ")\n";
  }
}

}  // namespace qpk
