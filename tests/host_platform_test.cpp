// The host emulation of the Win32 services: the behaviours the updater's code and the
// scenario runs rely on, where a wrong answer would let a host test pass that Windows
// would fail.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qpk_format/file_time.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "platform/win32.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets C: on a fresh host folder, and may add drives on further folders.
class HostTest : public ::testing::Test {
 protected:
  // Reset comes before SetDrive because it also drops the drive table, C: included, as
  // RestoresTheDefaultMachine shows; in the other order a test would start with no drive at all.
  // Table tests call TearDown and SetUp by hand to get a new machine for a case, so the pair has
  // to work any number of times within one test.
  void SetUp() override {
    host::Reset();
    root_ = NewFolder();
    host::SetDrive('C', host::DriveKind::Fixed, root_);
  }

  // The emulation forgets its drives first, then the TemporaryFolder objects go, so no drive is
  // left pointing at a folder whose owner has been destroyed. A second call in a row finds an
  // empty vector and does no harm.
  void TearDown() override {
    host::Reset();
    folders_.clear();
  }

  // The returned string is a copy of the path, while the folder object stays in folders_ until
  // TearDown. A test can therefore hand the path straight to SetDrive, as the D: tests do, without
  // keeping anything alive itself.
  std::string NewFolder() {
    folders_.push_back(std::make_unique<TemporaryFolder>("host-platform"));
    return folders_.back()->path();
  }

  // Host-side fixture files, relative to C:'s folder unless absolute.
  std::string Host(const std::string& relative) const {
    // "a.txt" becomes root_ + "/a.txt", while a path with a leading slash passes unchanged, which
    // is how tests reach files on a second drive's folder (other + "/dst.bin"). An empty argument
    // comes back empty; it does not mean the root of C:.
    return relative.empty() || relative[0] == '/' ? relative : root_ + "/" + relative;
  }
  // Writes straight to the host, past the emulated calls, so no free-space figure, denied folder
  // or read-only rule applies. Missing parent folders are made and old content is replaced. The
  // stream is a temporary that closes at the end of its statement, so the content can be read on
  // the next line.
  void WriteHost(const std::string& relative, const std::string& content) {
    const fs::path path = Host(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // A file that does not exist reads as an empty string, the same as an empty file. Where the
  // difference matters, pair this with HostExists or use ReadThrough, which answers nullopt for a
  // file that cannot be opened.
  std::string ReadHost(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The name is taken in the exact spelling given, with no case folding, so tests can tell f.txt
  // from F.TXT. lstat does not follow links: a dangling link still counts as existing.
  bool HostExists(const std::string& relative) const {
    struct stat st;
    return lstat(Host(relative).c_str(), &st) == 0;
  }
  // A failed stat is reported with EXPECT because the ASSERT macros return without a value and
  // cannot be used in a function that returns one. Callers mask the write bits out of the result
  // to see how the read-only attribute is stored on the host.
  mode_t HostMode(const std::string& relative) const {
    struct stat st;
    EXPECT_EQ(0, stat(Host(relative).c_str(), &st));
    return st.st_mode;
  }

  // The order of the parameters differs from CreateFileA: the disposition follows the access, and
  // the share mode comes last. The default shares the file for reading alone, so tests that move a
  // file while it is open pass FILE_SHARE_DELETE as well.
  static HANDLE Open(const char* path, DWORD access, DWORD disposition,
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL, DWORD share = FILE_SHARE_READ) {
    return CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
  }

  // The file's whole content through the Win32 calls.
  static std::optional<std::string> ReadThrough(const char* path) {
    // An open that fails gives nullopt, which keeps "cannot be opened" apart from "opened and
    // empty". GetLastError still holds the reason for the failed open.
    HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[4096];
    // The loop has to test both results: at the end of a file ReadFile succeeds and brings 0
    // bytes, so the return value alone would never end it.
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
  }

  // The host folder behind C:. Expected host paths are built by appending suffixes that begin with
  // a slash, so the path itself carries no slash at its end.
  std::string root_;

 private:
  // Owns the folders that NewFolder made, C:'s among them, until TearDown. They are kept behind
  // pointers, so growth of the vector moves the pointers and not the folder objects.
  std::vector<std::unique_ptr<TemporaryFolder>> folders_;
};

using HostPathTest = HostTest;
using HostFileTest = HostTest;
using HostFileTimeTest = HostTest;
using HostDiskTest = HostTest;
using HostMoveTest = HostTest;
using HostTextTest = HostTest;
using HostMemoryTest = HostTest;
using HostModuleTest = HostTest;
using HostDesktopTest = HostTest;
using HostResetTest = HostTest;

// ---- Paths ----------------------------------------------------------------------------

TEST_F(HostPathTest, NormalisesSeparatorsDotsAndRelativePaths) {
  WriteHost("x/y/keep", "");  // makes C:\x\y a real folder, as a current directory is
  // The suffix is appended to root_, so an empty one stands for the drive's own folder and shows
  // that no trailing slash is left. Apart from x/y none of the paths exist: the translation works
  // on names and does not need the file to be there.
  struct Case {
    const char* currentDirectory;
    const char* windowsPath;
    const char* hostSuffix;
  };
  const Case cases[] = {
      {"C:\\", "C:\\a\\b.txt", "/a/b.txt"},
      {"C:\\", "C:/a/b.txt", "/a/b.txt"},
      {"C:\\", "c:\\a/b", "/a/b"},
      {"C:\\", "C:", ""},
      {"C:\\", "C:\\", ""},
      {"C:\\", "C:\\a\\\\.\\b\\", "/a/b"},
      {"C:\\", "C:\\a\\..\\..\\..\\b", "/b"},  // ".." at the root stays there
      {"C:\\x\\y", "z.txt", "/x/y/z.txt"},
      {"C:\\x\\y", "..\\z", "/x/z"},
      {"C:\\x\\y", ".", "/x/y"},
      {"C:\\x\\y", "\\z", "/z"},  // root of the current drive
  };
  // Take C:\a\..\..\..\b: "a" is entered, the first ".." leaves it, the next two find nothing
  // above the root to leave, and "b" gives /b. With C:\x\y current, "..\z" leaves y and gives
  // /x/z, whereas "\z" starts again at the root and gives /z.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.currentDirectory) + " + " + c.windowsPath);
    host::SetCurrentDirectory(c.currentDirectory);
    EXPECT_EQ(root_ + c.hostSuffix, host::HostPath(c.windowsPath));
  }
}

TEST_F(HostPathTest, MatchesExistingNamesIgnoringCase) {
  WriteHost("Data/Sub/File.TXT", "upper");
  // Each component is matched on its own against what the host folder holds, so DATA, sub and
  // file.txt all come back in the spelling on disk. The host's file system tells case apart, and
  // opening the path as written would fail there.
  EXPECT_EQ(root_ + "/Data/Sub/File.TXT", host::HostPath("C:\\DATA\\sub\\file.txt"));
  // Below the last existing folder names are kept as written, for files to be created.
  EXPECT_EQ(root_ + "/Data/NEW/x.Bin", host::HostPath("c:\\data\\NEW\\x.Bin"));
  EXPECT_EQ("upper", ReadThrough("C:\\data\\SUB\\FILE.txt"));

  // The exact name wins over another spelling of it.
  WriteHost("Data/Sub/file.txt", "lower");
  // Both File.TXT and file.txt now exist, which a Windows folder would not normally allow but a
  // case-sensitive host does. Were the first match ignoring case taken, one of these two reads
  // would bring the other file's content.
  EXPECT_EQ("lower", ReadThrough("C:\\Data\\Sub\\file.txt"));
  EXPECT_EQ("upper", ReadThrough("C:\\Data\\Sub\\File.TXT"));
}

TEST_F(HostPathTest, SplitsCodePage932AfterLeadBytes) {
  const std::string hyo = "\x95\x5C";  // 表: its trail byte is a backslash
  // On the host the byte 0x5C is an ordinary character in a name, so this makes one folder with a
  // two-byte name and not two nested ones.
  WriteHost(hyo + "/f.txt", "kanji");
  // The path holds three 0x5C bytes: the separator after the drive, the trail byte of the kanji
  // and the separator before f.txt. Splitting has to step over the pair 95 5C as one character, or
  // the folder's name would break in two.
  const std::string inFolder = "C:\\" + hyo + "\\f.txt";
  EXPECT_EQ(root_ + "/" + hyo + "/f.txt", host::HostPath(inFolder));
  EXPECT_EQ("kanji", ReadThrough(inFolder.c_str()));
  EXPECT_EQ(root_ + "/" + hyo, host::HostPath("C:\\" + hyo));

  // A trail byte that is an ASCII letter is not folded; letters after it are.
  WriteHost("\x82\x61x", "fullwidth");
  // 82 41 and 82 61 are different characters although their second bytes are 'A' and 'a'. The
  // existing file therefore does not match, HostPath keeps the name as written and the open below
  // fails. In the last check the pair is equal and the plain X after it is folded to x.
  EXPECT_EQ(root_ + "/\x82\x41x", host::HostPath("C:\\\x82\x41x"));
  EXPECT_EQ(std::nullopt, ReadThrough("C:\\\x82\x41x"));
  EXPECT_EQ("fullwidth", ReadThrough("C:\\\x82\x61X"));
}

TEST_F(HostPathTest, RefusesUnknownDrivesUncPathsAndEmptyCdDrives) {
  // OPEN_ALWAYS would create a file if the path led anywhere, so its failure shows that nothing is
  // made for such a path. HostPath has no error code to give and answers with an empty string.
  for (const char* path : {"D:\\a.txt", "\\\\server\\share\\a.txt", "//server/share/a.txt"}) {
    SCOPED_TRACE(path);
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_READ, OPEN_ALWAYS));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ("", host::HostPath(path));
  }

  // The folder behind Q: does not exist yet, which is how the emulation represents a drive without
  // a disc. The drive type is known all the same, while opening a file, asking for attributes and
  // asking for free space answer ERROR_NOT_READY and not a missing path.
  host::SetDrive('Q', host::DriveKind::CdRom, root_ + "/disc");
  EXPECT_EQ(static_cast<UINT>(DRIVE_CDROM), GetDriveTypeA("Q:\\"));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("Q:\\SETUP.INI", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_NOT_READY, GetLastError());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("Q:\\"));
  EXPECT_EQ(ERROR_NOT_READY, GetLastError());
  ULARGE_INTEGER available;
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &available, nullptr, nullptr));
  EXPECT_EQ(ERROR_NOT_READY, GetLastError());

  // Creating the host folder is enough to make the drive ready; SetDrive is not called again. The
  // lookup also folds case here, as the disc holds setup.ini in lower case.
  WriteHost("disc/setup.ini", "[x]");  // the disc goes in
  EXPECT_EQ("[x]", ReadThrough("Q:\\SETUP.INI"));
}

