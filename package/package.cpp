// The updater's package operations, over the format layer.
//
// The package image is the program's own resource, used in place and never written.
// OpenPackage checks every bound of the format once, so the walks and decodes that
// follow can trust the directory: every entry's data lies inside the image and every
// offset fits in 32 bits.
#include "package/package.h"

#include "common/helpers.h"
#include "common/session.h"
#include "cp932_text/cp932_text.h"

namespace {

const char TextEntryMissing[] = "Can't Find File in Resource !!";
const char TextNoMemory[] = "Can't Allocate Memory !!";
const char TextEntryDamaged[] = "Can't Decode File in Resource !!";
// ディスク容量が足りません。%s%s ドライブに %s バイトの空き容量が必要です
// (the first %s is the caller's line break, or nothing; the last the missing bytes)
const char TextDiskShortfall[] =
    "\x83\x66\x83\x42\x83\x58\x83\x4E\x97\x65\x97\xCA\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9"
    "\x82\xF1\x81\x42%s%s \x83\x68\x83\x89\x83\x43\x83\x75\x82\xC9 %s \x83\x6F\x83\x43\x83\x67"
    "\x82\xCC\x8B\xF3\x82\xAB\x97\x65\x97\xCA\x82\xAA\x95\x4B\x97\x76\x82\xC5\x82\xB7";

typedef BOOL(WINAPI* DiskFreeSpaceExFunction)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                              PULARGE_INTEGER);

// Found once, kept for the life of the process; searched again while not found.
DiskFreeSpaceExFunction CachedDiskFreeSpaceEx = nullptr;

// Creates a fresh temporary file in the target's folder; its name goes to `temporary`,
// and to `note` (when given) before each attempt to create it. The process id keeps two
// updaters apart; CREATE_NEW keeps any existing file intact.
// The handle may delete the file, and others may only move or delete it: so it can be
// moved over the target while this handle stays open, and nobody else writes it.
HANDLE CreateTemporaryBeside(const char* target, char* temporary, NoteTemporaryFunction note = nullptr) {
  const uint32_t folder = FolderPartLength(target);
  // "~upd" + 8 hex digits + "_" + 4 hex digits + ".tmp" and the NUL.
  if (folder + TemporaryNameBytes + 1 > PathBytes) return INVALID_HANDLE_VALUE;
  for (uint32_t i = 0; i < folder; ++i) temporary[i] = target[i];
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    // Numbered through the process, so that no two files of one run share a name.
    wsprintfA(temporary + folder, "~upd%08X_%04X.tmp", unsigned(GetCurrentProcessId()),
              unsigned(UpdateSession.TemporaryNumber++ & 0xFFFF));
    if (note != nullptr) {
      // A name that is taken is another's: passed over before the journal names it.
      if (GetFileAttributesA(temporary) != INVALID_FILE_ATTRIBUTES) continue;
      if (!note(temporary, target)) break;
    }
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Deletes the temporary file through its handle, so that its name is not looked up
// again; by name once the handle is closed where the file system cannot do that.
void DiscardTemporary(HANDLE file, const char* temporary) {
  FILE_DISPOSITION_INFO discard = {TRUE};
  const BOOL marked = SetFileInformationByHandle(file, FileDispositionInfo, &discard, sizeof discard);
  CloseHandle(file);
  if (!marked) DeleteFileA(temporary);
}

// The window an entry is decoded through; null when it cannot be had. Without a run, a
// new block for the caller to release; in a run, the kept one, made at the first
// compressed entry.
uint8_t* DecodeWindow() {
  if (!UpdateSession.KeepDecodeBlock) return static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, DecodeWindowBytes));
  if (UpdateSession.DecodeBlock == nullptr) {
    UpdateSession.DecodeBlock = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, DecodeWindowBytes));
    UpdateSession.DecodeBlockBytes = UpdateSession.DecodeBlock != nullptr ? DecodeWindowBytes : 0;
  }
  return UpdateSession.DecodeBlock;
}

// Done with a window DecodeWindow gave: freed unless the run keeps it.
void ReleaseDecodeWindow(uint8_t* window) {
  if (window != UpdateSession.DecodeBlock) GlobalFree(window);
}

