// The updater's package operations: open the embedded package, extract an entry to a
// file, ask for free space, read and write a whole file.
#pragma once

#include <cstdint>

#include "common/session.h"
#include "qpk_format/package_format.h"
#include "qpk_format/package_patch.h"
#include "platform/win32.h"

// The opened package: the 16 header bytes as they stand in the image, followed by the
// EntryCount directory records, decoded. One GlobalAlloc block; the caller of
// OpenPackage owns it and releases it with GlobalFree.
struct Package {
  PackageHeader Header;
};

inline PackageEntry* PackageEntriesOf(Package* package) {
  return reinterpret_cast<PackageEntry*>(reinterpret_cast<uint8_t*>(package) + PackageHeaderSize);
}

// Opens the package image in place (`size` bytes at `image`, left unchanged). Returns a
// new Package, or null when it cannot be allocated or the image is not a well-formed
// package: bad magic, directory or any entry's data outside the image, an entry count
// that overflows, a compressed directory that does not decode to exactly its size, an
// unterminated name, a stored entry whose sizes differ. Shows no message.
Package* OpenPackage(const uint8_t* image, uint32_t size);

// The package's life in the session, as a pair. UsePackage releases the package the
// session used before, if any, then records `image` (`size` bytes, which must stay in
// place and unchanged while it is used) in UpdateSession.PackageImage and
// PackageImageSize and opens it into OpenedPackage and PackageEntries. 1 on success; 0
// when OpenPackage refuses the image, OpenedPackage and PackageEntries then null. Shows
// no message. ReleaseOpenedPackage frees the opened package and clears all four fields;
// the image itself stays the caller's.
int UsePackage(const uint8_t* image, uint32_t size);
void ReleaseOpenedPackage();

// A run of extractions: from BeginExtractions to EndExtractions, ExtractPackageFile
// decodes every compressed entry through one window of DecodeWindowBytes, made at the
// first compressed entry and kept, so that a run of many entries does not map, fault in
// and unmap fresh pages for each. EndExtractions, and ReleaseOpenedPackage, free it.
void BeginExtractions();
void EndExtractions();

// Writes the entry `name` (found ignoring case; the first of equal names) of the
// session's package to `target`, stamped with the entry's time. With `newerOnly` set, a
// target whose last-write time is later than the entry's is left alone (result 1).
// Returns 1 when written or left alone, else 0. Shows its own message when the entry is
// missing, the target's drive lacks the space, the window cannot be had or the entry's
// data is damaged; a folder target or a failed write gives 0 without a message. A
// compressed entry is decoded in slices straight into the temporary file, whatever its
// size (a stored one copied from the image in slices), and a folder's or a kept target's
// entry is still decoded, so that damage is reported alike. A failed write or damage
// found half-way leaves the target exactly as it was and no temporary file.
int ExtractPackageFile(const char* name, const char* target, int newerOnly);

// Length of the folder part of `path`, its last separator included (0 when none). The
// path is one the system resolves, so its last separator is the last one the system
// reads as one (by its lead bytes): a temporary file named with it lands in the folder
// the target lies in.
uint32_t FolderPartLength(const char* path);

// A temporary file's name: "~upd", the process id in 8 hex digits, "_", a number of the
// process's in 4 hex digits, ".tmp"; the old file a commit sets aside has the same name
// ending in ".old".
constexpr uint32_t TemporaryNameBytes = 21;

// Told the full path of each temporary file beside `target` before it is created, so
// that a journal names it first; 0 refuses it (the staging then fails as a write).
typedef int (*NoteTemporaryFunction)(const char* temporary, const char* target);

enum StageResult { StageFailed = 0, StageWritten = 1, StageKept = 2 };

// ExtractPackageFile's work short of changing the target: the same checks and messages,
// the same decode, then StageWritten with `staged` filled, or StageKept when newer-only
// leaves the target alone (nothing staged), or StageFailed. The target itself is not
// touched, not even its read-only attribute: a read-only target is staged only when the
// file has this one name (its attribute can then be cleared after the commit without
// reaching another name); otherwise the staging fails as a write.
int StagePackageFile(const char* name, const char* target, int newerOnly, NoteTemporaryFunction note,
                     StagedFile* staged);

