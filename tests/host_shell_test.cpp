// The host emulation of the shell's copy (SHFileOperationA, FO_COPY) and of disc changes
// in a CD-ROM drive: what the update run's copy entries rely on.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/win32.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The updater's two sets of flags: a file copy, and a folder copy without error boxes.
constexpr FILEOP_FLAGS kFileCopy = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
// In numbers, kFileCopy is 0x10 | 0x200 = 0x210, the value the desktop event log prints, and this
// one adds 0x400. The tests use the pair to tell whether a failure may show a box.
constexpr FILEOP_FLAGS kFolderCopy = kFileCopy | FOF_NOERRORUI;

// What SHFileOperationA returns for a source that can't be found, whether the file, its folder,
// the disc or the whole drive is missing. It is the call's return value; GetLastError plays no
// part.
constexpr int kShellInvalidPath = 0x402;

// C: is the host folder c, Q: a CD-ROM drive holding the disc folder disc1.
class HostShellTest : public ::testing::Test {
 protected:
  // The host state is global to the process, so it is reset before the drives are set up. The two
  // folders are created first because a CD-ROM drive whose host folder doesn't exist counts as
  // empty.
  void SetUp() override {
    host::Reset();
    root_ = folder_.path();
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/c");
    fs::create_directories(root_ + "/disc1");
    host::SetDrive('C', host::DriveKind::Fixed, root_ + "/c");
    host::SetDrive('Q', host::DriveKind::CdRom, root_ + "/disc1");
  }

  // Tests don't take back the drives, cancellers and answerers they install, and those callbacks
  // refer to locals of a test body that has ended by now. They count on this reset.
  void TearDown() override { host::Reset(); }

  // Host files below the machine's folder ("c/...", "disc1/...").
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  // Creates or replaces a file. The first chmod makes an existing read-only file writable again;
  // for a new file it fails, and the result is ignored. The wanted mode comes last, after the
  // temporary stream has been closed, so even a 0444 file gets its content. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void Write(const std::string& relative, const std::string& content, mode_t mode = 0644) {
    const fs::path path = Host(relative);
    fs::create_directories(path.parent_path());
    chmod(path.c_str(), 0644);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  // A missing file reads as an empty string, so a match with non-empty content also proves that
  // the file exists.
  std::string Read(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const { return fs::exists(Host(relative)); }
  void SetWriteTime(const std::string& relative, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Host(relative).c_str(), times, 0));
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. If stat fails,
  // the test is marked failed and the zeroed time is returned.
  timespec WriteTime(const std::string& relative) const {
    struct stat st {};
    EXPECT_EQ(0, stat(Host(relative).c_str(), &st)) << relative;
    return st.st_mtim;
  }
  // Every path below c, sorted ("Games", "Games/x", ...).
  std::vector<std::string> TreeOfC() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(Host("c")))
      paths.push_back(fs::relative(entry.path(), Host("c")).string());
    // The directory iterator promises no order, so the paths are sorted to be comparable with
    // fixed lists. A folder comes before its contents, as in "d", "d/f.txt".
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The two answers of a shell copy, kept apart because a failure such as a full disk returns an
  // error while aborted stays FALSE.
  struct Outcome {
    int result;
    BOOL aborted;
  };

  // One SHFileOperationA call; each path becomes a list of one item.
  static Outcome ShellCopy(const std::string& from, const std::string& to, FILEOP_FLAGS flags,
                           HWND owner = nullptr, UINT function = FO_COPY) {
    // An empty path becomes a list without items, just two NULs, which the test of refused calls
    // uses.
    const std::string fromList = from + '\0';  // c_str() adds the list's second NUL
    const std::string toList = to + '\0';
    SHFILEOPSTRUCTA operation{};
    operation.hwnd = owner;
    operation.wFunc = function;
    operation.pFrom = fromList.c_str();
    operation.pTo = toList.c_str();
    operation.fFlags = flags;
    // 77 is neither TRUE nor FALSE, so a call that leaves the field alone fails a check against
    // either.
    operation.fAnyOperationsAborted = 77;  // must be overwritten
    const int result = SHFileOperationA(&operation);
    return {result, operation.fAnyOperationsAborted};
  }

  TemporaryFolder folder_{"host-shell"};
  std::string root_;
};