// Whether the existing file `path` has this one name, asked through a handle.
bool HasOneName(const char* path) {
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool one = GetFileInformationByHandle(file, &information) && information.nNumberOfLinks == 1;
  CloseHandle(file);
  return one;
}

// A file being written in slices: the wizard's messages are let through each time
// `lookEvery` more bytes have gone out, and the data is flushed to the disk every
// FlushSliceBytes, so that the flush before the rename has little left to do and the
// wizard never waits long for it. Without a file the bytes are only counted (a decode
// that checks the stream and writes nothing).
struct SlicedWrite {
  HANDLE file;
  uint32_t lookEvery;
  uint32_t sinceLook;
  uint32_t sinceFlush;
};

int WriteSlice(SlicedWrite& out, const uint8_t* bytes, uint32_t count) {
  if (out.file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(out.file, bytes, count, &written, nullptr)) return 0;
    if (written != count) {
      SetLastError(ERROR_DISK_FULL);  // a short write: the disk is full (as under Wine)
      return 0;
    }
    out.sinceFlush += count;
    if (out.sinceFlush >= FlushSliceBytes) {
      if (!FlushFileBuffers(out.file)) return 0;
      out.sinceFlush = 0;
    }
  }
  UpdateSession.ProgressDone += count;
  out.sinceLook += count;
  if (out.sinceLook >= out.lookEvery) {
    out.sinceLook -= out.lookEvery;
    PumpWizardMessages();
  }
  // The player's Abort, confirmed while the messages went through, stops the write.
  return !UpdateSession.CancelRequested;
}

// `size` bytes of `data` in slices of WriteSliceBytes, one write at least, so that an
// empty file meets the same checks as any other.
int WriteAllSlices(SlicedWrite& out, const uint8_t* data, uint32_t size) {
  uint32_t done = 0;
  do {
    const uint32_t slice = size - done < WriteSliceBytes ? size - done : WriteSliceBytes;
    if (!WriteSlice(out, data + done, slice)) return 0;
    done += slice;
  } while (done < size);
  return 1;
}

int TakeDecoded(void* context, const uint8_t* bytes, uint32_t count) {
  return WriteSlice(*static_cast<SlicedWrite*>(context), bytes, count);
}

// The end of a write into a temporary file: stamped, flushed and moved over `path` (the
// rename written through), then stamped again through the same handle, now the
// target's: a file system that tunnels file names would otherwise give it the creation
// time of the file it replaced. On failure before the move the temporary is deleted and
// the target is as it was.
int CommitTemporary(HANDLE file, const char* temporary, const char* path, const FILETIME* time) {
  BOOL complete = TRUE;
  if (time != nullptr) complete = SetFileTime(file, time, time, time);
  if (complete) complete = FlushFileBuffers(file);
  if (complete) {
    complete = MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!complete) {
    DiscardTemporary(file, temporary);
    return 0;
  }
  BOOL stamped = TRUE;
  if (time != nullptr) stamped = SetFileTime(file, time, time, time) && FlushFileBuffers(file);
  return CloseHandle(file) && stamped;
}

// The session's entry `name` (ignoring case; the first of equal names) and where its data
// begins, by a walk that sums the data offsets; null after "Can't Find File in Resource !!".
const PackageEntry* FindPackageEntry(const char* name, uint32_t* dataOffset) {
  const uint32_t count = UpdateSession.OpenedPackage ? UpdateSession.OpenedPackage->Header.EntryCount : 0;
  uint32_t offset = PackageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& candidate = UpdateSession.PackageEntries[i];
    if (!IsDeltaEntry(candidate) && lstrcmpiA(candidate.EntryName, name) == 0) {
      *dataOffset = offset;
      return &candidate;
    }
    offset += uint32_t(PackageBlockSpan(candidate.StoredSize));
  }
  ShowUpdaterError(TextEntryMissing);
  return nullptr;
}

}  // namespace

