// The earlier releases qpk is given with --base: folders laid out as the installation, so
// that an update line's target path (relative to the installation's folder) names the
// release's file in each. pack and build make patches from their files; verify and
// extract rebuild the new files from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qpk_format/package_patch.h"
#include "packer/check/script_check.h"
#include "packer/qpk/qpk_reading.h"
#include "packer/qpk/qpk_report.h"
#include "packer/text/entry_names.h"

namespace qpk {

// Each --base must be a folder; false after naming each one that is not.
bool CheckBaseFolders(const std::vector<std::string>& bases, Reporter& report);

// The label a patch from `base` carries: the folder's last name, in code page 932 where it
// has a faithful form (other characters become '?'), cut to 15 bytes on a character's end.
std::string BaseLabel(const std::string& base);

// The file at the target path `target` (code page 932, backslashes or slashes between
// its parts, as the script writes it) inside the folder `base`, each part made a file name
// as extract makes one of an entry name (`mode`). False with why in `problem`.
bool BaseFilePath(const std::string& base, const std::string& target, NameMode mode,
                  std::filesystem::path* path, std::string* problem);

// What lies at a base file's path: nothing, a regular file of `size` bytes, or something
// else (a folder, a link to nowhere, a device), which qpk refuses to read as a release's
// file.
struct BaseFileState {
  enum class Kind { Missing, File, Other } kind = Kind::Missing;
  uint64_t size = 0;
};
BaseFileState LookAtBaseFile(const std::filesystem::path& path);

// The size and CRC-64 (DeltaDigest) of the file at `path`, read through once. False with
// why in `problem`.
bool DigestOfFile(const std::filesystem::path& path, uint64_t* size, uint64_t* digest, std::string* problem);

// Gives the bytes of the file at `path` to `sink` in order; false with why in `problem`
// when it cannot be read (or, leaving `problem` empty, when the sink refused them).
bool CopyFileTo(const std::filesystem::path& path, const std::function<bool(const uint8_t*, uint32_t)>& sink,
                std::string* problem);

// Applies `patch` of `view` to the file at `source` (already known to be of the patch's
// SourceSize bytes), giving the result to `sink` in order (false from it stops the patch:
// SinkRefused). When the file cannot be opened or read, the report says SourceFailed and
// `problem` why.
PatchReport ApplyPatchToFile(const DeltaView& view, const DeltaPatchView& patch, const std::filesystem::path& source,
                             const std::function<bool(const uint8_t*, uint32_t)>& sink, std::string* problem);

// Whether the commands of `patch` decode and are well-formed without its source: applied
// to a source of zeros, any outcome but DigestMismatch (the result of zeros is not the
// new file) is a fault of the patch itself. Ok or DigestMismatch mean it is consistent.
PatchReport CheckPatchWithoutSource(const DeltaView& view, const DeltaPatchView& patch);

// The update lines of an opened package's script (the first whole entry of the script's
// name), as the updater reads them; false after a message when the script cannot be read.
// A package without a script has no lines.
bool PackageUpdateLines(const std::string& path, const OpenedPackage& package,
                        std::vector<ScriptUpdateLine>* lines, bool* hasScript, Reporter& report);

// The lines among `lines` that write the file `entry` (compared as the updater compares
// names) and are no kept data files (d): the lines a patch of it starts from.
std::vector<const ScriptUpdateLine*> PatchedLinesOf(const std::vector<ScriptUpdateLine>& lines,
                                                    const std::string& entry);

// The patch of `view` that starts from a file of `size` bytes with `digest`: its index.
std::optional<uint32_t> PatchFrom(const DeltaView& view, uint64_t size, uint64_t digest);

// "1 patch", "2 patches".
std::string PatchCount(size_t count);

}  // namespace qpk