using HostShellCopyTest = HostShellTest;
using HostDiscTest = HostShellTest;

// Compares down to the nanosecond, so a copy that kept only whole seconds would not pass.
bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- File sources ---------------------------------------------------------------------

TEST_F(HostShellCopyTest, AFileLandsAtTheDestinationPathReplacingWhatIsThere) {
  // One state of C: before the copy, and where the file must end up. prepare runs after C: has
  // been emptied, so the cases don't depend on each other.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* to;
    const char* arrivesAt;  // below C:, host and Windows spelling alike
  };
  // The read-only case spells its destination in capitals but expects the file under the existing
  // lower-case name: the lookup ignores case and must not create a second file beside the first on
  // a case-sensitive host.
  const Case cases[] = {
      {"missing folders on the way are created", [] {}, "C:\\Games\\x\\sub\\a.bin", "Games/x/sub/a.bin"},
      {"the destination names the new file", [] {}, "C:\\other.dat", "other.dat"},
      {"an existing file is replaced", [this] { Write("c/Games/a.bin", "old old old"); },
       "C:\\Games\\a.bin", "Games/a.bin"},
      {"a read-only file is replaced too", [this] { Write("c/Games/a.bin", "old", 0444); },
       "C:\\GAMES\\A.BIN", "Games/a.bin"},
      {"an existing folder takes the file under its own name",
       [this] { fs::create_directories(Host("c/Games")); }, "C:\\Games", "Games/a.bin"},
  };
  Write("disc1/data/a.bin", std::string(100000, 'p') + "end");  // more than one copy chunk
  // Windows file times count in steps of 100 ns. 123456700 ns is exactly 1234567 steps, so the
  // time survives a conversion without rounding.
  SetWriteTime("disc1/data/a.bin", 1234567890, 123456700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drive C: is mapped to the path, so the folder can be deleted and made anew without setting
    // the drive again.
    fs::remove_all(Host("c"));
    fs::create_directories(Host("c"));
    c.prepare();

    const Outcome outcome = ShellCopy("Q:\\data\\a.bin", c.to, kFileCopy);
    EXPECT_EQ(0, outcome.result);
    EXPECT_EQ(FALSE, outcome.aborted);
    const std::string arrived = std::string("c/") + c.arrivesAt;
    EXPECT_EQ(std::string(100000, 'p') + "end", Read(arrived));
    EXPECT_TRUE(SameTime(WriteTime("disc1/data/a.bin"), WriteTime(arrived)));
    // The comparison is for the exact value: after replacing a read-only file the read-only bit
    // must be gone, since the source is writable. The path uses forward slashes because arrivesAt
    // does.
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA((std::string("C:/") + c.arrivesAt).c_str()));
    EXPECT_TRUE(host::MessageBoxes().empty());
  }
}