Package* OpenPackage(const uint8_t* image, uint32_t size) {
  PackageHeader header;
  if (CheckPackageHeader(image, size, &header).fault != PackageFault::None) return nullptr;

  Package* package = static_cast<Package*>(
      GlobalAlloc(GMEM_FIXED, header.EntryCount * PackageEntrySize + PackageHeaderSize));
  if (package == nullptr) return nullptr;
  // The directory is decoded or copied straight from the image, which stays in place.
  if (LoadPackageDirectory(image, size, header, PackageEntriesOf(package)).fault !=
      PackageFault::None) {
    GlobalFree(package);
    return nullptr;
  }
  package->Header = header;
  return package;
}

uint32_t FolderPartLength(const char* path) {
  uint32_t length = 0;
  for (uint32_t i = 0; path[i] != 0; i = uint32_t(NextCharacter(path, i, IsSystemLeadByte))) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
  }
  return length;
}

int UsePackage(const uint8_t* image, uint32_t size) {
  ReleaseOpenedPackage();
  UpdateSession.PackageImage = image;
  UpdateSession.PackageImageSize = size;
  UpdateSession.OpenedPackage = OpenPackage(image, size);
  if (UpdateSession.OpenedPackage == nullptr) return 0;
  UpdateSession.PackageEntries = PackageEntriesOf(UpdateSession.OpenedPackage);
  return 1;
}

void BeginExtractions() { UpdateSession.KeepDecodeBlock = 1; }

void EndExtractions() {
  if (UpdateSession.DecodeBlock != nullptr) GlobalFree(UpdateSession.DecodeBlock);
  UpdateSession.DecodeBlock = nullptr;
  UpdateSession.DecodeBlockBytes = 0;
  UpdateSession.KeepDecodeBlock = 0;
}

void ReleaseOpenedPackage() {
  EndExtractions();
  if (UpdateSession.OpenedPackage != nullptr) GlobalFree(UpdateSession.OpenedPackage);
  UpdateSession.OpenedPackage = nullptr;
  UpdateSession.PackageEntries = nullptr;
  UpdateSession.PackageImage = nullptr;
  UpdateSession.PackageImageSize = 0;
}