// Stages a copy of the file `source` (a disc's) for `target` as StagePackageFile stages
// an entry: written complete to a temporary beside the target through the decode window,
// checked against the source's size, stamped with its last-write time, flushed; with
// `keepReadOnly` a read-only source gives a read-only copy. 1 when staged; 0 (no message)
// when the source cannot be read whole, the drive lacks the room, the window cannot be
// had, the write fails, or the target is read-only with another name.
int StageFileCopy(const char* source, const char* target, int keepReadOnly, NoteTemporaryFunction note,
                  StagedFile* staged);

// Puts the staged file in the place of `target`: an existing target is first moved to
// `aside` (a new name beside it, given when the target exists; null when it does not),
// then the staged file takes the target's name, both moves written through, and is
// stamped again through its handle (a file system that tunnels names would give it the
// replaced file's creation time). The handle is closed either way. 1 when both moves
// were done; 0 leaves whatever was done for the caller's journal to undo.
int CommitStagedFile(StagedFile* staged, const char* target, const char* aside);

// Closes a staged file's handle without committing it; with `discard` the temporary is
// deleted through the handle, else it stays for the caller's journal to remove.
void DropStagedFile(StagedFile* staged, int discard);

// Deletes the file `path` through one handle. A read-only file loses that attribute
// first, through the same handle, but only when it has this one name (the attribute
// belongs to the file). 1 when the name is gone (or was never there), 0 when it stays.
int DeleteFileByHandle(const char* path);

// Clears the read-only attribute of the existing file `path` through one handle, which
// first tells that the file has this one name; a file with another name (a hard link)
// is not touched. 1 when cleared, 0 when not.
int ClearReadOnlyOfTheOneName(const char* path);

// Delta entries (qpk_format/package_patch.h): a package built against earlier releases
// carries, for an entry, the new file's size and digest and patches from the files of
// those releases, beside the whole entry or instead of it. A whole entry is never a
// delta entry: the lookups of whole entries pass them over.

// 1 when the session's package carries any delta entry.
int PackageHasDeltaEntries();

enum DeltaLookup { DeltaNone = 0, DeltaFound = 1, DeltaDamaged = 2 };

// The delta entry standing for the entry `name` (the first whose TargetName equals it,
// ignoring case as the lookup of entries does) in *view, its time in *time: DeltaFound;
// DeltaNone when there is none; DeltaDamaged when a delta entry of the package cannot be
// read. Shows no message.
int FindDeltaEntry(const char* name, DeltaView* view, FILETIME* time);

// Shows "Can't Decode File in Resource !!", the message of a package's damage.
void ShowEntryDamaged();

// 1 when the package carries a whole entry `name`; shows no message.
int HasWholeEntry(const char* name);

// The size and digest (DeltaDigest) of the file open for reading as `file`, read from its
// start through the decode window, the wizard's messages let through between slices. 1
// when read whole; 0 when a read fails, the window cannot be had or the player's Abort
// is confirmed meanwhile.
int DigestOpenFile(HANDLE file, uint64_t* size, uint64_t* digest);

// Stages the new file of `view` for `target` by its patch `patch` from the old file open
// as `source` (held by the caller, unchanged): the result is built in a temporary beside
// the target, copies read from the old file and the rest decoded, through the decode
// window, checked against the recorded size and digest, stamped with `time` and flushed,
// as StagePackageFile stages an entry. StageWritten, or StageFailed after the damage
// message ("Can't Decode File in Resource !!") for a patch that does not make the new
// file, or, without a message, with the failed file noted for a read or write that fails.
// Nothing but the temporary is written, and it is gone after a failure.
int StagePatchedFile(const DeltaView& view, uint32_t patch, HANDLE source, const char* target, const FILETIME* time,
                     NoteTemporaryFunction note, StagedFile* staged);