// The host's write permission stands for the read-only attribute: mode 0444 shows as
// FILE_ATTRIBUTE_READONLY, 0644 doesn't. Both ways of copying are covered, a single file and the
// files met while walking a folder.
TEST_F(HostShellCopyTest, AReadOnlySourceArrivesReadOnly) {
  Write("disc1/ro.txt", "r", 0444);
  Write("disc1/rw.txt", "w", 0644);
  Write("disc1/dir/ro.txt", "r", 0444);
  Write("disc1/dir/rw.txt", "w", 0644);
  ASSERT_EQ(0, ShellCopy("Q:\\ro.txt", "C:\\ro.txt", kFileCopy).result);
  ASSERT_EQ(0, ShellCopy("Q:\\rw.txt", "C:\\rw.txt", kFileCopy).result);
  ASSERT_EQ(0, ShellCopy("Q:\\dir", "C:\\", kFolderCopy).result);

  struct Case {
    const char* path;
    DWORD attributes;
  };
  const Case cases[] = {
      {"C:\\ro.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"C:\\rw.txt", FILE_ATTRIBUTE_ARCHIVE},
      {"C:\\dir\\ro.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"C:\\dir\\rw.txt", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.attributes, GetFileAttributesA(c.path));
  }
}

// ---- Folder sources -------------------------------------------------------------------

TEST_F(HostShellCopyTest, AFolderLandsInsideTheDestinationUnderItsOwnName) {
  // Code that split paths at every 0x5C byte would cut this name in two and look for a folder
  // named by the lone byte 0x95. The walk has to treat the two bytes as one character.
  const std::string hyo = "\x95\x5C";  // 表: its second byte is a backslash
  Write("disc1/movie/op/a.txt", "a");
  Write("disc1/movie/op/sub/b.txt", "b");
  Write("disc1/movie/op/" + hyo + "/c.txt", "c");
  // An empty folder has no file that would cause it to be created, so it shows that folders are
  // copied in their own right.
  fs::create_directories(Host("disc1/movie/op/empty"));
  Write("disc1/movie/other.txt", "not copied");
  SetWriteTime("disc1/movie/op/sub/b.txt", 1000000000, 0);

  // The source spelled in another case lands under the name on the disc.
  Outcome outcome = ShellCopy("Q:\\MOVIE\\OP", "C:\\Games\\x", kFolderCopy);
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ(FALSE, outcome.aborted);
  const std::vector<std::string> expected = {
      "Games", "Games/x", "Games/x/op", "Games/x/op/a.txt", "Games/x/op/empty",
      "Games/x/op/sub", "Games/x/op/sub/b.txt", "Games/x/op/" + hyo, "Games/x/op/" + hyo + "/c.txt"};
  std::vector<std::string> sortedExpected = expected;
  // Sorted with the same string comparison as TreeOfC, so the list above need not place the
  // non-ASCII name correctly.
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(sortedExpected, TreeOfC());
  EXPECT_EQ("b", Read("c/Games/x/op/sub/b.txt"));
  EXPECT_EQ("c", Read("c/Games/x/op/" + hyo + "/c.txt"));
  EXPECT_TRUE(SameTime(WriteTime("disc1/movie/op/sub/b.txt"), WriteTime("c/Games/x/op/sub/b.txt")));

  // Copied again onto what is there: files replaced, others kept.
  Write("disc1/movie/op/a.txt", "a, second edition");
  // Exists only at the destination, so it would vanish if the second copy replaced the folder
  // instead of merging into it.
  Write("c/Games/x/op/keep.txt", "mine");
  // The first copy had to create C:\Games\x; now it exists. A folder source lands in x\op both
  // times, whereas a single file takes the destination as its new name unless a folder is there.
  outcome = ShellCopy("Q:\\movie\\op", "C:\\Games\\x", kFolderCopy);
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ("a, second edition", Read("c/Games/x/op/a.txt"));
  EXPECT_EQ("mine", Read("c/Games/x/op/keep.txt"));
  // other.txt lies beside op in the movie folder, so neither copy may bring it along.
  EXPECT_FALSE(Exists("c/Games/x/op/other.txt"));
}

TEST_F(HostShellCopyTest, SeveralSourcesLandInTheDestinationFolder) {
  Write("disc1/a.txt", "a");
  Write("disc1/dir/b.txt", "b");
  // The literal's own terminating NUL closes the list after the last item's NUL. ShellCopy can't
  // be used here, as it passes one item only.
  const char from[] = "Q:\\a.txt\0Q:\\dir\0";
  const char to[] = "C:\\out\0";
  SHFILEOPSTRUCTA operation{};
  operation.wFunc = FO_COPY;
  operation.pFrom = from;
  operation.pTo = to;
  operation.fFlags = kFolderCopy;
  // C:\out doesn't exist yet. With several sources it is still taken as a folder, so the file
  // arrives as out\a.txt and not as a file named out.
  EXPECT_EQ(0, SHFileOperationA(&operation));
  EXPECT_EQ("a", Read("c/out/a.txt"));
  EXPECT_EQ("b", Read("c/out/dir/b.txt"));
  // The call counts as one operation holding both sources, not one per source. The ASSERT protects
  // the index below.
  ASSERT_EQ(1u, host::ShellOperations().size());
  EXPECT_EQ((std::vector<std::string>{"Q:\\a.txt", "Q:\\dir"}), host::ShellOperations()[0].from);
}

TEST_F(HostShellCopyTest, NeverCopiesOntoItself) {
  Write("c/a.txt", "precious");
  Write("c/d/f.txt", "f");
  struct Case {
    const char* from;
    const char* to;
    int result;
  };
  const Case cases[] = {
      {"C:\\a.txt", "C:\\A.TXT", 0x71},  // the same file
      {"C:\\d", "C:\\", 0x71},           // a folder into its own parent
      {"C:\\d", "C:\\d\\sub", 0x76},     // a folder into its own subtree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(c.result, ShellCopy(c.from, c.to, kFolderCopy).result);
    // The tree has no "d/sub": the refusal comes before the destination folder is made.
    EXPECT_EQ((std::vector<std::string>{"a.txt", "d", "d/f.txt"}), TreeOfC());
    // Opening the destination for writing would truncate the source when both are one file, so the
    // content is checked as well as the name.
    EXPECT_EQ("precious", Read("c/a.txt"));
  }
}

// ---- Failures -------------------------------------------------------------------------

TEST_F(HostShellCopyTest, AMissingSourceFails0x402AndCopiesNothing) {
  Write("disc1/data/there.txt", "x");
  // R: is a drive without a disc, as its host folder is never created, while X: is not set up at
  // all. Both must give the same result as a missing file.
  host::SetDrive('R', host::DriveKind::CdRom, root_ + "/no-disc");
  HWND dialog = host::CreateDialogWindow("Updater");
  const char* sources[] = {"Q:\\movie", "Q:\\data\\none.txt", "Q:\\none\\deeper.txt",
                           "R:\\data\\there.txt", "X:\\data\\there.txt"};
  for (const char* source : sources) {
    for (FILEOP_FLAGS flags : {kFileCopy, kFolderCopy}) {
      SCOPED_TRACE(std::string(source) + " flags " + std::to_string(flags));
      // Boxes pile up across calls, so they are cleared to count those of one copy. The operation
      // records are left to grow and are counted after the loops.
      host::ClearMessageBoxes();
      const Outcome outcome = ShellCopy(source, "C:\\Games\\x\\there.txt", flags, dialog);
      EXPECT_EQ(kShellInvalidPath, outcome.result);
      EXPECT_EQ(FALSE, outcome.aborted);
      EXPECT_TRUE(TreeOfC().empty()) << "not even the destination folder is made";
      const auto& boxes = host::MessageBoxes();
      if (flags & FOF_NOERRORUI) {
        EXPECT_TRUE(boxes.empty());
      } else {
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(dialog, boxes[0].owner);
        EXPECT_EQ("Error Copying File or Folder", boxes[0].caption);
        EXPECT_EQ(MB_OK | MB_ICONERROR, boxes[0].style);
        // The text must name the source as the caller spelled it.
        EXPECT_NE(std::string::npos, boxes[0].text.find(source));
      }
    }
  }
  const auto operations = host::ShellOperations();
  // Five sources with two sets of flags make ten operations. Failed ones are recorded too.
  ASSERT_EQ(2 * std::size(sources), operations.size());
  EXPECT_EQ(std::optional<int>(kShellInvalidPath), operations.back().result);
  EXPECT_FALSE(operations.back().aborted);
}

TEST_F(HostShellCopyTest, AFullDiskStopsTheCopyKeepingTheFilesDoneBefore) {
  struct Case {
    const char* what;
    std::function<void()> fill;
  };
  // Both limits let 1.txt through (60000 of 70000 bytes) and leave 10000, too few for 2.txt. The
  // drive's figure can be looked up before writing; the budget shows only when a write fails
  // part-way, so the partial file has to be cleaned up.
  const Case cases[] = {
      {"by the drive's free-space figure", [] { host::SetDriveFreeSpace('C', 70000, 1 << 20); }},
      {"unseen, by a write budget", [] { host::FailWritesAfter(70000); }},
  };
  Write("disc1/set/1.txt", std::string(60000, '1'));
  Write("disc1/set/2.txt", std::string(60000, '2'));
  // This single byte would fit into the 10000 left over, so its absence shows that the copy stops
  // at the first failure instead of going on to the next file.
  Write("disc1/set/3.txt", "3");
  for (const Case& c : cases) {
    for (FILEOP_FLAGS flags : {kFileCopy, kFolderCopy}) {
      SCOPED_TRACE(std::string(c.what) + " flags " + std::to_string(flags));
      // Lifts the limits of the previous round; otherwise the budget case would also run under the
      // free-space figure and not test the write failure alone.
      host::FailWritesAfter(-1);
      host::ClearDriveFreeSpace('C');
      fs::remove_all(Host("c"));
      fs::create_directories(Host("c"));
      host::ClearMessageBoxes();
      c.fill();

      const Outcome outcome = ShellCopy("Q:\\set", "C:\\Games", flags);
      EXPECT_EQ(ERROR_DISK_FULL, outcome.result);
      EXPECT_EQ(FALSE, outcome.aborted);
      EXPECT_EQ((std::vector<std::string>{"Games", "Games/set", "Games/set/1.txt"}), TreeOfC())
          << "the file being written is removed, the one before stays";
      EXPECT_EQ(std::string(60000, '1'), Read("c/Games/set/1.txt"));
      // kFileCopy shows one box for the whole operation, kFolderCopy none; the result is the same
      // for both.
      EXPECT_EQ((flags & FOF_NOERRORUI) ? 0u : 1u, host::MessageBoxes().size());
    }
  }
}

// ---- The user -------------------------------------------------------------------------

TEST_F(HostShellCopyTest, ACancelStopsTheCopyAndSetsAborted) {
  Write("disc1/set/1.txt", "1");
  Write("disc1/set/2.txt", "2");
  Write("disc1/set/3.txt", "3");
  std::vector<host::ShellCopyStep> steps;
  // Called before a file is copied, with the number already done. Returning true cancels: the step
  // for 1.txt reports 0 and goes on, the one for 2.txt reports 1 and stops.
  host::SetShellCopyCanceller([&](const host::ShellCopyStep& step) {
    steps.push_back(step);
    return step.filesCopied == 1;  // Cancel pressed while the second file is due
  });

  const Outcome outcome = ShellCopy("Q:\\set", "C:\\Games", kFileCopy);  // error boxes allowed
  EXPECT_EQ(ERROR_CANCELLED, outcome.result);
  EXPECT_EQ(TRUE, outcome.aborted);
  EXPECT_EQ((std::vector<std::string>{"Games", "Games/set", "Games/set/1.txt"}), TreeOfC());
  EXPECT_TRUE(host::MessageBoxes().empty()) << "a cancel shows no error";
  // Two steps and no more: after the cancel the canceller isn't asked about 3.txt.
  ASSERT_EQ(2u, steps.size());
  EXPECT_EQ("Q:\\set\\1.txt", steps[0].source);
  EXPECT_EQ("C:\\Games\\set\\1.txt", steps[0].destination);
  EXPECT_EQ(0, steps[0].filesCopied);
  EXPECT_EQ("Q:\\set\\2.txt", steps[1].source);
  EXPECT_EQ(kFileCopy, steps[1].operation.flags);
  EXPECT_TRUE(host::ShellOperations().back().aborted);
  EXPECT_EQ(std::optional<int>(ERROR_CANCELLED), host::ShellOperations().back().result);

  // Without a progress window there is no Cancel to press.
  steps.clear();
  // The canceller is still installed and would stop this copy at the second file, so success with
  // no steps shows that FOF_SILENT bypasses it. 1.txt is already there and is replaced without a
  // question because of FOF_NOCONFIRMATION.
  const Outcome silent = ShellCopy("Q:\\set", "C:\\Games", kFileCopy | FOF_SILENT);
  EXPECT_EQ(0, silent.result);
  EXPECT_EQ(FALSE, silent.aborted);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ("3", Read("c/Games/set/3.txt"));
}

TEST_F(HostShellCopyTest, AsksBeforeCreatingFoldersAndReplacingUnlessTold) {
  Write("disc1/f.txt", "new");
  std::vector<std::string> captions;
  int answer = IDNO;
  // The answerer holds answer and captions by reference, so assigning answer further down changes
  // the reply to later questions.
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord& box) {
    captions.push_back(box.caption);
    EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, box.style);
    return answer;
  });

  // No to the folder: the operation is cancelled before anything is made.
  Outcome outcome = ShellCopy("Q:\\f.txt", "C:\\a\\b\\f.txt", FOF_NOERRORUI);
  EXPECT_EQ(ERROR_CANCELLED, outcome.result);
  EXPECT_EQ(TRUE, outcome.aborted);
  EXPECT_TRUE(TreeOfC().empty());
  // FOF_NOERRORUI hides error boxes but not questions. Both a and b are missing, yet there is one
  // question.
  EXPECT_EQ(std::vector<std::string>{"Confirm Folder Create"}, captions);

  // Yes: asked once for the whole path.
  captions.clear();
  answer = IDYES;
  outcome = ShellCopy("Q:\\f.txt", "C:\\a\\b\\f.txt", FOF_NOERRORUI);
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ("new", Read("c/a/b/f.txt"));
  // The file is new at this point, so no replacement question follows the folder one.
  EXPECT_EQ(std::vector<std::string>{"Confirm Folder Create"}, captions);

  // No to the replacement: that file is left alone, and the operation succeeds.
  Write("c/a/b/f.txt", "mine");
  captions.clear();
  answer = IDNO;
  outcome = ShellCopy("Q:\\f.txt", "C:\\a\\b\\f.txt", FOF_NOERRORUI);
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ(FALSE, outcome.aborted);
  EXPECT_EQ("mine", Read("c/a/b/f.txt"));
  EXPECT_EQ(std::vector<std::string>{"Confirm File Replace"}, captions);

  // FOF_NOCONFIRMATION answers every question with Yes.
  captions.clear();
  // The first call would raise the folder question, as C:\x is missing, and the second the
  // replacement question, as f.txt holds "mine". FOF_NOCONFIRMATION covers both, even without
  // FOF_NOCONFIRMMKDIR.
  EXPECT_EQ(0, ShellCopy("Q:\\f.txt", "C:\\x\\f.txt", FOF_NOCONFIRMATION).result);
  EXPECT_EQ(0, ShellCopy("Q:\\f.txt", "C:\\a\\b\\f.txt", FOF_NOCONFIRMATION).result);
  EXPECT_EQ("new", Read("c/x/f.txt"));
  EXPECT_EQ("new", Read("c/a/b/f.txt"));
  EXPECT_TRUE(captions.empty());
}