int StagePackageFile(const char* name, const char* target, int newerOnly, NoteTemporaryFunction note,
                     StagedFile* staged) {
  // 1. The entry, by a walk that sums the data offsets.
  uint32_t dataOffset = 0;
  const PackageEntry* entry = FindPackageEntry(name, &dataOffset);
  if (entry == nullptr) return StageFailed;

  // 2. Free space on the target's drive.
  char shortfall[PathBytes];
  if (!CheckFreeSpaceFor(target, entry->EntrySize, "", shortfall)) {
    ShowUpdaterError(shortfall);
    return StageFailed;
  }

  // 3. A compressed entry's window. A size its stream cannot reach is damage, not a
  // reason to ask for the memory.
  const uint8_t* data = UpdateSession.PackageImage + dataOffset;
  const bool compressed = IsEntryCompressed(*entry);
  uint8_t* window = nullptr;
  if (compressed) {
    if (entry->EntrySize > LzMaxDecodedSize(entry->StoredSize)) {
      ShowUpdaterError(TextEntryDamaged);
      return StageFailed;
    }
    window = DecodeWindow();
    if (window == nullptr) {
      ShowUpdaterError(TextNoMemory);
      return StageFailed;
    }
  }

  // 4. The target: a folder is never replaced, and with newer-only a target written
  // later than the entry stays. Either way a compressed entry's stream is still decoded
  // whole, so that damage is reported as for an entry that is written.
  const DWORD attributes = GetFileAttributesA(target);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const bool folder = exists && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  bool keep = false;
  if (!folder && newerOnly && exists) {
    // Its time only: every sharing, since the run itself holds the target for its move.
    HANDLE file = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FILETIME written;
      const BOOL known = GetFileTime(file, nullptr, nullptr, &written);
      CloseHandle(file);
      keep = known && FileTimeValue(written) > PackageTime(entry->LastWriteTime);
    }
  }

  // 5. The data, in slices: a compressed entry decoded through the window into the
  // temporary file beside the target, a stored one copied from the image.
  SlicedWrite out = {INVALID_HANDLE_VALUE, compressed ? DecodeSliceBytes : WriteSliceBytes, 0, 0};
  if (!folder && !keep) {
    out.file = CreateTemporaryBeside(target, staged->Temporary, note);
    if (out.file == INVALID_HANDLE_VALUE) {
      NoteFailedFile(target, GetLastError());
      if (window != nullptr) ReleaseDecodeWindow(window);
      return StageFailed;
    }
  }
  if (compressed) {
    const LzStatus status = LzDecodeStreamToSink(window, DecodeWindowBytes, entry->EntrySize, data,
                                                 entry->StoredSize, TakeDecoded, &out).status;
    ReleaseDecodeWindow(window);
    if (status != LzStatus::Ok) {
      // A sink that refused could not write: the write's failure, shown by the caller.
      if (status == LzStatus::SinkRefused) NoteFailedFile(target, GetLastError());
      if (out.file != INVALID_HANDLE_VALUE) DiscardTemporary(out.file, staged->Temporary);
      if (status != LzStatus::SinkRefused) ShowUpdaterError(TextEntryDamaged);
      return StageFailed;
    }
    PumpWizardMessages();  // what waited since the last slice
  } else if (out.file != INVALID_HANDLE_VALUE && !WriteAllSlices(out, data, entry->EntrySize)) {
    NoteFailedFile(target, GetLastError());
    DiscardTemporary(out.file, staged->Temporary);
    return StageFailed;
  }
  if (folder) {
    NoteFailedFile(target, ERROR_ACCESS_DENIED);  // a folder is not written over
    return StageFailed;
  }
  if (keep) return StageKept;

  // 6. The temporary holds the whole entry, stamped, on the disk. A read-only target's
  // attribute belongs to the file, not to its name: one with another name too (a hard
  // link), or one that cannot be asked, is never touched, and its entry fails as a write.
  staged->Time = FileTimePair<FILETIME>(PackageTime(entry->LastWriteTime));
  DWORD high = 0;
  const DWORD size = GetFileSize(out.file, &high);
  const BOOL sound = size == entry->EntrySize && high == 0 &&
                     SetFileTime(out.file, &staged->Time, &staged->Time, &staged->Time) &&
                     FlushFileBuffers(out.file);
  const BOOL oneName = !(attributes & FILE_ATTRIBUTE_READONLY) || !exists || HasOneName(target);
  if (!sound || !oneName) {
    NoteFailedFile(target, oneName ? GetLastError() : DWORD(ERROR_ACCESS_DENIED));
    DiscardTemporary(out.file, staged->Temporary);
    return StageFailed;
  }
  staged->File = out.file;
  return StageWritten;
}

int StageFileCopy(const char* source, const char* target, int keepReadOnly, NoteTemporaryFunction note,
                  StagedFile* staged) {
  HANDLE from = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (from == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information;
  uint8_t* buffer = nullptr;
  char shortfall[PathBytes];
  int copied = GetFileInformationByHandle(from, &information) &&
               !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  const uint64_t size = (uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (copied) copied = CheckFreeSpaceFor(target, size, "", shortfall);
  if (copied) copied = (buffer = DecodeWindow()) != nullptr;
  SlicedWrite out = {INVALID_HANDLE_VALUE, WriteSliceBytes, 0, 0};
  if (copied) {
    out.file = CreateTemporaryBeside(target, staged->Temporary, note);
    copied = out.file != INVALID_HANDLE_VALUE;
  }
  // The bytes in slices of the window; what was read must be the whole file.
  uint64_t done = 0;
  while (copied) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, DecodeWindowBytes, &got, nullptr)) copied = 0;
    if (!copied || got == 0) break;
    copied = WriteSlice(out, buffer, got);
    done += got;
  }
  if (buffer != nullptr) ReleaseDecodeWindow(buffer);
  CloseHandle(from);
  // The copy keeps the source's time, and a read-only source makes a read-only copy where
  // the caller keeps the attribute (the file can still be moved into place).
  staged->Time = information.ftLastWriteTime;
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  if (copied) {
    copied = done == size && SetFileTime(out.file, &staged->Time, &staged->Time, &staged->Time) &&
             FlushFileBuffers(out.file) &&
             (!keepReadOnly || !(information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ||
              SetFileInformationByHandle(out.file, FileBasicInfo, &basic, sizeof basic));
  }
  if (!copied) {
    if (out.file != INVALID_HANDLE_VALUE) DiscardTemporary(out.file, staged->Temporary);
    return 0;
  }
  // A read-only target is replaced only where the file has this one name, as for an entry.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) && !HasOneName(target)) {
    DiscardTemporary(out.file, staged->Temporary);
    return 0;
  }
  staged->File = out.file;
  return 1;
}

