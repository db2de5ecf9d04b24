// The publisher tool's words for a delta entry's faults, in a file of their own: a
// program that never shows them (the updater) does not carry them.
#include "qpk_format/package_patch.h"

const char* DescribeDeltaFault(DeltaFault fault) {
  switch (fault) {
    case DeltaFault::None: return "sound";
    case DeltaFault::TooShort: return "the delta entry is shorter than its header and patch records";
    case DeltaFault::BadMagic: return "the delta entry does not begin with \"QPD@\"";
    case DeltaFault::BadVersion: return "the delta entry's version or record sizes are unknown";
    case DeltaFault::NameUnterminated: return "a name in the delta entry has no zero byte inside its field";
    case DeltaFault::StreamOutside: return "a patch's stream or stored bytes lie outside the delta entry";
    case DeltaFault::StreamTooDense: return "a patch's stream cannot decode to the size it claims";
  }
  return "unknown fault";
}

const char* DescribePatchStatus(PatchStatus status) {
  switch (status) {
    case PatchStatus::Ok: return "sound";
    case PatchStatus::StreamDamaged: return "the patch's stream is damaged";
    case PatchStatus::CommandDamaged: return "a patch command is cut off or copies from outside the old file";
    case PatchStatus::ResultTooLong: return "the patch makes more bytes than the new file has";
    case PatchStatus::ResultShort: return "the patch makes fewer bytes than the new file has";
    case PatchStatus::DigestMismatch: return "the patched file's digest differs from the new file's";
    case PatchStatus::SourceFailed: return "the old file could not be read";
    case PatchStatus::SinkRefused: return "the patched file could not be written";
  }
  return "unknown status";
}