// ---- Files ----------------------------------------------------------------------------

TEST_F(HostFileTest, WritesReadsAndChecksAccess) {
  HANDLE out = Open("C:\\out.bin", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  // The odd starting value makes sure that the count checked below was stored by WriteFile.
  DWORD count = 99;
  EXPECT_TRUE(WriteFile(out, "hello world", 11, &count, nullptr));
  EXPECT_EQ(11u, count);
  char buffer[64];
  // Access is decided by what the handle was opened with, not by the host's rights to the file: a
  // handle opened for writing cannot read, and further down one opened for reading cannot write.
  EXPECT_FALSE(ReadFile(out, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(CloseHandle(out));
  // A closed handle is no longer known, so closing it twice is an error the caller can see and
  // does not touch another open file.
  EXPECT_FALSE(CloseHandle(out));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ("hello world", ReadHost("out.bin"));

  HANDLE in = Open("C:\\out.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, in);
  // Starts at a value other than 0 so that the check shows GetFileSize really stores the high part
  // for a small file.
  DWORD high = 7;
  EXPECT_EQ(11u, GetFileSize(in, &high));
  EXPECT_EQ(0u, high);
  EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ("hello world", std::string(buffer, count));
  EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &count, nullptr));  // end of file
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(WriteFile(in, "x", 1, &count, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(CloseHandle(in));
}

TEST_F(HostFileTest, SizeAbove4GiBSplitsIntoHighAndLowParts) {
  WriteHost("sparse.bin", "");
  // truncate extends the file without writing data, so the size costs hardly any room on the host.
  // 2^32 + 5 bytes split into a high part of 1 and a low part of 5; a caller that passes no
  // pointer for the high part sees 5 alone.
  ASSERT_EQ(0, truncate(Host("sparse.bin").c_str(), (off_t{1} << 32) + 5));
  HANDLE in = Open("C:\\sparse.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, in);
  DWORD high = 0;
  EXPECT_EQ(5u, GetFileSize(in, &high));
  EXPECT_EQ(1u, high);
  EXPECT_EQ(5u, GetFileSize(in, nullptr));
  CloseHandle(in);
}

TEST_F(HostFileTest, DispositionsCreateTruncateAndReport) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    // Checked after successful opens too. CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
    // file and still report ERROR_ALREADY_EXISTS, which is how a caller learns that the file was
    // there; the other successes have to set the code to ERROR_SUCCESS.
    DWORD lastError;
    const char* contentAfter;  // null: no file
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " on a file" : " on nothing"));
    // The previous case may have left the file under either spelling, and the host keeps the two
    // apart, so both have to go before the next case can start from nothing.
    unlink(Host("f.txt").c_str());
    unlink(Host("F.TXT").c_str());
    if (c.exists) WriteHost("f.txt", "old");
    // A value none of the cases expects. An open that succeeds without setting the error code
    // would leave 12345 and fail the comparison below.
    SetLastError(12345);
    HANDLE file = Open("C:\\F.TXT", GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(c.opens, file != INVALID_HANDLE_VALUE);
    EXPECT_EQ(c.lastError, GetLastError());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // An existing file keeps its name; a new one gets the name as written.
    const std::string name = c.exists ? "f.txt" : "F.TXT";
    // Had the emulation missed the existing f.txt because of its case, it would have made a second
    // file F.TXT beside it. Looking for the other spelling catches that even where the content is
    // right.
    const std::string otherName = c.exists ? "F.TXT" : "f.txt";
    if (c.contentAfter) {
      EXPECT_EQ(c.contentAfter, ReadHost(name));
    } else {
      EXPECT_FALSE(HostExists(name));
    }
    EXPECT_FALSE(HostExists(otherName));
  }
}

TEST_F(HostFileTest, TellsMissingFileFromMissingFolderAndRefusesFolders) {
  WriteHost("dir/file.txt", "x");
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\nodir\\f.txt", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\nodir\\f.txt", GENERIC_WRITE, CREATE_ALWAYS));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  // A file used as a folder in the middle of a path counts as a missing folder: the code is
  // ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND, which is kept for a missing last component.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\dir\\file.txt\\f", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\dir", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  struct Case {
    const char* path;
    DWORD attributes;
    DWORD lastError;
  };
  const Case cases[] = {
      {"C:\\dir", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"C:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"C:\\dir\\file.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"C:\\dir\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {"C:\\nodir\\none.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A successful query leaves the error code alone, so 0 set here must still be there
    // afterwards; the first three cases expect exactly that.
    SetLastError(0);
    EXPECT_EQ(c.attributes, GetFileAttributesA(c.path));
    EXPECT_EQ(c.lastError, GetLastError());
  }

  EXPECT_FALSE(DeleteFileA("C:\\dir"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(DeleteFileA("C:\\dir\\none.txt"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_TRUE(DeleteFileA("C:\\DIR\\FILE.TXT"));
  EXPECT_FALSE(HostExists("dir/file.txt"));
}

TEST_F(HostFileTest, CreateDirectoryMakesOneFolderWhoseParentExists) {
  WriteHost("dir/file.txt", "x");
  WriteHost("closed/keep.txt", "x");
  WriteHost("full/keep.txt", "x");
  // Two different obstacles for the cases below. A folder that takes no new files refuses a new
  // folder with ERROR_ACCESS_DENIED, and one with no room left refuses it with ERROR_DISK_FULL, so
  // making a folder is treated as needing space.
  host::DenyNewFilesIn("C:\\closed");
  host::SetFolderFreeSpace("C:\\full", 0);
  struct Case {
    const char* path;
    DWORD lastError;      // ERROR_SUCCESS when the folder is made
    const char* hostPath;  // what is a folder afterwards, if anything
  };
  const Case cases[] = {
      {"C:\\dir\\new", ERROR_SUCCESS, "dir/new"},
      {"C:\\DIR\\Upper", ERROR_SUCCESS, "dir/Upper"},
      {"C:\\dir\\trailing\\", ERROR_SUCCESS, "dir/trailing"},
      {"C:\\dir", ERROR_ALREADY_EXISTS, "dir"},
      {"C:\\Dir", ERROR_ALREADY_EXISTS, "dir"},
      {"C:\\dir\\file.txt", ERROR_ALREADY_EXISTS, nullptr},
      {"C:\\nodir\\new", ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\dir\\file.txt\\new", ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\", ERROR_ACCESS_DENIED, nullptr},
      {"C:\\closed\\new", ERROR_ACCESS_DENIED, nullptr},
      {"C:\\full\\new", ERROR_DISK_FULL, nullptr},
      {"Z:\\new", ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Seeded with a code no case expects, because a folder that is made has to set ERROR_SUCCESS
    // and not merely leave the old code.
    SetLastError(12345);
    EXPECT_EQ(c.lastError == ERROR_SUCCESS, CreateDirectoryA(c.path, nullptr) != FALSE);
    EXPECT_EQ(c.lastError, GetLastError());
    // Null where no folder is expected at that path, such as for dir\file.txt, where the name is
    // taken by a file. For C:\dir the folder was there before, and this checks that the refused
    // call left it in place.
    if (c.hostPath) {
      EXPECT_TRUE(fs::is_directory(root_ + "/" + c.hostPath));
    }
  }
  EXPECT_FALSE(fs::exists(root_ + "/closed/new"));
  EXPECT_FALSE(fs::exists(root_ + "/full/new"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA("C:\\dir\\new"));

  // The hook sees each folder made, as the program named it, once it is there.
  std::vector<std::string> seen;
  // The query inside the hook shows that the folder can already be seen when the hook runs, so a
  // test can act on the new folder before the program's next step.
  host::OnFolderCreated([&](const std::string& folder) {
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA(folder.c_str()));
    seen.push_back(folder);
  });
  EXPECT_TRUE(CreateDirectoryA("C:\\dir\\hooked", nullptr));
  // The folder exists by now, so the call fails and the hook stays silent; that is why the list at
  // the end has one entry.
  EXPECT_FALSE(CreateDirectoryA("C:\\dir\\hooked", nullptr));
  // Passing null takes the hook off. It holds a reference to the local list, so it should not
  // outlive this test's body.
  host::OnFolderCreated(nullptr);
  EXPECT_TRUE(CreateDirectoryA("C:\\dir\\unhooked", nullptr));
  EXPECT_EQ(seen, std::vector<std::string>{"C:\\dir\\hooked"});
}

// Root may write anything; the emulation must refuse what Windows refuses.
TEST_F(HostFileTest, ReadOnlyFilesRefuseWritesDeletesAndReplacement) {
  // The attribute binds later opens, not the handle that creates the file. That is what lets a
  // program write a file that is read-only from its birth.
  HANDLE created = Open("C:\\ro.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(INVALID_HANDLE_VALUE, created);
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(created, "data", 4, &count, nullptr));  // its creator may write
  CloseHandle(created);
  EXPECT_EQ(0u, HostMode("ro.txt") & S_IWUSR);
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, GetFileAttributesA("C:\\ro.txt"));

  // All three dispositions would accept an existing file; what they are refused for is the write
  // access. The next check is the reverse: CREATE_ALWAYS is refused even with read access, because
  // it would empty the file.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
    SCOPED_TRACE(disposition);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\ro.txt", GENERIC_WRITE, disposition));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\ro.txt", GENERIC_READ, CREATE_ALWAYS));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  WriteHost("new.txt", "new");
  EXPECT_FALSE(MoveFileExA("C:\\new.txt", "C:\\ro.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ("data", ReadHost("ro.txt"));
  EXPECT_EQ("data", ReadThrough("C:\\ro.txt"));  // reading stays allowed

  // FILE_ATTRIBUTE_NORMAL stands for no attributes and so clears read-only. It is not read back as
  // such: the file then reports FILE_ATTRIBUTE_ARCHIVE, like other plain files here.
  EXPECT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_NE(0u, HostMode("ro.txt") & S_IWUSR);
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\ro.txt"));
  EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));

  // Gives the file write permission for owner, group and others whatever the process's umask took
  // away, so that the check below can show all three bits being cleared and not just the owner's.
  ASSERT_EQ(0, chmod(Host("new.txt").c_str(), 0666));
  EXPECT_TRUE(SetFileAttributesA("C:\\new.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(0u, HostMode("new.txt") & (S_IWUSR | S_IWGRP | S_IWOTH));
  EXPECT_FALSE(SetFileAttributesA("C:\\missing.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(HostFileTest, AFileHeldOpenElsewhereRefusesEveryOpenDeleteAndMove) {
  WriteHost("held.dat", "old");
  WriteHost("new.dat", "new");
  // Held under another spelling than the file's own, so the hold has to apply to the file and not
  // to the text of the path.
  host::HoldOpen("C:\\HELD.DAT");
  struct Case {
    DWORD access, disposition;
  };
  for (const Case& c : {Case{GENERIC_READ, OPEN_EXISTING}, Case{GENERIC_WRITE, OPEN_EXISTING},
                        Case{GENERIC_WRITE, CREATE_ALWAYS}, Case{GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS}}) {
    SCOPED_TRACE(std::to_string(c.access) + " " + std::to_string(c.disposition));
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("C:\\held.dat", c.access, c.disposition));
    EXPECT_EQ(32u, GetLastError()) << "ERROR_SHARING_VIOLATION";
  }
  EXPECT_FALSE(DeleteFileA("C:\\held.dat"));
  EXPECT_EQ(32u, GetLastError());
  // The two roles of a held file fail with different codes: as the source of a move it gives the
  // sharing violation (32), as the target to be replaced ERROR_ACCESS_DENIED. Code that retries on
  // a sharing violation would not recognise the second case.
  EXPECT_FALSE(MoveFileExA("C:\\held.dat", "C:\\moved.dat", 0));
  EXPECT_EQ(32u, GetLastError());
  EXPECT_FALSE(MoveFileExA("C:\\new.dat", "C:\\held.dat", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "as Wine answers a replace of a held file";
  EXPECT_EQ("old", ReadHost("held.dat"));
  EXPECT_EQ("new", ReadHost("new.dat"));

  // Its attributes stay within reach, and other files are not held.
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\held.dat"));
  EXPECT_TRUE(SetFileAttributesA("C:\\held.dat", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ("new", ReadThrough("C:\\new.dat"));
  // A hold on a file that is not there throws, so a misspelt path in a test's set-up shows at once
  // and does not leave the test running without its obstacle.
  EXPECT_THROW(host::HoldOpen("C:\\missing.dat"), std::invalid_argument);
}

TEST_F(HostFileTest, LinksAreReparsePointsThatOpeningFollows) {
  WriteHost("elsewhere/inner.txt", "inner");
  host::CreateLink("C:\\folderlink", "C:\\elsewhere");
  host::CreateLink("C:\\filelink", "C:\\elsewhere\\inner.txt");
  // A link may lead to nothing. Its attributes can still be read, as a reparse point that is not a
  // folder, while opening it fails below.
  host::CreateLink("C:\\dangling", "C:\\nothing");
  // Attributes describe the link itself, even with a backslash after its name, whereas a path that
  // goes on below the link is resolved through it. Code that wants to detect a link therefore has
  // to ask for the link's own path, not for a file underneath.
  struct Case {
    const char* path;
    DWORD attributes;
  } cases[] = {
      {"C:\\folderlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {"C:\\FOLDERLINK\\", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {"C:\\filelink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
      {"C:\\dangling", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
      {"C:\\folderlink\\inner.txt", FILE_ATTRIBUTE_ARCHIVE},  // below a link: what it leads to
      {"C:\\elsewhere", FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileAttributesA(c.path), c.attributes);
  }
  EXPECT_EQ(ReadThrough("C:\\folderlink\\inner.txt"), "inner");
  EXPECT_EQ(ReadThrough("C:\\filelink"), "inner");
  EXPECT_EQ(ReadThrough("C:\\dangling"), std::nullopt);

  // A drive whose host folder is a link has an ordinary root.
  const std::string real = NewFolder();
  // The link is made beside the temporary folder and not inside it, so nothing in folders_ owns it
  // and the test removes it by hand further down.
  const std::string linked = real + "-link";
  ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
  host::SetDrive('D', host::DriveKind::Fixed, linked);
  EXPECT_EQ(GetFileAttributesA("D:\\"), FILE_ATTRIBUTE_DIRECTORY);
  unlink(linked.c_str());

  // CreateLink refuses by exception a drive that does not exist and a name that is already taken.
  EXPECT_THROW(host::CreateLink("X:\\link", "C:\\elsewhere"), std::invalid_argument);
  EXPECT_THROW(host::CreateLink("C:\\folderlink", "C:\\elsewhere"), std::invalid_argument) << "exists";
}

TEST_F(HostFileTest, AFolderWithAVolumeMountedOnItIsAReparsePoint) {
  WriteHost("mnt/.keep", "");
  WriteHost("plain/.keep", "");
  // Mounting needs privileges that an ordinary test run lacks, so a refusal skips the test and
  // does not fail it. The file system is kept in memory and limited to 64 KiB.
  if (mount("tmpfs", Host("mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "this machine refuses the mount: " << std::strerror(errno);
  // Made after the mount, so it lies on the mounted volume. It shows that the reparse flag belongs
  // to the mount point alone and is not passed on to folders that merely lie on another volume.
  WriteHost("mnt/inner/.keep", "");
  EXPECT_EQ(GetFileAttributesA("C:\\mnt"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("C:\\mnt\\inner"), FILE_ATTRIBUTE_DIRECTORY) << "below it, plain folders";
  EXPECT_EQ(GetFileAttributesA("C:\\plain"), FILE_ATTRIBUTE_DIRECTORY);
  // The checks above use EXPECT, so this line is reached even when one fails; the volume has to be
  // off before TearDown destroys the folder under it. MNT_DETACH takes it off the tree even while
  // something still uses it.
  umount2(Host("mnt").c_str(), MNT_DETACH);
}

TEST_F(HostFileTest, FindListsAFoldersMatchingNamesWithTheirAttributes) {
  WriteHost("dir/b.TXT", "12345");
  WriteHost("dir/a.txt", "1");
  WriteHost("dir/sub/inner", "");
  WriteHost("elsewhere/x", "");
  host::CreateLink("C:\\dir\\link", "C:\\elsewhere");
  // Turns a search into lines of name, attributes and size, or into a single line with the error
  // code, so that successes and failures can be compared in the same way. A search that cannot
  // start has no handle to close and returns early.
  auto list = [](const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
      names.push_back("error " + std::to_string(GetLastError()));
      return names;
    }
    // FindFirstFileA has already delivered the first match, so the entry is recorded before asking
    // for the next one. The loop ends on any failure, and the check after it makes sure that the
    // reason was the end of the list.
    do {
      char line[400];
      std::snprintf(line, sizeof line, "%s 0x%x %u", found.cFileName, unsigned(found.dwFileAttributes),
                    unsigned(found.nFileSizeLow));
      names.push_back(line);
    } while (FindNextFileA(search, &found));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)) << "a closed search is gone";
    return names;
  };
  // 0x10 is a folder, 0x20 a file with the archive attribute, and 0x410 a folder that is also a
  // reparse point (0x400 + 0x10). Matches come sorted without regard to case, which keeps the
  // comparison independent of the order in which the host lists a folder.
  EXPECT_EQ(list("C:\\dir\\*"), (std::vector<std::string>{". 0x10 0", ".. 0x10 0", "a.txt 0x20 1", "b.TXT 0x20 5",
                                                             "link 0x410 0", "sub 0x10 0"}));
  EXPECT_EQ(list("c:/DIR/*.txt"), (std::vector<std::string>{"a.txt 0x20 1", "b.TXT 0x20 5"}));
  EXPECT_EQ(list("C:\\dir\\?.txt"), (std::vector<std::string>{"a.txt 0x20 1", "b.TXT 0x20 5"}));
  EXPECT_EQ(list("C:\\*"), (std::vector<std::string>{"dir 0x10 0", "elsewhere 0x10 0"})) << "no dots at a root";
  // Error 2 says that the folder exists but nothing in it matches; error 3 in the next check says
  // that the folder itself is missing.
  EXPECT_EQ(list("C:\\dir\\*.dat"), std::vector<std::string>{"error 2"});
  EXPECT_EQ(list("C:\\nothing\\*"), std::vector<std::string>{"error 3"});
}

TEST_F(HostFileTest, FlushesNeedWriteAccessAndAreLoggedWithMoves) {
  HANDLE reading = Open("C:\\a.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  CloseHandle(reading);
  // The file is opened again for reading alone, because the first handle had write access and
  // would have been allowed to flush.
  reading = Open("C:\\a.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(FlushFileBuffers(reading));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(reading);
  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));

  // Shared for deletion, as a file must be to be moved while it is open.
  HANDLE file = Open("C:\\b.tmp", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_TRUE(FlushFileBuffers(file));
  // A move renames the open handle too: its next flush names the new path.
  ASSERT_TRUE(MoveFileExA("C:\\b.tmp", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_TRUE(FlushFileBuffers(file));
  CloseHandle(file);
  ASSERT_TRUE(MoveFileExA("C:\\a.txt", "C:\\c.txt", 0));
  // The two refused flushes leave no entry, and the move without MOVEFILE_WRITE_THROUGH lacks the
  // suffix. The wording matters beyond this test: the Faults fixture in tests/fault_test.cpp takes
  // these lines apart by their "flush " and "moved " beginnings, the arrow and " write-through".
  EXPECT_EQ(host::FileEvents(), (std::vector<std::string>{
                                    "flush C:\\b.tmp",
                                    "moved C:\\b.tmp -> C:\\b.txt write-through",
                                    "flush C:\\b.txt",
                                    "moved C:\\a.txt -> C:\\c.txt",
                                }));
}

TEST_F(HostFileTest, AFileMarkedForDeletionGoesWithItsHandle) {
  FILE_DISPOSITION_INFO discard = {TRUE};
  FILE_DISPOSITION_INFO keep = {FALSE};
  struct Case {
    const char* name;
    DWORD access;
    std::vector<FILE_DISPOSITION_INFO*> marks;
    const char* moveTo;   // moved while open, or null
    bool replaced;        // another file takes the name before the close
    BOOL marked;
    bool gone;
  } cases[] = {
      {"marked", GENERIC_WRITE | DELETE, {&discard}, nullptr, false, TRUE, true},
      {"marked, then unmarked", GENERIC_WRITE | DELETE, {&discard, &keep}, nullptr, false, TRUE, false},
      {"without DELETE access", GENERIC_WRITE, {&discard}, nullptr, false, FALSE, false},
      {"moved while open", GENERIC_WRITE | DELETE, {&discard}, "C:\\moved.tmp", false, TRUE, true},
      {"its name taken by another file", GENERIC_WRITE | DELETE, {&discard}, nullptr, true, TRUE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    HANDLE file = Open("C:\\f.tmp", c.access, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       FILE_SHARE_READ | FILE_SHARE_DELETE);
    BOOL marked = TRUE;
    for (FILE_DISPOSITION_INFO* mark : c.marks)
      marked = SetFileInformationByHandle(file, FileDispositionInfo, mark, sizeof *mark) && marked;
    EXPECT_EQ(marked, c.marked);
    if (!c.marked) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    const std::string name = c.moveTo ? c.moveTo : "C:\\f.tmp";
    if (c.moveTo) {
      ASSERT_TRUE(MoveFileExA("C:\\f.tmp", c.moveTo, 0));
    }
    if (c.replaced) {
      ASSERT_EQ(rename(Host("f.tmp").c_str(), Host("aside.tmp").c_str()), 0);
      WriteHost("f.tmp", "another file");
    }
    EXPECT_NE(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES) << "there until the handle closes";
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES, c.gone);
    const auto events = host::FileEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "deleted " + name), c.gone ? 1 : 0);
  }
  HANDLE file = Open("C:\\g.tmp", GENERIC_WRITE | DELETE, CREATE_NEW);
  EXPECT_FALSE(SetFileInformationByHandle(file, FileRenameInfo, &discard, sizeof discard));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "only dispositions and attributes are emulated";
  CloseHandle(file);
}

// FileBasicInfo sets and clears the read-only attribute through a handle with
// FILE_WRITE_ATTRIBUTES, and GetFileInformationByHandle tells it and the file's number of
// names; a handle without that right, or a time to set, is refused.
TEST_F(HostFileTest, AttributesAndNamesThroughAHandle) {
  WriteHost("f", "content");
  HANDLE file = Open("C:\\f", FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  ASSERT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic));
  EXPECT_NE(GetFileAttributesA("C:\\f") & FILE_ATTRIBUTE_READONLY, 0u);
  BY_HANDLE_FILE_INFORMATION information;
  ASSERT_TRUE(GetFileInformationByHandle(file, &information));
  EXPECT_NE(information.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(information.nNumberOfLinks, 1u);
  EXPECT_EQ(information.nFileSizeLow, 7u);
  ASSERT_EQ(link(Host("f").c_str(), Host("g").c_str()), 0);
  ASSERT_TRUE(GetFileInformationByHandle(file, &information));
  EXPECT_EQ(information.nNumberOfLinks, 2u);
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  ASSERT_TRUE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic));
  EXPECT_EQ(GetFileAttributesA("C:\\g") & FILE_ATTRIBUTE_READONLY, 0u) << "the file's, under both names";
  basic.LastWriteTime.QuadPart = 1;
  EXPECT_FALSE(SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic));
  CloseHandle(file);
  HANDLE reading = Open("C:\\f", GENERIC_READ, OPEN_EXISTING);
  basic.LastWriteTime.QuadPart = 0;
  EXPECT_FALSE(SetFileInformationByHandle(reading, FileBasicInfo, &basic, sizeof basic));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(reading);
}

TEST_F(HostFileTest, SystemTimeIsTheHostClock) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = FileTimeValue(now);
  // std::time counts whole seconds while the file time is finer, and the two clocks are read one
  // after the other, so the checks below allow two seconds either way. The allowance is added to
  // one side and not subtracted from the other, which keeps the unsigned values from wrapping.
  const uint64_t host = FileTimeUnixEpoch + uint64_t(std::time(nullptr)) * FileTimeTicksPerSecond;
  EXPECT_LE(ticks, host + 2 * FileTimeTicksPerSecond);
  EXPECT_GE(ticks + 2 * FileTimeTicksPerSecond, host);
}

TEST_F(HostFileTest, TempPathReportsTheLengthItNeeds) {
  // "C:\TEMP\" is 8 bytes, 9 with the NUL.
  struct Case {
    DWORD bufferLength;
    // The meaning depends on whether the path fits. If it does, the result is the length without
    // the NUL (8); if not, it is the size needed with the NUL (9) and the buffer is left alone. A
    // buffer of 8 bytes is one too short, so a result larger than the buffer signals failure.
    DWORD result;
    const char* bufferAfter;
  };
  const Case cases[] = {{0, 9, "untouched"}, {8, 9, "untouched"}, {9, 8, "C:\\TEMP\\"}, {64, 8, "C:\\TEMP\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferLength);
    char buffer[64] = "untouched";
    EXPECT_EQ(c.result, GetTempPathA(c.bufferLength, buffer));
    EXPECT_STREQ(c.bufferAfter, buffer);
  }
  // Set without a backslash at the end, the path still comes back with one: 11 characters become
  // 12. The drive D: does not exist on this machine, so the call reports the path without checking
  // that it is there.
  host::SetTempPath("D:\\Work\\Tmp");
  char buffer[64];
  EXPECT_EQ(12u, GetTempPathA(sizeof buffer, buffer));
  EXPECT_STREQ("D:\\Work\\Tmp\\", buffer);
}

// ---- File times -----------------------------------------------------------------------

TEST_F(HostFileTimeTest, ConvertsBetweenFiletimeAndHostTimesExactly) {
  // One tick is 100 nanoseconds. Times before 1970 are rounded down to the second: one tick before
  // the epoch is second -1 with 999999900 ns, not second 0 with a negative rest. In the fourth
  // case 5678901 ticks become 567890100 ns.
  struct Case {
    uint64_t ticks;
    time_t seconds;
    long nanoseconds;
  };
  const Case cases[] = {
      {FileTimeUnixEpoch, 0, 0},
      {FileTimeUnixEpoch - 1, -1, 999999900},  // just before 1970
      {FileTimeUnixEpoch - 631152000 * FileTimeTicksPerSecond + 300, -631152000, 30000},  // 1950
      {FileTimeUnixEpoch + 1234 * FileTimeTicksPerSecond + 5678901, 1234, 567890100},
      {133000000000000007ull, 1655526400, 700},
  };
  WriteHost("t.bin", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    HANDLE file = Open("C:\\t.bin", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const FILETIME written = FileTimePair<FILETIME>(c.ticks);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    struct stat st;
    ASSERT_EQ(0, stat(Host("t.bin").c_str(), &st));
    EXPECT_EQ(c.seconds, st.st_mtim.tv_sec);
    EXPECT_EQ(c.nanoseconds, st.st_mtim.tv_nsec);

    // And back from a time the host set.
    const timespec times[2] = {{0, UTIME_OMIT}, {c.seconds, c.nanoseconds}};
    // UTIME_OMIT leaves the access time as it is. Setting the write time directly on the host
    // checks the reverse conversion by itself; otherwise two errors that cancel out between
    // SetFileTime and GetFileTime could pass.
    ASSERT_EQ(0, utimensat(AT_FDCWD, Host("t.bin").c_str(), times, 0));
    file = Open("C:\\t.bin", GENERIC_READ, OPEN_EXISTING);
    FILETIME read{};
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &read));
    EXPECT_EQ(c.ticks, FileTimeValue(read));
    CloseHandle(file);
  }
}

TEST_F(HostFileTimeTest, KeepsAllThreeTimesAndLeavesUnaskedOnesAlone) {
  WriteHost("t.bin", "x");
  // The three values differ in their last digit as well, so a mix-up between the times or a loss
  // of single ticks would show in the comparison.
  const FILETIME creation = FileTimePair<FILETIME>(125000000000000001ull);
  const FILETIME access = FileTimePair<FILETIME>(126000000000000002ull);
  const FILETIME write = FileTimePair<FILETIME>(127000000000000003ull);
  HANDLE file = Open("C:\\t.bin", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_TRUE(SetFileTime(file, &creation, &access, &write));
  CloseHandle(file);

  auto readTimes = [] {
    HANDLE in = Open("C:\\t.bin", GENERIC_READ, OPEN_EXISTING);
    FILETIME c{}, a{}, w{};
    EXPECT_TRUE(GetFileTime(in, &c, &a, &w));
    // Asking for none of the times is allowed and succeeds.
    EXPECT_TRUE(GetFileTime(in, nullptr, nullptr, nullptr));
    CloseHandle(in);
    return std::vector<uint64_t>{FileTimeValue(c), FileTimeValue(a), FileTimeValue(w)};
  };
  EXPECT_EQ((std::vector<uint64_t>{FileTimeValue(creation), FileTimeValue(access), FileTimeValue(write)}),
            readTimes());

  // Null and a zero FILETIME both mean "unchanged".
  const FILETIME zero{0, 0};
  const FILETIME laterWrite = FileTimePair<FILETIME>(128000000000000004ull);
  file = Open("C:\\t.bin", GENERIC_WRITE, OPEN_EXISTING);
  EXPECT_TRUE(SetFileTime(file, &zero, nullptr, &laterWrite));
  CloseHandle(file);
  EXPECT_EQ((std::vector<uint64_t>{FileTimeValue(creation), FileTimeValue(access), FileTimeValue(laterWrite)}),
            readTimes());

  file = Open("C:\\t.bin", GENERIC_READ, OPEN_EXISTING);
  // Changing a file's time needs write access on the handle; reading it, as the lambda above does,
  // works with GENERIC_READ.
  EXPECT_FALSE(SetFileTime(file, nullptr, nullptr, &write));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(file);
}

TEST_F(HostFileTimeTest, CreationTimeIsTheFilesOwn) {
  // A file the emulation did not create or stamp reports its write time.
  WriteHost("host.bin", "x");
  // The host's stamp is set behind the emulation, which has therefore no creation time on record
  // for this file and gives the write time, second 1000000000, for both.
  const timespec hostTimes[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, Host("host.bin").c_str(), hostTimes, 0));
  HANDLE file = Open("C:\\host.bin", GENERIC_READ, OPEN_EXISTING);
  FILETIME creation{}, write{};
  EXPECT_TRUE(GetFileTime(file, &creation, nullptr, &write));
  EXPECT_EQ(FileTimeUnixEpoch + 1000000000 * FileTimeTicksPerSecond, FileTimeValue(creation));
  EXPECT_EQ(FileTimeValue(write), FileTimeValue(creation));
  CloseHandle(file);

  // A new file keeps the time it was created when its write time changes.
  file = Open("C:\\new.bin", GENERIC_WRITE, CREATE_NEW);
  const FILETIME year2000 = FileTimePair<FILETIME>(FileTimeUnixEpoch + 946684800 * FileTimeTicksPerSecond);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &year2000));
  EXPECT_TRUE(GetFileTime(file, &creation, nullptr, &write));
  EXPECT_EQ(FileTimeValue(year2000), FileTimeValue(write));
  // The creation time comes from the clock at the moment of CREATE_NEW, so it lies after the year
  // 2000. Had the stamped write time been taken for it as well, the two would be equal.
  EXPECT_GT(FileTimeValue(creation), FileTimeValue(year2000));
  CloseHandle(file);
}

// ---- Disks ----------------------------------------------------------------------------

TEST_F(HostDiskTest, WritesConsumeAFixedFreeSpaceFigure) {
  // 10 bytes free of 1000. The figure is kept by the emulation and counted down by writes: 4 bytes
  // leave 6.
  host::SetDriveFreeSpace('C', 10, 1000);
  ULARGE_INTEGER available{}, total{}, totalFree{};
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, &totalFree));
  EXPECT_EQ(10u, available.QuadPart);
  EXPECT_EQ(1000u, total.QuadPart);
  EXPECT_EQ(10u, totalFree.QuadPart);

  HANDLE out = Open("C:\\fill.bin", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(out, "0123", 4, &count, nullptr));
  EXPECT_EQ(4u, count);
  EXPECT_EQ(std::optional<uint64_t>(6), host::DriveFreeSpace('C'));
  // 10 bytes are asked for and 6 fit: the call succeeds and reports 6. A program that looks at the
  // return value alone would take this for a complete write, so it has to compare the count too;
  // an error comes with the next write, when nothing fits.
  EXPECT_TRUE(WriteFile(out, "456789abcd", 10, &count, nullptr));  // short write
  EXPECT_EQ(6u, count);
  EXPECT_FALSE(WriteFile(out, "e", 1, &count, nullptr));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(0u, count);
  CloseHandle(out);
  EXPECT_EQ("0123456789", ReadHost("fill.bin"));
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, nullptr));
  EXPECT_EQ(0u, available.QuadPart);
  EXPECT_EQ(1000u, total.QuadPart);

  // Another drive has its own figure, or none.
  host::SetDrive('D', host::DriveKind::Fixed, NewFolder());
  out = Open("D:\\other.bin", GENERIC_WRITE, CREATE_NEW);
  EXPECT_TRUE(WriteFile(out, "more", 4, &count, nullptr));
  EXPECT_EQ(4u, count);
  CloseHandle(out);
  // Clearing the figure is not the same as setting it to 0: the drive then has none, and the
  // answer is nullopt.
  host::ClearDriveFreeSpace('C');
  EXPECT_EQ(std::nullopt, host::DriveFreeSpace('C'));
}

TEST_F(HostDiskTest, AVolumeMountedInAFolderHasAFigureTheDriveDoesNotShow) {
  WriteHost("data/inner/keep", "");
  host::SetDriveFreeSpace('C', 1000, 2000);
  // The folder gets its own room of 6 bytes, given here in another case than the host's name.
  // Asking for the drive's free space still shows 1000, which models space that a check by drive
  // letter cannot see.
  host::SetFolderFreeSpace("C:\\DATA", 6);
  ULARGE_INTEGER available{};
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:", &available, nullptr, nullptr));
  EXPECT_EQ(1000u, available.QuadPart);

  // Below the folder, at any depth, the volume's figure is consumed; the drive's is not.
  DWORD count = 0;
  // The first file takes 4 of the 6 bytes. The second asks for 4 and gets the 2 that are left, so
  // count is 2 after the loop and b.bin holds "ab".
  for (const char* path : {"C:\\data\\a.bin", "C:\\Data\\inner\\b.bin"}) {
    SCOPED_TRACE(path);
    HANDLE out = Open(path, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    EXPECT_TRUE(WriteFile(out, "abcd", 4, &count, nullptr));
    CloseHandle(out);
  }
  EXPECT_EQ(2u, count) << "the second write is cut short where the volume is full";
  HANDLE out = Open("C:\\data\\c.bin", GENERIC_WRITE, CREATE_NEW);
  EXPECT_FALSE(WriteFile(out, "e", 1, &count, nullptr));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  CloseHandle(out);
  EXPECT_EQ("ab", ReadHost("data/inner/b.bin"));
  EXPECT_EQ(std::optional<uint64_t>(1000), host::DriveFreeSpace('C'));

  // Beside the folder, and in a folder whose name only begins like it, the drive's.
  WriteHost("database/keep", "");
  for (const char* path : {"C:\\top.bin", "C:\\database\\d.bin"}) {
    SCOPED_TRACE(path);
    out = Open(path, GENERIC_WRITE, CREATE_NEW);
    EXPECT_TRUE(WriteFile(out, "fghij", 5, &count, nullptr));
    EXPECT_EQ(5u, count);
    CloseHandle(out);
  }
  // Two writes of 5 bytes bring 1000 down to 990. C:\database is charged to the drive although its
  // name starts with "data", so folders are compared by whole names.
  EXPECT_EQ(std::optional<uint64_t>(990), host::DriveFreeSpace('C'));
  EXPECT_THROW(host::SetFolderFreeSpace("E:\\nowhere", 1), std::invalid_argument);
}

TEST_F(HostDiskTest, AHiddenlyFullDiskFailsTheWriteThatPassesIt) {
  // Unlike SetDriveFreeSpace, this limit is not shown by the free-space query, and the write that
  // crosses it returns FALSE and not a short success. After "abc" 2 of the 5 bytes are left, so
  // "defg" fails but still stores "de" and reports 2.
  host::FailWritesAfter(5);
  HANDLE out = Open("C:\\fill.bin", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(out, "abc", 3, &count, nullptr));
  EXPECT_FALSE(WriteFile(out, "defg", 4, &count, nullptr));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(2u, count);
  EXPECT_FALSE(WriteFile(out, "h", 1, &count, nullptr));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(0u, count);
  ULARGE_INTEGER available{};
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, nullptr, nullptr));
  EXPECT_GT(available.QuadPart, 0u);

  // A negative value lifts the limit. The open handle goes on where the last stored byte was,
  // which gives "abcde" and then "h".
  host::FailWritesAfter(-1);
  EXPECT_TRUE(WriteFile(out, "h", 1, &count, nullptr));
  CloseHandle(out);
  EXPECT_EQ("abcdeh", ReadHost("fill.bin"));

  // This makes the query itself fail, for both free-space functions, whatever room there is; it
  // does not stand for a full disk.
  host::SetDriveFreeSpaceQueryFails('C', true);
  EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\", &available, nullptr, nullptr));
  DWORD clusters = 0;
  EXPECT_FALSE(GetDiskFreeSpaceA("C:\\", nullptr, nullptr, &clusters, nullptr));
  host::SetDriveFreeSpaceQueryFails('C', false);
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, nullptr, nullptr));
}

TEST_F(HostDiskTest, FreeSpaceTakesTheDriveFromAnyFolderPath) {
  WriteHost("sub/keep", "");
  host::SetDriveFreeSpace('C', 5000, 9000);
  const std::string other = NewFolder();
  host::SetDrive('D', host::DriveKind::Fixed, other);
  host::SetDriveFreeSpace('D', 77, 88);
  fs::create_directories(other + "/work");
  struct Case {
    const char* currentDirectory;
    // Null asks for the drive of the current directory, which is why that row has D:\work current
    // and expects D:'s 77 bytes.
    const char* path;
    uint64_t available;
  };
  const Case cases[] = {
      {"C:\\", "C:", 5000},        {"C:\\", "C:\\", 5000},    {"C:\\", "C:\\SUB", 5000},
      {"C:\\", "c:/sub/", 5000},   {"C:\\", "sub", 5000},     {"C:\\", "D:\\work", 77},
      {"D:\\work", nullptr, 77},   {"D:\\work", ".", 77},     {"D:\\", "work", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.currentDirectory) + " + " + (c.path ? c.path : "(null)"));
    host::SetCurrentDirectory(c.currentDirectory);
    ULARGE_INTEGER available{};
    EXPECT_TRUE(GetDiskFreeSpaceExA(c.path, &available, nullptr, nullptr));
    EXPECT_EQ(c.available, available.QuadPart);
  }
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", nullptr, nullptr, nullptr));

  host::SetCurrentDirectory("C:\\");
  // The folder has to exist even though only its drive matters for the figure: a missing folder on
  // a present drive fails with the same code as a missing drive.
  for (const char* path : {"C:\\missing", "E:\\"}) {
    SCOPED_TRACE(path);
    ULARGE_INTEGER available{};
    EXPECT_FALSE(GetDiskFreeSpaceExA(path, &available, nullptr, nullptr));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  }
}