int CommitStagedFile(StagedFile* staged, const char* target, const char* aside) {
  BOOL moved = aside == nullptr || MoveFileExA(target, aside, MOVEFILE_WRITE_THROUGH);
  if (moved) moved = MoveFileExA(staged->Temporary, target, MOVEFILE_WRITE_THROUGH);
  const FILETIME* time = &staged->Time;
  const BOOL stamped = moved && SetFileTime(staged->File, time, time, time) && FlushFileBuffers(staged->File);
  if (!moved) NoteFailedFile(target, GetLastError());
  const BOOL closed = CloseHandle(staged->File);
  staged->File = INVALID_HANDLE_VALUE;
  return moved && stamped && closed;
}

void DropStagedFile(StagedFile* staged, int discard) {
  if (staged->File == INVALID_HANDLE_VALUE) return;
  if (discard) {
    DiscardTemporary(staged->File, staged->Temporary);
  } else {
    CloseHandle(staged->File);
  }
  staged->File = INVALID_HANDLE_VALUE;
}

int ExtractPackageFile(const char* name, const char* target, int newerOnly) {
  StagedFile staged;
  const int result = StagePackageFile(name, target, newerOnly, nullptr, &staged);
  if (result == StageFailed) return 0;
  // A read-only target loses that attribute, also when the newer-only test leaves it
  // alone (a kept one stays as it is when that cannot be done); then the new file takes
  // its place.
  const DWORD attributes = GetFileAttributesA(target);
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (result == StageKept) {
    if (readOnly) ClearReadOnlyOfTheOneName(target);
    return 1;
  }
  if (readOnly && !ClearReadOnlyOfTheOneName(target)) {
    DropStagedFile(&staged, 1);
    return 0;
  }
  if (!MoveFileExA(staged.Temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DropStagedFile(&staged, 1);
    return 0;
  }
  const FILETIME* time = &staged.Time;
  const BOOL stamped = SetFileTime(staged.File, time, time, time) && FlushFileBuffers(staged.File);
  return CloseHandle(staged.File) && stamped;
}

int ClearReadOnlyOfTheOneName(const char* path) {
  HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  const BOOL cleared = GetFileInformationByHandle(file, &information) && information.nNumberOfLinks == 1 &&
                       SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(file);
  return cleared;
}

uint32_t PackageEntryBytes(const char* name) {
  const uint32_t count = UpdateSession.OpenedPackage ? UpdateSession.OpenedPackage->Header.EntryCount : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = UpdateSession.PackageEntries[i];
    if (!IsDeltaEntry(entry) && lstrcmpiA(entry.EntryName, name) == 0) return entry.EntrySize;
  }
  return 0;
}

int PackageHasDeltaEntries() {
  const uint32_t count = UpdateSession.OpenedPackage ? UpdateSession.OpenedPackage->Header.EntryCount : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (IsDeltaEntry(UpdateSession.PackageEntries[i])) return 1;
  }
  return 0;
}

void ShowEntryDamaged() { ShowUpdaterError(TextEntryDamaged); }

int HasWholeEntry(const char* name) {
  const uint32_t count = UpdateSession.OpenedPackage ? UpdateSession.OpenedPackage->Header.EntryCount : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = UpdateSession.PackageEntries[i];
    if (!IsDeltaEntry(entry) && lstrcmpiA(entry.EntryName, name) == 0) return 1;
  }
  return 0;
}