// ---- Limits and records ---------------------------------------------------------------

TEST_F(HostShellCopyTest, RefusesWhatIsNotEmulatedWithoutTouchingAnything) {
  Write("disc1/f.txt", "f");
  struct Case {
    const char* what;
    const char* from;
    UINT function;
    FILEOP_FLAGS flags;
  };
  // Each row departs in one respect from a plain file copy that would succeed, so the refusal can
  // be put down to that one thing.
  const Case cases[] = {
      {"a move", "Q:\\f.txt", FO_MOVE, kFileCopy},
      {"a delete", "Q:\\f.txt", FO_DELETE, kFileCopy},
      {"an unknown flag (FOF_ALLOWUNDO)", "Q:\\f.txt", FO_COPY, kFileCopy | 0x40},
      {"a wildcard", "Q:\\*.txt", FO_COPY, kFileCopy},
      {"a drive's root", "Q:\\", FO_COPY, kFileCopy},
      {"an empty list", "", FO_COPY, kFileCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, ShellCopy(c.from, "C:\\out", c.flags, nullptr, c.function).result);
    EXPECT_TRUE(TreeOfC().empty());
    // kFileCopy allows error boxes, so an empty list means that a refused call is silent, unlike
    // one whose source is missing.
    EXPECT_TRUE(host::MessageBoxes().empty());
  }
  EXPECT_TRUE(Exists("disc1/f.txt"));
  // A null pointer is refused with the same code instead of being read.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SHFileOperationA(nullptr));
}