TEST_F(HostDiskTest, WithoutAFigureReportsTheHostFileSystem) {
  struct statvfs vfs;
  ASSERT_EQ(0, statvfs(root_.c_str(), &vfs));
  ULARGE_INTEGER available{}, total{};
  EXPECT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, nullptr));
  // The file system's size can be compared exactly because it stays the same between the two
  // calls. Free space may change at any moment as other programs write, so it is merely checked
  // against the total.
  EXPECT_EQ(uint64_t{vfs.f_blocks} * vfs.f_frsize, total.QuadPart);
  EXPECT_LE(available.QuadPart, total.QuadPart);
}

TEST_F(HostDiskTest, ClusterFiguresUse4096ByteClustersClampedTo32Bits) {
  // A cluster is 8 sectors of 512 bytes. 10 * 4096 + 100 bytes hold 10 whole clusters, and the
  // remaining 100 bytes are dropped. The total of 2^50 bytes would be 2^38 clusters, more than a
  // DWORD holds, so it is capped at 0xFFFFFFFF and does not wrap to 0.
  host::SetDriveFreeSpace('C', 10 * 4096 + 100, uint64_t{1} << 50);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
  EXPECT_EQ(8u, sectorsPerCluster);
  EXPECT_EQ(512u, bytesPerSector);
  EXPECT_EQ(10u, freeClusters);
  EXPECT_EQ(0xFFFFFFFFu, totalClusters);
}