int FindDeltaEntry(const char* name, DeltaView* view, FILETIME* time) {
  const uint32_t count = UpdateSession.OpenedPackage ? UpdateSession.OpenedPackage->Header.EntryCount : 0;
  uint32_t offset = PackageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = UpdateSession.PackageEntries[i];
    if (IsDeltaEntry(entry)) {
      // A delta entry that cannot be read might be the one asked for: damage either way.
      if (ReadDeltaEntry(UpdateSession.PackageImage + offset, entry.StoredSize, view) != DeltaFault::None) {
        return DeltaDamaged;
      }
      if (lstrcmpiA(view->TargetName, name) == 0) {
        *time = FileTimePair<FILETIME>(PackageTime(entry.LastWriteTime));
        return DeltaFound;
      }
    }
    offset += uint32_t(PackageBlockSpan(entry.StoredSize));
  }
  return DeltaNone;
}

int DigestOpenFile(HANDLE file, uint64_t* size, uint64_t* digest) {
  uint8_t* buffer = DecodeWindow();
  if (buffer == nullptr) return 0;
  uint64_t done = 0, crc = 0;
  uint32_t sinceLook = 0;
  int read = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0;
  while (read) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, DecodeWindowBytes, &got, nullptr)) read = 0;
    if (!read || got == 0) break;
    crc = DeltaDigest(crc, buffer, got);
    done += got;
    sinceLook += got;
    if (sinceLook >= DecodeSliceBytes) {
      sinceLook = 0;
      PumpWizardMessages();
      if (UpdateSession.CancelRequested) read = 0;
    }
  }
  ReleaseDecodeWindow(buffer);
  *size = done;
  *digest = crc;
  return read;
}

namespace {

// The patch being applied: the old file it reads from and the write it feeds.
struct Patching {
  HANDLE source;
  SlicedWrite* out;
};

int ReadOldFile(void* context, uint64_t offset, uint8_t* to, uint32_t count) {
  HANDLE source = static_cast<Patching*>(context)->source;
  LONG high = LONG(offset >> 32);
  if (SetFilePointer(source, LONG(uint32_t(offset)), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS) {
    return 0;
  }
  while (count > 0) {
    DWORD got = 0;
    if (!ReadFile(source, to, count, &got, nullptr) || got == 0) return 0;
    to += got;
    count -= got;
  }
  return 1;
}

int TakePatched(void* context, const uint8_t* bytes, uint32_t count) {
  return WriteSlice(*static_cast<Patching*>(context)->out, bytes, count);
}

}  // namespace

int StagePatchedFile(const DeltaView& view, uint32_t patch, HANDLE source, const char* target, const FILETIME* time,
                     NoteTemporaryFunction note, StagedFile* staged) {
  char shortfall[PathBytes];
  if (!CheckFreeSpaceFor(target, view.ResultSize, "", shortfall)) {
    ShowUpdaterError(shortfall);
    return StageFailed;
  }
  uint8_t* window = DecodeWindow();
  if (window == nullptr) {
    ShowUpdaterError(TextNoMemory);
    return StageFailed;
  }
  SlicedWrite out = {CreateTemporaryBeside(target, staged->Temporary, note), DecodeSliceBytes, 0, 0};
  if (out.file == INVALID_HANDLE_VALUE) {
    NoteFailedFile(target, GetLastError());
    ReleaseDecodeWindow(window);
    return StageFailed;
  }
  Patching patching = {source, &out};
  const PatchStatus status =
      ApplyPatch(view, DeltaPatchAt(view, patch), window, DecodeWindowBytes, ReadOldFile, TakePatched, &patching).status;
  ReleaseDecodeWindow(window);
  PumpWizardMessages();  // what waited since the last slice
  staged->Time = *time;
  DWORD high = 0;
  const DWORD size = status == PatchStatus::Ok ? GetFileSize(out.file, &high) : 0;
  const BOOL sound = status == PatchStatus::Ok && ((uint64_t(high) << 32) | size) == view.ResultSize &&
                     SetFileTime(out.file, time, time, time) && FlushFileBuffers(out.file);
  if (!sound) {
    // A patch that does not make the new file is the package's damage (the old file was
    // checked and is held unchanged); anything else is the read or the write failing.
    const bool damaged = status != PatchStatus::Ok && status != PatchStatus::SinkRefused &&
                         status != PatchStatus::SourceFailed;
    if (!damaged) NoteFailedFile(target, GetLastError());
    DiscardTemporary(out.file, staged->Temporary);
    if (damaged) ShowUpdaterError(TextEntryDamaged);
    return StageFailed;
  }
  // As for an entry: a read-only target is replaced only where the file has this one name.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) && !HasOneName(target)) {
    NoteFailedFile(target, ERROR_ACCESS_DENIED);
    DiscardTemporary(out.file, staged->Temporary);
    return StageFailed;
  }
  staged->File = out.file;
  return StageWritten;
}