// The number of bytes the session's entry `name` holds once written (as
// ExtractPackageFile finds it), or 0 when there is no such entry; shows no message.
uint32_t PackageEntryBytes(const char* name);

// The entry `name` (found as ExtractPackageFile finds it) decoded into a new GlobalAlloc
// block, which the caller frees, and its size in *size; for a program that keeps the
// bytes rather than a file. Null after the same messages as ExtractPackageFile's when
// the entry is missing, its data damaged or memory short.
uint8_t* LoadPackageFile(const char* name, uint32_t* size);

// Free space of the disk named by `path` (such as "C:"): bytes available to the caller,
// total bytes, and total free bytes (`totalFree` may be null). Nonzero on success; on
// failure the numbers are left unchanged.
int QueryFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);

// Drops the GetDiskFreeSpaceExA address that QueryFreeSpace keeps for the process, so a
// test can make it search again.
void ForgetFreeSpaceFunction();

// The room check before `bytes` are written to the drive of `path` (its first two
// characters, such as "C:"): 1 when that much is free to the caller, or when the figure
// cannot be had (the write itself then reports a full disk). Otherwise 0 with the
// shortfall in `message` (PathBytes): "ディスク容量が足りません。", `lineBreak` ("" or
// "\r"), then "<drive> ドライブに <missing> バイトの空き容量が必要です", the missing
// bytes in full decimal digits, whatever their number (never cut to 32 bits or shown
// negative). Shows no message.
int CheckFreeSpaceFor(const char* path, uint64_t bytes, const char* lineBreak, char* message);

// Lets the messages waiting for the program through while a run works, so that the
// wizard repaints and answers the system (never shown as not responding); first the
// progress bar (UpdateSession.ProgressBar) is marked for drawing again where the bytes
// written (ProgressDone, which every write adds to) have moved it a thousandth, at most
// every ProgressDrawMs. A write
// of slices stops, as one that fails, once the player's Abort is confirmed. The wizard's
// own commands, Esc and the close box among them, reach its procedure, whose busy flag
// drops them. The run calls this between entries and WriteWholeFile between its slices.
void PumpWizardMessages();

// Replaces or creates the file `path` with `size` bytes of `data`, stamped with `time`
// for all three file times when it is not null. The data goes to a temporary file beside
// the target, which is flushed to the disk and then moved over the target (the rename
// written through) only once it is complete and stamped: after a power cut the target
// is the old file or the whole new one. On any failure the temporary file is deleted
// and the target is exactly as before. The data is written in slices of
// WriteSliceBytes, the wizard's messages let through between them (PumpWizardMessages).
// Returns 1 on success, else 0. Shows no message.
// The caller decides whether the path may be written (links, folders): this writes
// where the path leads.
constexpr uint32_t WriteSliceBytes = 16u << 20;
// The progress bar is drawn again at most this often (milliseconds).
constexpr uint32_t ProgressDrawMs = 100;
// ExtractPackageFile lets the wizard's messages through each time its decode of an entry
// has written this many more bytes.
constexpr uint32_t DecodeSliceBytes = 16u << 20;
// The window a compressed entry is decoded through: the memory an extraction holds,
// whatever the entry's size.
constexpr uint32_t DecodeWindowBytes = 4u << 20;
// A file being written is flushed to the disk each time this many more bytes have gone
// out, so that the flush before the rename, which lets no message through, has at most
// this much left to write.
constexpr uint32_t FlushSliceBytes = 64u << 20;
int WriteWholeFile(const char* path, const uint8_t* data, uint32_t size, const FILETIME* time);

// The whole file at `path` in a new GlobalAlloc block (the caller frees it), its size in
// *size when given; null when it cannot be opened, sized, allocated or read completely,
// and for a file of 4 GiB or more, which is refused whole, never cut to its low 32 bits.
uint8_t* ReadWholeFile(const char* path, uint32_t* size);

// The same for a file open for reading, at the start of it (as a fresh handle is); *size
// is set only on success.
uint8_t* ReadOpenFile(HANDLE file, uint32_t* size);