TEST_F(HostShellCopyTest, RecordsEachOperationOnTheDesktop) {
  Write("disc1/f.txt", "f");
  HWND dialog = host::CreateDialogWindow("Updater");
  ShellCopy("Q:\\f.txt", "C:\\Games\\f.txt", kFileCopy, dialog);
  ShellCopy("Q:\\missing", "C:\\Games", kFileCopy, dialog);

  const auto operations = host::ShellOperations();
  ASSERT_EQ(2u, operations.size());
  EXPECT_EQ(dialog, operations[0].owner);
  EXPECT_EQ(static_cast<UINT>(FO_COPY), operations[0].function);
  EXPECT_EQ(std::vector<std::string>{"Q:\\f.txt"}, operations[0].from);
  EXPECT_EQ(std::vector<std::string>{"C:\\Games\\f.txt"}, operations[0].to);
  EXPECT_EQ(kFileCopy, operations[0].flags);
  EXPECT_EQ(std::optional<int>(0), operations[0].result);
  EXPECT_EQ(std::optional<int>(kShellInvalidPath), operations[1].result);

  // The log keeps the order of events: the copy, then a box and its answer if there is one, then
  // the result. Quoted text has its backslashes doubled, which the raw strings show as they stand.
  // 0x210 is kFileCopy, and 0x10 is MB_OK | MB_ICONERROR.
  const std::vector<std::string> expected = {
      R"(shell copy "Q:\\f.txt" -> "C:\\Games\\f.txt" 0x210)",
      "shell result 0x0",
      R"(shell copy "Q:\\missing" -> "C:\\Games" 0x210)",
      R"(message box "Error Copying File or Folder" "Cannot copy Q:\\missing: The system cannot find the file specified." 0x10)",
      "answer OK",
      "shell result 0x402",
  };
  EXPECT_EQ(expected, host::DesktopEvents());
}

