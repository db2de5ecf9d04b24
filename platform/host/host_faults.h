// Faults a test injects into the host emulation's file functions, to show what the
// updater does when the machine lets it down mid-way. Every fault is cleared by
// host::Reset. The updater's own code never includes this header.
#pragma once

#include <functional>
#include <string>

namespace host {

enum class FileFault {
  WriteFails,  // WriteFile writes nothing and fails with ERROR_WRITE_FAULT
  WriteShort,  // WriteFile writes half of what it was given and reports success
  ReadFails,   // ReadFile reads nothing and fails with ERROR_READ_FAULT
  ReadShort,   // ReadFile reads half of what was asked (of a file that holds it all)
               // and reports success
  MoveFails,   // MoveFileExA moves nothing and fails with ERROR_ACCESS_DENIED
  OpenFails,   // CreateFileA opens or creates nothing and fails with
               // ERROR_SHARING_VIOLATION, as when another process has the file open
};

// Arms `fault` for the n-th call from now of its function (1 = the next call); every
// other call behaves normally. 0 disarms. Each fault is counted on its own.
void InjectFileFault(FileFault fault, int nth);
// Whether the armed fault has struck since it was armed.
bool FileFaultStruck(FileFault fault);

// Creating a file directly in the folder (CreateFileA of a new file, MoveFileExA to a
// new name there, CreateDirectoryA of a new folder there) fails with ERROR_ACCESS_DENIED, as in a folder whose permissions let
// the user read but not write. An empty path lifts it.
void DenyNewFilesIn(const std::string& windowsFolder);

// The existing file's permissions let the user write it but not read it (an access
// control list can say so): CreateFileA for reading it fails with ERROR_ACCESS_DENIED,
// for writing only it works. Throws std::invalid_argument when no such file exists.
void DenyReading(const std::string& windowsPath);

// Another process holds the existing file open and shares nothing: CreateFileA of it
// fails with ERROR_SHARING_VIOLATION whatever the access, and so do DeleteFileA and
// MoveFileExA from it; MoveFileExA onto it fails with ERROR_ACCESS_DENIED (as under
// Wine). Its attributes can still be read and set. Throws std::invalid_argument when no
// such file exists.
void HoldOpen(const std::string& windowsPath);
// The other process lets go of a file HoldOpen gave (by the file, whatever its name now).
void LetGo(const std::string& windowsPath);

// Called with the path CreateDirectoryA was given, right after it made that folder and
// before it returns: the hook stands for another process that acts in between (it may
// put a link in the new folder's place). An empty hook lifts it.
void OnFolderCreated(std::function<void(const std::string& windowsFolder)> hook);

// The calls that change the disk: CreateFileA with any disposition but OPEN_EXISTING,
// WriteFile, FlushFileBuffers, SetFileTime, SetFileInformationByHandle,
// SetFileAttributesA, DeleteFileA, MoveFileExA, CreateDirectoryA and RemoveDirectoryA.
// They are counted from Reset on, every call whether it succeeds or not.
int DiskChangeCalls();
// The n-th such call from now fails (ERROR_WRITE_FAULT) and changes nothing; every other
// call behaves normally. 0 disarms.
void FailDiskChange(int nth);
// The n-th such call from now, and every one after it, fails and changes nothing: the
// disk stays as it was when the process was killed just before that call. 0 disarms.
void StopDiskChangesFrom(int nth);
// Closes every file handle still open, as the system does for a process that ends (a
// file marked for deletion goes with it), and disarms StopDiskChangesFrom.
void EndProcess();

// Called at the start of every call that takes a file or folder name (CreateFileA,
// GetFileAttributesA, FindFirstFileA, SetFileAttributesA, DeleteFileA, MoveFileExA,
// CreateDirectoryA, RemoveDirectoryA), before it looks at anything, with the number of
// such calls since the hook was set (1 for the first): the hook stands for another
// process that acts between two calls of the program. It may call the emulated
// functions; those calls do not call it again. An empty hook lifts it.
void BeforeNamedFileCall(std::function<void(int call)> hook);

}  // namespace host