TEST_F(HostDiskTest, DriveTypesFollowTheTable) {
  // The drive is given in lower case and its folder does not exist; it is still found as Q: and
  // still a CD drive. In the table a folder below the root gets DRIVE_NO_ROOT_DIR although the
  // drive is there, and null stands for the current drive.
  host::SetDrive('q', host::DriveKind::CdRom, root_ + "/no-disc");
  struct Case {
    const char* root;
    UINT type;
  };
  const Case cases[] = {
      {"C:\\", DRIVE_FIXED}, {"c:", DRIVE_FIXED},       {"C:/", DRIVE_FIXED},
      {"Q:\\", DRIVE_CDROM}, {"Z:\\", DRIVE_NO_ROOT_DIR}, {"C:\\Games\\", DRIVE_NO_ROOT_DIR},
      {nullptr, DRIVE_FIXED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root ? c.root : "(null)");
    EXPECT_EQ(c.type, GetDriveTypeA(c.root));
  }
  host::RemoveDrive('C');
  EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeA("C:\\"));
}

// ---- Moves ----------------------------------------------------------------------------

TEST_F(HostMoveTest, ReplacesOnlyWhenAskedAndAllowed) {
  enum class Target { None, File, ReadOnlyFile, Folder };
  struct Case {
    Target target;
    DWORD flags;
    DWORD error;  // 0: the move succeeds
  };
  const Case cases[] = {
      {Target::None, 0, 0},
      {Target::File, 0, ERROR_ALREADY_EXISTS},
      {Target::File, MOVEFILE_REPLACE_EXISTING, 0},
      {Target::ReadOnlyFile, MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {Target::Folder, 0, ERROR_ALREADY_EXISTS},
      {Target::Folder, MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("target kind " + std::to_string(static_cast<int>(c.target)) + ", flags " +
                 std::to_string(c.flags));
    // Clears whatever the last case left, including a target that was a folder or read-only,
    // before the source is written again.
    fs::remove_all(Host("case"));
    WriteHost("case/src.tmp", "new");
    if (c.target == Target::File || c.target == Target::ReadOnlyFile) WriteHost("case/dst.txt", "old");
    if (c.target == Target::ReadOnlyFile) chmod(Host("case/dst.txt").c_str(), 0444);
    if (c.target == Target::Folder) fs::create_directories(Host("case/dst.txt"));

    // The target is named in upper case while the existing one is dst.txt. A replaced file keeps
    // the spelling it had, and a new one takes the spelling of the call, which is why the expected
    // host name below depends on the target.
    const BOOL moved = MoveFileExA("C:\\case\\src.tmp", "C:\\case\\DST.TXT", c.flags);
    EXPECT_EQ(c.error == 0, moved != FALSE);
    if (c.error) {
      EXPECT_EQ(c.error, GetLastError());
      // A refused move must leave the source whole, so that the caller can try again or report the
      // failure without having lost the new content.
      EXPECT_EQ("new", ReadHost("case/src.tmp"));
      if (c.target != Target::Folder) {
        EXPECT_EQ(c.target == Target::None ? "" : "old", ReadHost("case/dst.txt"));
      }
    } else {
      EXPECT_FALSE(HostExists("case/src.tmp"));
      EXPECT_EQ("new", ReadHost(c.target == Target::None ? "case/DST.TXT" : "case/dst.txt"));
    }
  }

  EXPECT_FALSE(MoveFileExA("C:\\case\\gone.tmp", "C:\\case\\x.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(HostMoveTest, ChangesTheCaseOfAName) {
  WriteHost("name.txt", "x");
  // Ignoring case, the target name already exists, but it is the source itself. The move has to
  // succeed without MOVEFILE_REPLACE_EXISTING and not be refused with ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(MoveFileExA("C:\\name.txt", "C:\\NAME.TXT", 0));
  EXPECT_TRUE(HostExists("NAME.TXT"));
  EXPECT_FALSE(HostExists("name.txt"));
}

TEST_F(HostMoveTest, CrossesDrivesOnlyByCopyWhenAllowed) {
  const std::string other = NewFolder();
  host::SetDrive('D', host::DriveKind::Fixed, other);
  WriteHost("src.bin", "abc");
  HANDLE file = Open("C:\\src.bin", GENERIC_WRITE, OPEN_EXISTING);
  const FILETIME creation = FileTimePair<FILETIME>(125000000000000000ull);
  const FILETIME write = FileTimePair<FILETIME>(126000000000000000ull);
  EXPECT_TRUE(SetFileTime(file, &creation, nullptr, &write));
  CloseHandle(file);

  // Permission to replace is not permission to copy: without MOVEFILE_COPY_ALLOWED a move to
  // another drive fails and the source stays.
  EXPECT_FALSE(MoveFileExA("C:\\src.bin", "D:\\dst.bin", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_NOT_SAME_DEVICE, GetLastError());
  EXPECT_TRUE(HostExists("src.bin"));

  // 2 bytes are free for a source of 3, so the copy runs out of room. Both halves matter: the
  // source is kept and the incomplete copy is not left on D:. With exactly 3 bytes free the same
  // move succeeds and leaves 0.
  host::SetDriveFreeSpace('D', 2, 100);
  EXPECT_FALSE(MoveFileExA("C:\\src.bin", "D:\\dst.bin", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_TRUE(HostExists("src.bin"));
  EXPECT_FALSE(HostExists(other + "/dst.bin"));

  host::SetDriveFreeSpace('D', 3, 100);
  EXPECT_TRUE(MoveFileExA("C:\\src.bin", "D:\\dst.bin", MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(HostExists("src.bin"));
  EXPECT_EQ("abc", ReadHost(other + "/dst.bin"));
  EXPECT_EQ(std::optional<uint64_t>(0), host::DriveFreeSpace('D'));
  file = Open("D:\\dst.bin", GENERIC_READ, OPEN_EXISTING);
  FILETIME c{}, w{};
  EXPECT_TRUE(GetFileTime(file, &c, nullptr, &w));
  // A move by copy makes a new file, which would naturally get a creation time of its own; the
  // source's creation and write times have to be carried over to it.
  EXPECT_EQ(FileTimeValue(creation), FileTimeValue(c));
  EXPECT_EQ(FileTimeValue(write), FileTimeValue(w));
  CloseHandle(file);
}

// ---- Text -----------------------------------------------------------------------------

int FormatThroughVaList(char* buffer, const char* format, ...) {
  // Gives wvsprintfA the va_list it needs, which a lambda in the table cannot build from fixed
  // arguments. The result is held in a variable because va_end has to run before the function
  // returns.
  va_list arguments;
  va_start(arguments, format);
  const int written = wvsprintfA(buffer, format, arguments);
  va_end(arguments);
  return written;
}

TEST_F(HostTextTest, WsprintfDirectives) {
  struct Case {
    const char* expected;
    // Each case brings its own call, since the directives take arguments of different types and
    // number and so cannot share one argument list.
    std::function<int(char*)> format;
  };
  // The h prefix keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029, and 0xFFFF read as
  // signed is -1. A width counts the prefix and the sign too: %#08x of 0xBEEF gives 0x00beef, 8
  // characters, and %05d of -42 gives -0042.
  const Case cases[] = {
      {"100%", [](char* b) { return wsprintfA(b, "100%%"); }},
      {"[A]", [](char* b) { return wsprintfA(b, "[%c]", 'A'); }},
      {"[  A]", [](char* b) { return wsprintfA(b, "[%3c]", 'A'); }},
      {"abc", [](char* b) { return wsprintfA(b, "%s", "abc"); }},
      {"[  abc]", [](char* b) { return wsprintfA(b, "[%5s]", "abc"); }},
      {"[abc  ]", [](char* b) { return wsprintfA(b, "[%-5s]", "abc"); }},
      {"[ab]", [](char* b) { return wsprintfA(b, "[%.2s]", "abcdef"); }},
      {"(null)", [](char* b) { return wsprintfA(b, "%s", static_cast<const char*>(nullptr)); }},
      {"-42", [](char* b) { return wsprintfA(b, "%d", -42); }},
      {"7", [](char* b) { return wsprintfA(b, "%i", 7); }},
      {"-2147483648", [](char* b) { return wsprintfA(b, "%d", INT32_MIN); }},
      {"4294967295", [](char* b) { return wsprintfA(b, "%u", 0xFFFFFFFFu); }},
      {"beef", [](char* b) { return wsprintfA(b, "%x", 0xBEEFu); }},
      {"BEEF", [](char* b) { return wsprintfA(b, "%X", 0xBEEFu); }},
      {"0xbeef", [](char* b) { return wsprintfA(b, "%#x", 0xBEEFu); }},
      {"0XBEEF", [](char* b) { return wsprintfA(b, "%#X", 0xBEEFu); }},
      {"0000BEEF", [](char* b) { return wsprintfA(b, "%08X", 0xBEEFu); }},
      {"0x00beef", [](char* b) { return wsprintfA(b, "%#08x", 0xBEEFu); }},
      {"[42    ]", [](char* b) { return wsprintfA(b, "[%-6d]", 42); }},
      {"[-0042]", [](char* b) { return wsprintfA(b, "[%05d]", -42); }},
      {"[    42]", [](char* b) { return wsprintfA(b, "[%6d]", 42); }},
      {"[0007]", [](char* b) { return wsprintfA(b, "[%.4d]", 7); }},
      {"[  0007]", [](char* b) { return wsprintfA(b, "[%6.4d]", 7); }},
      {"-5 3000000000 ffffffff", [](char* b) { return wsprintfA(b, "%ld %lu %lx", -5L, 3000000000UL, 0xFFFFFFFFUL); }},
      {"9029 -1 65535 2345", [](char* b) { return wsprintfA(b, "%hd %hd %hu %hx", 0x12345, 0xFFFF, 0x1FFFF, 0x12345); }},
      {"C:\\Games\\x 12 files", [](char* b) { return wsprintfA(b, "%s\\%s %d files", "C:\\Games", "x", 12); }},
      {"a=5, b=ok", [](char* b) { return FormatThroughVaList(b, "a=%d, b=%s", 5, "ok"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char buffer[1100];
    // Filled with a visible character so that a missing NUL would show as extra '#' signs in the
    // comparison.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const int written = c.format(buffer);
    EXPECT_STREQ(c.expected, buffer);
    EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), written);
  }
}

TEST_F(HostTextTest, WsprintfWritesAtMost1024BytesWithTheNul) {
  const std::string longText(2000, 's');
  const std::function<int(char*)> overlong[] = {
      [&](char* b) { return wsprintfA(b, "%s", longText.c_str()); },
      [&](char* b) { return wsprintfA(b, longText.c_str()); },
      [](char* b) { return wsprintfA(b, "%2000d", 1); },
      [&](char* b) { return wsprintfA(b, "%s%d", std::string(1022, 'a').c_str(), 99); },
  };
  // The limit of 1024 bytes holds 1023 characters and the NUL, whether the length comes from an
  // argument, from the format text itself or from a width. In the last case 1022 letters leave
  // room for the first digit of 99 alone. The '#' at index 1024 shows that nothing is written past
  // the limit.
  for (size_t i = 0; i < std::size(overlong); ++i) {
    SCOPED_TRACE(i);
    char buffer[1100];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(1023, overlong[i](buffer));
    EXPECT_EQ('\0', buffer[1023]);
    EXPECT_EQ('#', buffer[1024]);
    EXPECT_EQ(1023u, std::strlen(buffer));
  }
  char buffer[1100];
  EXPECT_EQ(1023, wsprintfA(buffer, "%s", std::string(1023, 'b').c_str()));  // fits exactly
  EXPECT_EQ(std::string(1023, 'b'), buffer);
}

TEST_F(HostTextTest, LstrcmpiFoldsAsciiButNotTrailBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"setup.ini", "SETUP.INI", 0},
      {"abc", "abd", -1},
      {"B", "a", 1},
      {"abc", "ab", 1},
      {"", "a", -1},
      {"_", "a", -1},  // punctuation between 'Z' and 'a' sorts before letters
      {"\x82\x61", "\x82\x41", 1},  // trail bytes 'a' and 'A' differ
      {"\x82\x61x", "\x82\x61X", 0},
      {"\x95\x5C" "a", "\x95\x5C" "A", 0},
      {nullptr, nullptr, 0},
      {nullptr, "", -1},
      {"", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
    const int result = lstrcmpiA(c.a, c.b);
    // lstrcmpiA promises a sign and no particular number, so the result is reduced to -1, 0 or 1.
    // The reversed call must give the opposite sign: a comparison that is not symmetric would
    // upset sorting and searching.
    EXPECT_EQ(c.sign, (result > 0) - (result < 0));
    const int reversed = lstrcmpiA(c.b, c.a);
    EXPECT_EQ(-c.sign, (reversed > 0) - (reversed < 0));
  }
}

TEST_F(HostTextTest, StringHelpersAndLeadBytes) {
  char buffer[32];
  EXPECT_EQ(buffer, lstrcpyA(buffer, "C:\\Games"));
  EXPECT_EQ(buffer, lstrcatA(buffer, "\\x"));
  EXPECT_STREQ("C:\\Games\\x", buffer);
  EXPECT_EQ(10, lstrlenA(buffer));
  EXPECT_EQ(0, lstrlenA(nullptr));

  // The two ranges of lead bytes in code page 932 are 0x81 to 0x9F and 0xE0 to 0xFC. The loop
  // tries both ends of each range and the neighbours just outside, 0x80, 0xA0, 0xDF and 0xFD,
  // where a limit that is off by one would show.
  const std::set<int> leadBoundaries = {0x81, 0x9F, 0xE0, 0xFC};
  for (int byte : {0x5C, 0x80, 0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD}) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(leadBoundaries.count(byte) == 1, IsDBCSLeadByte(static_cast<BYTE>(byte)) != FALSE);
  }
}

// IsDBCSLeadByte answers for the system's code page, as Windows' does, and Reset brings
// back 932.
TEST_F(HostTextTest, LeadBytesFollowTheSystemCodePage) {
  struct Case {
    UINT codePage;
    std::set<int> leads;  // of the bytes tried below
  } cases[] = {
      {932, {0x81, 0x9F, 0xE0, 0xFC}},
      {936, {0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD, 0xFE}},
      {1252, {}},
  };
  for (const Case& c : cases) {
    // The same bytes are asked under each code page. 0xA0 and 0xDF lead a character in 936 but not
    // in 932, and 1252 has one byte per character and so no lead bytes at all.
    host::SetSystemCodePage(c.codePage);
    EXPECT_EQ(host::SystemCodePage(), c.codePage);
    for (int byte : {0x5C, 0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD, 0xFE, 0xFF}) {
      SCOPED_TRACE(testing::Message() << "byte " << byte << " under code page " << c.codePage);
      EXPECT_EQ(c.leads.count(byte) == 1, IsDBCSLeadByte(static_cast<BYTE>(byte)) != FALSE);
    }
  }
  host::Reset();
  EXPECT_EQ(host::SystemCodePage(), 932u);
  EXPECT_TRUE(IsDBCSLeadByte(0x95));
}

// ---- Memory ---------------------------------------------------------------------------

TEST_F(HostMemoryTest, AllocatesEvenZeroBytesAndCountsLiveBlocks) {
  // A request for 0 bytes gives a real block that has to be freed and is counted as live, so a
  // null result can be taken to mean failure.
  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  EXPECT_NE(nullptr, empty);
  auto* zeroed = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 64));
  ASSERT_NE(nullptr, zeroed);
  EXPECT_EQ(std::vector<unsigned char>(64, 0), std::vector<unsigned char>(zeroed, zeroed + 64));
  EXPECT_EQ(2, host::LiveAllocations());
  EXPECT_EQ(nullptr, GlobalFree(empty));
  EXPECT_EQ(nullptr, GlobalFree(zeroed));
  EXPECT_EQ(0, host::LiveAllocations());
  EXPECT_EQ(nullptr, GlobalFree(nullptr));
  // GlobalFree answers null on success and the handle itself on failure. The block is already
  // gone, so its address serves just as a number to look up.
  EXPECT_EQ(empty, GlobalFree(empty)) << "a second free must fail, not reach the heap";
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // Left unfreed on purpose: Reset has to bring the count back to 0, or a leak in one test would
  // show up in the next test that checks LiveAllocations.
  GlobalAlloc(GMEM_FIXED, 8);
  host::Reset();
  EXPECT_EQ(0, host::LiveAllocations());
}

TEST_F(HostMemoryTest, NoBlockOf2GiBOrMoreAsIn32Bits) {
  // The sizes start at exactly 2^31, the first one refused. A 64-bit host could well supply such
  // blocks, which would let code pass here that fails in a 32-bit process.
  for (SIZE_T bytes : {SIZE_T{1} << 31, SIZE_T{3000000000u}, SIZE_T{0xFFFFFFFFu}}) {
    SCOPED_TRACE(bytes);
    SetLastError(0);
    EXPECT_EQ(nullptr, GlobalAlloc(GMEM_FIXED, bytes));
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, GetLastError());
  }
  EXPECT_EQ(0, host::LiveAllocations());
}

TEST_F(HostMemoryTest, FailsTheChosenAllocation) {
  // Counts from the next allocation, starting at 1, and applies once: of four requests the third
  // fails and the fourth succeeds again, which leaves 3 live blocks. The null among the results is
  // passed to GlobalFree below, which accepts it.
  host::FailAllocation(3);
  std::vector<HGLOBAL> blocks;
  for (int i = 0; i < 4; ++i) {
    SetLastError(0);
    blocks.push_back(GlobalAlloc(GMEM_FIXED, 16));
    EXPECT_EQ(i == 2, blocks.back() == nullptr) << "allocation " << i + 1;
    EXPECT_EQ(i == 2 ? ERROR_NOT_ENOUGH_MEMORY : 0, GetLastError());
  }
  EXPECT_EQ(3, host::LiveAllocations());
  for (HGLOBAL block : blocks) GlobalFree(block);

  host::FailAllocation(1);
  // 0 takes back an armed failure before it has struck.
  host::FailAllocation(0);
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
  EXPECT_NE(nullptr, block);
  GlobalFree(block);
}

// ---- Modules --------------------------------------------------------------------------

TEST_F(HostModuleTest, Kernel32GivesGetDiskFreeSpaceExUnlessTurnedOff) {
  HMODULE kernel32 = LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(nullptr, kernel32);
  FARPROC proc = GetProcAddress(kernel32, "GetDiskFreeSpaceExA");
  ASSERT_NE(nullptr, proc);
  using GetDiskFreeSpaceExFunction = BOOL (*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  // GetProcAddress returns a generic function pointer, so it has to be cast to the real signature
  // before the call. The middle step through void (*)() is the form GCC accepts without its
  // warning about incompatible function types.
  auto function = reinterpret_cast<GetDiskFreeSpaceExFunction>(reinterpret_cast<void (*)()>(proc));
  EXPECT_EQ(&GetDiskFreeSpaceExA, function);
  host::SetDriveFreeSpace('C', 123, 456);
  ULARGE_INTEGER available{};
  EXPECT_TRUE(function("C:\\", &available, nullptr, nullptr));
  EXPECT_EQ(123u, available.QuadPart);

  // Module names ignore case, as the load of KERNEL32.DLL above shows, but names of functions do
  // not.
  EXPECT_EQ(nullptr, GetProcAddress(kernel32, "getdiskfreespaceexa"));
  EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
  host::SetGetDiskFreeSpaceExFound(false);
  EXPECT_EQ(nullptr, GetProcAddress(kernel32, "GetDiskFreeSpaceExA"));
  EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
  EXPECT_TRUE(FreeLibrary(kernel32));

  EXPECT_EQ(nullptr, LoadLibraryA("user32.dll"));
  EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
  host::SetKernel32Loadable(false);
  EXPECT_EQ(nullptr, LoadLibraryA("kernel32.dll"));
  EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());

  // Failed calls count as well: the three loads are KERNEL32.DLL, user32.dll and the refused
  // kernel32.dll, and the three lookups are the one that was found, the one in lower case and the
  // one that was turned off.
  EXPECT_EQ(3, host::LoadLibraryCalls());
  EXPECT_EQ(3, host::GetProcAddressCalls());
  EXPECT_EQ(1, host::FreeLibraryCalls());
}

// ---- Desktop --------------------------------------------------------------------------

TEST_F(HostDesktopTest, DialogControlsKeepTextAndEnabledState) {
  HWND dialog = host::CreateDialogWindow("Updater");
  EXPECT_EQ("Updater", host::WindowText(dialog));
  // Collects the handles to show that the four controls are four different windows; a set would
  // shrink if two ids shared one.
  std::set<HWND> controls;
  for (int id : {1, 2, 4, 1001}) {
    SCOPED_TRACE(id);
    HWND control = GetDlgItem(dialog, id);
    ASSERT_NE(nullptr, control);
    EXPECT_NE(dialog, control);
    controls.insert(control);
    EXPECT_EQ("", host::ControlText(dialog, id));
    EXPECT_TRUE(host::ControlEnabled(dialog, id));
  }
  EXPECT_EQ(4u, controls.size());
  EXPECT_EQ(nullptr, GetDlgItem(dialog, 3));
  EXPECT_EQ(nullptr, GetDlgItem(host::CreateDialogWindow("other"), 5));

  EXPECT_TRUE(SetDlgItemTextA(dialog, 1001, "Ready to update."));
  EXPECT_EQ("Ready to update.", host::ControlText(dialog, 1001));
  EXPECT_TRUE(SetWindowTextA(GetDlgItem(dialog, 2), "Cancel"));
  EXPECT_EQ("Cancel", host::ControlText(dialog, 2));
  EXPECT_TRUE(SetWindowTextA(dialog, "Updater - done"));
  EXPECT_EQ("Updater - done", host::WindowText(dialog));
  EXPECT_FALSE(SetDlgItemTextA(dialog, 3, "x"));

  // EnableWindow answers whether the window was disabled before.
  HWND next = GetDlgItem(dialog, 1);
  struct Step {
    BOOL enable;
    bool wasDisabled;
  };
  // The result tells the state before the call: disabling an enabled button answers FALSE,
  // disabling it again TRUE, enabling it TRUE, and enabling it again FALSE.
  for (const Step& step : {Step{FALSE, false}, Step{FALSE, true}, Step{TRUE, true}, Step{TRUE, false}}) {
    EXPECT_EQ(step.wasDisabled, EnableWindow(next, step.enable) != FALSE);
    EXPECT_EQ(step.enable != FALSE, host::ControlEnabled(dialog, 1));
  }

  // Handles from before a Reset name nothing afterwards. Asking with them gives null or an empty
  // string, so a handle kept across Reset cannot show an old window's state.
  host::Reset();
  EXPECT_EQ(nullptr, GetDlgItem(dialog, 1));
  EXPECT_EQ("", host::WindowText(dialog));
}

TEST_F(HostDesktopTest, MessageBoxesAreRecordedAndAnswered) {
  HWND dialog = host::CreateDialogWindow("Updater");
  // No answerer is set yet, so the box is answered with OK and the program under test does not
  // wait for a user.
  EXPECT_EQ(IDOK, MessageBoxA(dialog, "Done.", "Updater", MB_OK | MB_ICONINFORMATION));

  std::vector<size_t> seenCounts;
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord& box) {
    // An answerer can therefore look at MessageBoxes and find the present box as its last entry;
    // here that is the second one, hence the single count of 2.
    seenCounts.push_back(host::MessageBoxes().size());  // the box is recorded before it is answered
    return (box.style & MB_YESNO) ? IDNO : IDOK;
  });
  EXPECT_EQ(IDNO, MessageBoxA(nullptr, "Retry?", nullptr, MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(std::vector<size_t>{2}, seenCounts);

  const auto& boxes = host::MessageBoxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(dialog, boxes[0].owner);
  EXPECT_EQ("Done.", boxes[0].text);
  EXPECT_EQ("Updater", boxes[0].caption);
  EXPECT_EQ(MB_OK | MB_ICONINFORMATION, boxes[0].style);
  EXPECT_EQ(nullptr, boxes[1].owner);
  EXPECT_EQ("Error", boxes[1].caption);  // Windows' caption for a null one
  EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, boxes[1].style);

  host::ClearMessageBoxes();
  EXPECT_TRUE(host::MessageBoxes().empty());
}

TEST_F(HostDesktopTest, FocusMovesAndReportsWhereItWas) {
  HWND dialog = host::CreateDialogWindow("Updater");
  HWND next = GetDlgItem(dialog, 1);
  HWND abort = GetDlgItem(dialog, 2);
  EXPECT_EQ(nullptr, host::FocusedWindow());
  // SetFocus returns the window that had the focus before, so the first call on a new machine
  // answers null although it succeeds.
  EXPECT_EQ(nullptr, SetFocus(next));
  EXPECT_EQ(next, host::FocusedWindow());
  EXPECT_EQ(next, SetFocus(abort));
  EXPECT_EQ(abort, host::FocusedWindow());

  // A handle that names no window leaves the focus where it is.
  EXPECT_EQ(nullptr, SetFocus(reinterpret_cast<HWND>(&dialog)));
  EXPECT_EQ(abort, host::FocusedWindow());
  EXPECT_EQ(abort, SetFocus(nullptr));
  EXPECT_EQ(nullptr, host::FocusedWindow());
}

TEST_F(HostDesktopTest, CursorIsAStandardCursorOrNone) {
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(nullptr, wait);
  ASSERT_NE(nullptr, arrow);
  EXPECT_NE(wait, arrow);
  // 32514 is the number behind IDC_WAIT, and loading it twice gives the same handle. A number that
  // names no standard cursor, or a module other than null, gives null.
  EXPECT_EQ(wait, LoadCursorA(nullptr, MAKEINTRESOURCE(32514))) << "the system's one cursor";
  EXPECT_EQ(nullptr, LoadCursorA(nullptr, MAKEINTRESOURCE(1)));
  EXPECT_EQ(nullptr, LoadCursorA(reinterpret_cast<HINSTANCE>(&wait), IDC_WAIT))
      << "the program carries no cursor resources";

  // CurrentCursor tells the resource number of the cursor on show, with 0 for none, so a test can
  // compare it without loading a cursor first.
  EXPECT_EQ(0, host::CurrentCursor());
  EXPECT_EQ(nullptr, SetCursor(wait));
  EXPECT_EQ(32514, host::CurrentCursor());
  EXPECT_EQ(wait, SetCursor(arrow));
  EXPECT_EQ(32512, host::CurrentCursor());
  // The null returned here means that the call was refused; the arrow stays on show, as the next
  // check and the following SetCursor prove.
  EXPECT_EQ(nullptr, SetCursor(reinterpret_cast<HCURSOR>(&wait))) << "not a cursor";
  EXPECT_EQ(32512, host::CurrentCursor());
  EXPECT_EQ(arrow, SetCursor(nullptr));
  EXPECT_EQ(0, host::CurrentCursor());
}

TEST_F(HostDesktopTest, EndDialogMarksTheDialogAndLeavesItReadable) {
  HWND dialog = host::CreateDialogWindow("Updater");
  HWND other = host::CreateDialogWindow("Other");
  SetDlgItemTextA(dialog, 1001, "Interrupted");
  EXPECT_FALSE(host::DialogEnded(dialog));
  EXPECT_EQ(std::nullopt, host::DialogResult(dialog));

  EXPECT_TRUE(EndDialog(dialog, -1));
  EXPECT_TRUE(host::DialogEnded(dialog));
  EXPECT_EQ(std::optional<INT_PTR>(-1), host::DialogResult(dialog));
  // The real dialog would be gone after EndDialog. The emulation keeps its texts so that a test
  // can check what the user saw last.
  EXPECT_EQ("Interrupted", host::ControlText(dialog, 1001));
  EXPECT_EQ("Updater", host::WindowText(dialog));
  EXPECT_FALSE(host::DialogEnded(other));

  EXPECT_TRUE(EndDialog(dialog, 0));  // the later call's result counts
  EXPECT_EQ(std::optional<INT_PTR>(0), host::DialogResult(dialog));
  EXPECT_FALSE(EndDialog(reinterpret_cast<HWND>(&dialog), 0));
}

TEST_F(HostDesktopTest, EventsTellWhatTheUserSawChange) {
  HWND dialog = host::CreateDialogWindow("Updater");
  host::SetMessageBoxAnswerer([](const host::MessageBoxRecord&) { return IDCANCEL; });
  // Chosen to exercise the quoting in the log: a carriage return, quotation marks and a control
  // byte are written as escapes, while the kanji 95 5C stays as it is, because its second byte is
  // part of the character and not a backslash to be doubled.
  SetDlgItemTextA(dialog, 1001, "Disk full.\rC: needs \"5\" bytes \x95\x5C\x01");
  SetDlgItemTextA(dialog, 1001, "Disk full.\rC: needs \"5\" bytes \x95\x5C\x01");  // unchanged
  EnableWindow(GetDlgItem(dialog, 4), TRUE);  // already enabled
  EnableWindow(GetDlgItem(dialog, 1), FALSE);
  EnableWindow(GetDlgItem(dialog, 1), TRUE);
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  MessageBoxA(dialog, "Insert disc 1", "Updater", MB_OKCANCEL);
  SetDlgItemTextA(dialog, 1, "Finish");
  SetFocus(GetDlgItem(dialog, 1));
  SetFocus(GetDlgItem(dialog, 1));
  SetFocus(dialog);
  SetWindowTextA(dialog, "Updater - done");
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  SetCursor(nullptr);
  EndDialog(dialog, -1);

  // Calls that change nothing leave no line: the repeated text, enabling an enabled button, the
  // second wait cursor and the second focus on button 1. The box is logged with its caption, text
  // and style, and its answer follows on a line of its own; the dialog's end is logged under the
  // title it had by then.
  const std::vector<std::string> expected = {
      R"(text 1001 "Disk full.\rC: needs \"5\" bytes )" "\x95\x5C" R"(\x01")",
      "disable 1",
      "enable 1",
      "cursor wait",
      R"(message box "Updater" "Insert disc 1" 0x1)",
      "answer Cancel",
      R"(text 1 "Finish")",
      "focus 1",
      R"(focus window "Updater")",
      R"(title "Updater - done")",
      "cursor arrow",
      "cursor none",
      R"(end dialog "Updater - done" -1)",
  };
  EXPECT_EQ(expected, host::DesktopEvents());
  host::ClearDesktopEvents();
  EXPECT_TRUE(host::DesktopEvents().empty());
}

// ---- Reset ----------------------------------------------------------------------------

TEST_F(HostResetTest, RestoresTheDefaultMachine) {
  // Changes a setting or leaves a trace in each area that is checked after Reset: drives, paths,
  // modules, allocations, boxes, focus, cursor and shell copies.
  host::SetDrive('D', host::DriveKind::Fixed, NewFolder());
  host::SetTempPath("D:\\T\\");
  host::SetCurrentDirectory("D:\\work");
  host::SetKernel32Loadable(false);
  host::SetGetDiskFreeSpaceExFound(false);
  LoadLibraryA("kernel32.dll");
  // Armed but not used up here, so the failure would strike the GlobalAlloc after Reset if it were
  // left in place.
  host::FailAllocation(1);
  host::SetMessageBoxAnswerer([](const host::MessageBoxRecord&) { return IDCANCEL; });
  MessageBoxA(nullptr, "x", "y", MB_OKCANCEL);
  SetFocus(GetDlgItem(host::CreateDialogWindow("Updater"), 1));
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  host::SetShellCopyCanceller([](const host::ShellCopyStep&) { return true; });
  SHFILEOPSTRUCTA operation{};
  operation.wFunc = FO_COPY;
  // SHFileOperationA takes lists of names that end with two NULs. The one written in the literal
  // and the one the compiler adds make the pair; without the first, the call would read on past
  // the string.
  operation.pFrom = "D:\\x\0";
  operation.pTo = "D:\\y\0";
  SHFileOperationA(&operation);

  host::Reset();
  // The default machine has no drives at all, C: included, so a test has to set C: again before it
  // uses a path.
  EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeA("C:\\"));
  EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeA("D:\\"));
  char temp[32];
  EXPECT_EQ(8u, GetTempPathA(sizeof temp, temp));
  EXPECT_STREQ("C:\\TEMP\\", temp);
  host::SetDrive('C', host::DriveKind::Fixed, root_);
  EXPECT_EQ(root_ + "/file", host::HostPath("file"));
  // Has to be asked before the next load, which would raise the count again.
  EXPECT_EQ(0, host::LoadLibraryCalls());
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  EXPECT_NE(nullptr, kernel32);
  EXPECT_NE(nullptr, GetProcAddress(kernel32, "GetDiskFreeSpaceExA"));
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 1);
  EXPECT_NE(nullptr, block);
  GlobalFree(block);
  EXPECT_TRUE(host::MessageBoxes().empty());
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "x", "y", MB_OKCANCEL));
  EXPECT_EQ(nullptr, host::FocusedWindow());
  EXPECT_EQ(0, host::CurrentCursor());
  EXPECT_TRUE(host::ShellOperations().empty());
  // Just the box shown after Reset and its answer: the events from before are gone, and the OK
  // shows that the answerer which chose Cancel is gone too.
  EXPECT_EQ((std::vector<std::string>{R"(message box "y" "x" 0x1)", "answer OK"}), host::DesktopEvents());
  WriteHost("src/f.txt", "f");
  operation.pFrom = "C:\\src\0";
  operation.pTo = "C:\\dst\0";
  operation.fFlags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
  EXPECT_EQ(0, SHFileOperationA(&operation)) << "no canceller is left to cancel";
  EXPECT_EQ("f", ReadHost("dst/src/f.txt"));
}

}  // namespace