int DeleteFileByHandle(const char* path) {
  HANDLE file = CreateFileA(path, DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information;
  BOOL deletable = GetFileInformationByHandle(file, &information);
  if (deletable && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    deletable = information.nNumberOfLinks == 1 && SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO discard = {TRUE};
  if (deletable) deletable = SetFileInformationByHandle(file, FileDispositionInfo, &discard, sizeof discard);
  CloseHandle(file);
  return deletable && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
}

int QueryFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
  HMODULE loaded = nullptr;
  if (CachedDiskFreeSpaceEx == nullptr) {
    loaded = LoadLibraryA("kernel32.dll");
    if (loaded != nullptr) {
      FARPROC found = GetProcAddress(loaded, "GetDiskFreeSpaceExA");
      CachedDiskFreeSpaceEx = reinterpret_cast<DiskFreeSpaceExFunction>(
          reinterpret_cast<void (*)()>(found));
    }
  }

  int result = 0;
  if (CachedDiskFreeSpaceEx != nullptr) {
    ULARGE_INTEGER available, bytes, free;
    if (CachedDiskFreeSpaceEx(path, &available, &bytes, &free)) {
      *freeToCaller = available.QuadPart;
      *total = bytes.QuadPart;
      if (totalFree != nullptr) *totalFree = free.QuadPart;
      result = 1;
    }
  }
  if (!result) {
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (GetDiskFreeSpaceA(path, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                          &totalClusters)) {
      const DWORD bytesPerCluster = sectorsPerCluster * bytesPerSector;
      *freeToCaller = uint64_t(freeClusters) * bytesPerCluster;
      *total = uint64_t(totalClusters) * bytesPerCluster;
      if (totalFree != nullptr) *totalFree = *freeToCaller;
      result = 1;
    }
  }
  if (loaded != nullptr) FreeLibrary(loaded);
  return result;
}

void ForgetFreeSpaceFunction() { CachedDiskFreeSpaceEx = nullptr; }

namespace {

// The power of ten below `power` (10 or more), without a division.
uint64_t PowerBelow(uint64_t power) {
  uint64_t below = 1;
  while (below * 10 < power) below *= 10;
  return below;
}

}  // namespace

int CheckFreeSpaceFor(const char* path, uint64_t bytes, const char* lineBreak, char* message) {
  const char drive[3] = {path[0], path[0] ? path[1] : char(0), 0};
  uint64_t freeToCaller = 0, total = 0;
  if (!QueryFreeSpace(drive, &freeToCaller, &total, nullptr) || bytes <= freeToCaller) return 1;
  // wsprintfA has no 64-bit conversion: the digits are made here, by subtracting powers
  // of ten (a 64-bit division would bring the compiler's run-time routines along).
  char digits[24];
  uint32_t length = 0;
  uint64_t missing = bytes - freeToCaller;
  uint64_t power = 10000000000000000000ull;
  for (; power != 0; power = power == 1 ? 0 : PowerBelow(power)) {
    char digit = '0';
    while (missing >= power) {
      missing -= power;
      ++digit;
    }
    if (digit != '0' || length != 0 || power == 1) digits[length++] = digit;
  }
  digits[length] = 0;
  wsprintfA(message, TextDiskShortfall, lineBreak, drive, digits);
  return 0;
}

// The wizard is a wide dialog (DialogBoxParamW): its messages go through the wide
// functions, so that none is converted through the system's code page on the way.
void PumpWizardMessages() {
  // The bar is drawn again when it has moved a thousandth (in 32 bits: both counts halved
  // until the total fits 22), and not sooner than ProgressDrawMs after its last drawing.
  if (UpdateSession.ProgressBar != nullptr && UpdateSession.ProgressTotal != 0) {
    uint64_t total = UpdateSession.ProgressTotal, done = UpdateSession.ProgressDone;
    while (total >> 22) {
      total >>= 1;
      done >>= 1;
    }
    const int32_t shown = int32_t((done < total ? uint32_t(done) : uint32_t(total)) * 1000u / uint32_t(total));
    // At most every ProgressDrawMs: each drawing costs the wizard a paint (under Wine a
    // round trip to the display), which at every slice weighs on a long write.
    const DWORD now = GetTickCount();
    if (shown != UpdateSession.ProgressShown && now - UpdateSession.ProgressDrawnAt >= ProgressDrawMs) {
      UpdateSession.ProgressShown = shown;
      UpdateSession.ProgressDrawnAt = now;
      InvalidateRect(UpdateSession.ProgressBar, nullptr, FALSE);
    }
  }
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    const HWND wizard = UpdateSession.WizardWindow;
    if (wizard != nullptr && IsDialogMessageW(wizard, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// After a power cut the target is the old file or the whole new one: the new bytes are
// flushed to the disk before the file takes the target's name, and the rename is
// written through before the call returns.
int WriteWholeFile(const char* path, const uint8_t* data, uint32_t size, const FILETIME* time) {
  char temporary[PathBytes];
  SlicedWrite out = {CreateTemporaryBeside(path, temporary), WriteSliceBytes, 0, 0};
  if (out.file == INVALID_HANDLE_VALUE) return 0;
  if (!WriteAllSlices(out, data, size)) {
    DiscardTemporary(out.file, temporary);
    return 0;
  }
  return CommitTemporary(out.file, temporary, path, time);
}

uint8_t* ReadOpenFile(HANDLE file, uint32_t* size) {
  DWORD high = 0;
  const DWORD length = GetFileSize(file, &high);
  if (length == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return nullptr;
  if (high != 0) return nullptr;
  uint8_t* buffer = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, length));
  if (buffer == nullptr) return nullptr;
  DWORD read = 0;
  // A short read would hand back bytes that are not the file's: it counts as failure.
  if (!(ReadFile(file, buffer, length, &read, nullptr) && read == length)) {
    GlobalFree(buffer);
    return nullptr;
  }
  *size = length;
  return buffer;
}

uint8_t* ReadWholeFile(const char* path, uint32_t* size) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  uint32_t length = 0;
  uint8_t* buffer = ReadOpenFile(file, &length);
  CloseHandle(file);
  if (buffer != nullptr && size != nullptr) *size = length;
  return buffer;
}

uint8_t* LoadPackageFile(const char* name, uint32_t* size) {
  uint32_t dataOffset = 0;
  const PackageEntry* entry = FindPackageEntry(name, &dataOffset);
  if (entry == nullptr) return nullptr;
  if (IsEntryCompressed(*entry) && entry->EntrySize > LzMaxDecodedSize(entry->StoredSize)) {
    ShowUpdaterError(TextEntryDamaged);
    return nullptr;
  }
  // A block of at least one byte, so that an empty entry is told from a failure.
  uint8_t* bytes = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, entry->EntrySize ? entry->EntrySize : 1));
  if (bytes == nullptr) {
    ShowUpdaterError(TextNoMemory);
    return nullptr;
  }
  if (IsEntryCompressed(*entry)) {
    if (DecodePackageEntry(UpdateSession.PackageImage, *entry, dataOffset, bytes).status != LzStatus::Ok) {
      GlobalFree(bytes);
      ShowUpdaterError(TextEntryDamaged);
      return nullptr;
    }
  } else {
    const uint8_t* stored = UpdateSession.PackageImage + dataOffset;
    for (uint32_t i = 0; i < entry->EntrySize; ++i) bytes[i] = stored[i];
  }
  *size = entry->EntrySize;
  return bytes;
}
