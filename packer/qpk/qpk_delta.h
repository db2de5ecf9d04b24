// The delta entries of a package built against earlier releases (--base): for every file
// an update line writes, the new file's size and digest and a patch from each release's
// file where that is smaller than the whole entry (docs/patch-format.md has the layout).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/lz/package_writer.h"
#include "packer/qpk/qpk_folder.h"
#include "packer/qpk/qpk_options.h"
#include "packer/qpk/qpk_report.h"

namespace qpk {

// One patch the package carries, for the summary.
struct PatchMade {
  std::string entry;      // the file's entry name (code page 932)
  std::string base;       // the --base it starts from, as given
  uint64_t fileSize = 0;  // the new file's size
  uint64_t stored = 0;    // the patch's stream, in bytes
  bool wholeLeftOut = false;
};

// For `options.bases` (none: nothing changes), the delta entries of the folder's entries
// `entries` (those of `files`, in the same order, the script among them converted): the
// whole entries the patches make needless are taken out, and after the rest one delta
// entry for each entry an update line writes, in their order, named as the format says.
// The patches made are listed in `made`. False after a message: a base that is no folder,
// a base file that cannot be read, a script that cannot be examined, memory for the diff.
bool AddDeltaEntries(const std::vector<FolderFile>& files, std::vector<PackerEntry>* entries,
                     const Options& options, std::vector<PatchMade>* made, Reporter& report);

// The summary's lines for the patches (after the line that says what was written).
void WritePatchSummary(const std::vector<PatchMade>& made, std::ostream& out);

}  // namespace qpk
