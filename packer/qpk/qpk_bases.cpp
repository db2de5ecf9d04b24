#include "packer/qpk/qpk_bases.h"

#include <cstring>
#include <system_error>

#include "common/session.h"
#include "cp932_text/cp932_text.h"
#include "packer/qpk/qpk_script_report.h"
#include "packer/system/tool_platform.h"
#include "packer/text/text_encoding.h"

namespace fs = std::filesystem;

namespace qpk {

namespace {

// The work block ApplyPatch decodes in: a window of 1 MiB (fewer, larger pieces for the
// sink than the least window gives) and the copy buffer.
constexpr uint32_t kPatchWork = (1u << 20) + PatchCopyBytes;

// A file read in pieces of this size for its digest.
constexpr size_t kDigestPiece = size_t(1) << 20;

struct FileApplying {
  tool::File file;
  const std::function<bool(const uint8_t*, uint32_t)>* sink;
  std::string problem;
};

int ReadFromFile(void* context, uint64_t offset, uint8_t* to, uint32_t count) {
  FileApplying& a = *static_cast<FileApplying*>(context);
  size_t got = 0;
  if (!a.file.ReadAt(offset, to, count, &got, &a.problem)) return 0;
  if (got != count) {
    a.problem = "it ended early: it was changed while qpk read it";
    return 0;
  }
  return 1;
}

int GiveToSink(void* context, const uint8_t* bytes, uint32_t count) {
  FileApplying& a = *static_cast<FileApplying*>(context);
  return (*a.sink)(bytes, count) ? 1 : 0;
}

int ReadZeros(void*, uint64_t, uint8_t* to, uint32_t count) {
  std::memset(to, 0, count);
  return 1;
}

int Discard(void*, const uint8_t*, uint32_t) { return 1; }

}  // namespace

bool CheckBaseFolders(const std::vector<std::string>& bases, Reporter& report) {
  bool fine = true;
  for (const std::string& base : bases) {
    std::error_code ec;
    const fs::file_status status = fs::status(tool::PathFromUtf8(base), ec);
    if (!fs::exists(status)) {
      report.Error(base, "no such folder (--base names an earlier release, laid out as its installation)");
      fine = false;
    } else if (!fs::is_directory(status)) {
      report.Error(base, "not a folder (--base names an earlier release, laid out as its installation)");
      fine = false;
    }
  }
  return fine;
}

std::string BaseLabel(const std::string& base) {
  fs::path path = tool::PathFromUtf8(base);
  std::error_code ec;
  const fs::path whole = fs::weakly_canonical(path, ec);
  if (!ec) path = whole;
  path = path.lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  const std::string name = tool::Utf8FromPath(path.filename());
  // Character by character, so that one without a faithful form costs only itself.
  std::string cp932;
  uint32_t codePoint = 0;
  for (size_t at = 0; at < name.size();) {
    const size_t length = Utf8SequenceLength(name, at, &codePoint);
    if (length == 0) {
      cp932 += '?';
      ++at;
      continue;
    }
    const Cp932Form form = Cp932FormOf(name.substr(at, length));
    cp932 += form.kind == Cp932Form::Kind::Faithful ? form.cp932 : "?";
    at += length;
  }
  size_t end = 0;
  for (size_t at = 0; at < cp932.size();) {
    const size_t next = NextCharacter(cp932.data(), at, IsCp932LeadByte, cp932.size());
    if (next > DeltaLabelBytes - 1) break;
    end = at = next;
  }
  return cp932.substr(0, end);
}

bool BaseFilePath(const std::string& base, const std::string& target, NameMode mode, fs::path* path,
                  std::string* problem) {
  fs::path joined = tool::PathFromUtf8(base);
  size_t begin = 0;
  for (size_t at = 0; at <= target.size();) {
    const bool end = at == target.size();
    if (end || target[at] == '\\' || target[at] == '/') {
      if (at > begin) {
        fs::path part;
        if (!FileNameOf(std::string_view(target).substr(begin, at - begin), mode, &part, problem)) {
          *problem = "the target path \"" + DisplayText(target) + "\": " + *problem;
          return false;
        }
        joined /= part;
      }
      if (end) break;
      begin = ++at;
      continue;
    }
    at = NextCharacter(target.data(), at, IsCp932LeadByte, target.size());
  }
  *path = joined;
  return true;
}

BaseFileState LookAtBaseFile(const fs::path& path) {
  BaseFileState state;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return state;
  if (!fs::is_regular_file(status)) {
    state.kind = BaseFileState::Kind::Other;
    return state;
  }
  state.kind = BaseFileState::Kind::File;
  state.size = fs::file_size(path, ec);
  if (ec) state.kind = BaseFileState::Kind::Other;
  return state;
}

bool DigestOfFile(const fs::path& path, uint64_t* size, uint64_t* digest, std::string* problem) {
  tool::File file;
  std::string reason;
  if (!file.OpenForReading(path, &reason)) {
    *problem = "cannot open: " + reason;
    return false;
  }
  std::vector<uint8_t> piece(kDigestPiece);
  uint64_t at = 0, crc = 0;
  for (;;) {
    size_t got = 0;
    if (!file.ReadAt(at, piece.data(), piece.size(), &got, &reason)) {
      *problem = "cannot read: " + reason;
      return false;
    }
    crc = DeltaDigest(crc, piece.data(), got);
    at += got;
    if (got < piece.size()) break;
  }
  *size = at;
  *digest = crc;
  return true;
}

bool CopyFileTo(const fs::path& path, const std::function<bool(const uint8_t*, uint32_t)>& sink,
                std::string* problem) {
  tool::File file;
  std::string reason;
  if (!file.OpenForReading(path, &reason)) {
    *problem = "cannot open: " + reason;
    return false;
  }
  std::vector<uint8_t> piece(kDigestPiece);
  for (uint64_t at = 0;;) {
    size_t got = 0;
    if (!file.ReadAt(at, piece.data(), piece.size(), &got, &reason)) {
      *problem = "cannot read: " + reason;
      return false;
    }
    if (got != 0 && !sink(piece.data(), uint32_t(got))) return false;
    at += got;
    if (got < piece.size()) return true;
  }
}

PatchReport ApplyPatchToFile(const DeltaView& view, const DeltaPatchView& patch, const fs::path& source,
                             const std::function<bool(const uint8_t*, uint32_t)>& sink, std::string* problem) {
  FileApplying applying;
  applying.sink = &sink;
  if (!applying.file.OpenForReading(source, &applying.problem)) {
    *problem = "cannot open: " + applying.problem;
    return {PatchStatus::SourceFailed, {LzStatus::Ok, 0, 0}, 0};
  }
  std::vector<uint8_t> work(kPatchWork);
  const PatchReport report =
      ApplyPatch(view, patch, work.data(), uint32_t(work.size()), ReadFromFile, GiveToSink, &applying);
  if (report.status == PatchStatus::SourceFailed) *problem = "cannot read: " + applying.problem;
  return report;
}

PatchReport CheckPatchWithoutSource(const DeltaView& view, const DeltaPatchView& patch) {
  std::vector<uint8_t> work(kPatchWork);
  return ApplyPatch(view, patch, work.data(), uint32_t(work.size()), ReadZeros, Discard, nullptr);
}

bool PackageUpdateLines(const std::string& path, const OpenedPackage& package, std::vector<ScriptUpdateLine>* lines,
                        bool* hasScript, Reporter& report) {
  lines->clear();
  *hasScript = false;
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    const PackageEntry& entry = package.directory[i];
    if (IsDeltaEntry(entry) || !IsScriptName(EntryName(entry))) continue;
    const std::string where = path + ": " + EntryLabel(i, EntryName(entry));
    EntryReader reader(package);
    const EntryData data = reader.Read(i);
    if (!data.sound()) {
      report.Error(where, data.problem);
      return false;
    }
    const std::vector<uint8_t> script(data.bytes, data.bytes + entry.EntrySize);
    std::string problem;
    if (!ReadScriptUpdateLines(script, lines, &problem)) {
      report.Error(where, problem);
      return false;
    }
    *hasScript = true;
    return true;
  }
  return true;
}

std::vector<const ScriptUpdateLine*> PatchedLinesOf(const std::vector<ScriptUpdateLine>& lines,
                                                    const std::string& entry) {
  std::vector<const ScriptUpdateLine*> patched;
  const std::string folded = FoldCase(entry);
  for (const ScriptUpdateLine& line : lines) {
    if (line.kind != KindData && FoldCase(line.entry) == folded) patched.push_back(&line);
  }
  return patched;
}

std::optional<uint32_t> PatchFrom(const DeltaView& view, uint64_t size, uint64_t digest) {
  for (uint32_t k = 0; k < view.PatchCount; ++k) {
    const DeltaPatchView patch = DeltaPatchAt(view, k);
    if (patch.SourceSize == size && patch.SourceDigest == digest) return k;
  }
  return {};
}

std::string PatchCount(size_t count) { return Plural(count, "patch", "patches"); }

}  // namespace qpk