// ---- Discs ----------------------------------------------------------------------------

TEST_F(HostDiscTest, InsertAndEjectChangeWhatTheNextCallFinds) {
  Write("disc1/DISK1.CHK", "1");
  fs::create_directories(Host("disc2"));
  // Replaces the drive made by SetUp, which already held disc1, to begin with an empty one.
  host::SetDrive('Q', host::DriveKind::CdRom, root_ + "/no-disc");
  struct Step {
    const char* what;
    std::function<void()> change;
    DWORD attributes;
    DWORD lastError;
  };
  // The steps build on each other and must stay in this order. They also show that the drive
  // letter may be lower case and the folder may end in a slash. A disc without the file gives
  // ERROR_FILE_NOT_FOUND, an empty drive ERROR_NOT_READY.
  const Step steps[] = {
      {"no disc yet", [] {}, INVALID_FILE_ATTRIBUTES, ERROR_NOT_READY},
      {"disc 1 in", [&] { host::InsertDisc('q', root_ + "/disc1"); }, FILE_ATTRIBUTE_ARCHIVE, 0},
      {"disc 2 replaces it", [&] { host::InsertDisc('Q', root_ + "/disc2/"); }, INVALID_FILE_ATTRIBUTES,
       ERROR_FILE_NOT_FOUND},
      {"ejected", [] { host::EjectDisc('Q'); }, INVALID_FILE_ATTRIBUTES, ERROR_NOT_READY},
      {"disc 1 back", [&] { host::InsertDisc('Q', root_ + "/disc1"); }, FILE_ATTRIBUTE_ARCHIVE, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Cleared so that the 0 expected after a successful lookup isn't an error left by the step
    // before.
    SetLastError(0);
    EXPECT_EQ(step.attributes, GetFileAttributesA("Q:\\disk1.chk"));
    EXPECT_EQ(step.lastError, GetLastError());
    // The drive stays a CD-ROM drive whether or not a disc is in it.
    EXPECT_EQ(static_cast<UINT>(DRIVE_CDROM), GetDriveTypeA("Q:\\"));
  }

  host::EjectDisc('Q');
  EXPECT_EQ("", host::HostPath("Q:\\DISK1.CHK")) << "an empty drive has no host folder";
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA("Q:\\DISK1.CHK", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_EQ(ERROR_NOT_READY, GetLastError());
  // The shell reports an empty drive with its own code, where the file calls above set
  // ERROR_NOT_READY.
  EXPECT_EQ(kShellInvalidPath, ShellCopy("Q:\\DISK1.CHK", "C:\\d.chk", kFolderCopy).result);
}

TEST_F(HostDiscTest, AnAnswererChangesTheDiscWhileAPromptWaits) {
  Write("disc1/DISK2.CHK", "2");
  // SetUp has already put disc1 in; without the eject the first look would find the file and no
  // prompt would appear.
  host::EjectDisc('Q');
  int prompts = 0;
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    // The disc goes in before the second MessageBoxA returns, so the next look in the loop finds
    // it.
    if (++prompts == 2) host::InsertDisc('Q', root_ + "/disc1");  // the user finds the disc
    return IDOK;
  });
  // A search as the updater makes it: look, and prompt until the disc is there.
  while (GetFileAttributesA("Q:\\DISK2.CHK") == INVALID_FILE_ATTRIBUTES && prompts < 5)
    MessageBoxA(nullptr, "Insert disc 2", "Updater", MB_OKCANCEL);
  // Look, prompt, look, prompt with the disc going in, look and found: two prompts. The limit of 5
  // in the loop ends the test with a failure here if the disc never shows up.
  EXPECT_EQ(2, prompts);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("Q:\\DISK2.CHK"));
}

// Covers a fixed drive, a letter that isn't set up, and a relative host folder, which is refused
// even for a real CD-ROM drive. The last check makes sure that the refused calls left C: a fixed
// drive.
TEST_F(HostDiscTest, OnlyACdRomDriveTakesADisc) {
  EXPECT_THROW(host::InsertDisc('C', root_ + "/disc1"), std::invalid_argument);
  EXPECT_THROW(host::EjectDisc('C'), std::invalid_argument);
  EXPECT_THROW(host::EjectDisc('Z'), std::invalid_argument);
  EXPECT_THROW(host::InsertDisc('Q', "relative/folder"), std::invalid_argument);
  EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeA("C:\\"));
}

}  // namespace
