// The update run as the wizard's last page: free space, the three kinds of update entry,
// the disc search and its prompt, the shell copies, and every state the user sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/update_run.h"
#include "app/update_script.h"
#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "qpk_format/file_time.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "tests/test_support.h"

#include <sys/stat.h>

#include <functional>

namespace fs = std::filesystem;

namespace {

// Exercises the update run end to end on an emulated machine: a test arranges files, drives and
// faults, Run hands an UPDATE section to the code under test, and the boxes, files and wizard
// state left behind are checked. The fixture fills the global UpdateSession before each run, as
// the run takes its paths, title and disc check files from there. Tables of cases call TearDown
// and SetUp by hand, so whatever a case arranges must come after that pair. A run ends completed,
// with the dialog ended by -1, or, when disk space is short, with the page left open for Back and
// Abort.
constexpr uint64_t kEntryTime = 0x01D5000000000000ull;

// A FILETIME counts units of 100 nanoseconds, hence the division: 1500 ns becomes 15 units. It
// turns a time taken from the host's stat into the scale of LastWrite, for files the emulated API
// may be unable to open.
uint64_t FiletimeOfHost(const timespec& time) {
  return FileTimeFromUnix(time.tv_sec, uint32_t(time.tv_nsec / 100));
}

class UpdateRun : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MakeFolderAt("C:\\Game\\data");
    MakeFolderAt("C:\\users\\player\\Save");
    lstrcpyA(UpdateSession.InstPath, "C:\\Game");
    lstrcpyA(UpdateSession.DataPath, "C:\\users\\player\\Save");
    lstrcpyA(UpdateSession.UpdateIniPath, "C:\\TEMP\\UPDATE.INI");
    lstrcpyA(UpdateSession.WindowTitle, "Game Updater");
    lstrcpyA(UpdateSession.InstallSettings.GameTitle, "Game");
    lstrcpyA(UpdateSession.InstallSettings.DiskCheckFile[1], "DISC1.CHK");
    lstrcpyA(UpdateSession.InstallSettings.DiskCheckFile[2], "DISC2.CHK");
    UpdateSession.KeysOptional = 1;
    wizard_ = host::CreateDialogWindow("Game Updater");
    UpdateSession.WizardWindow = wizard_;
    UsePackage({});
  }
  void UsePackage(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<PackerEntry> entries;
    for (const auto& [name, content] : files) entries.push_back({name, BytesOf(content), kEntryTime});
    LoadPackage(BuildPackage(entries));
  }
  // A disc in a CD-ROM drive: a host folder with the check file of `disc`.
  std::string MakeDisc(const std::string& name, int disc) {
    const std::string folder = root_ + "/" + name;
    fs::create_directories(folder + "/movie/op");
    std::ofstream(folder + "/DISC" + std::to_string(disc) + ".CHK") << "x";
    std::ofstream(folder + "/movie/op/op.mpg") << "opening from " << name;
    std::ofstream(folder + "/manual.txt") << "manual from " << name;
    return folder;
  }
  // Start-up reads section UPDATE before the wizard opens; the run uses what it read.
  void Run(const std::string& updateSection) {
    WriteFileAt("C:\\TEMP\\UPDATE.INI", "[SETUP]\r\nGameTitle=Game\r\n[UPDATE]\r\n" + updateSection);
    ReadUpdateSection("C:\\TEMP\\UPDATE.INI", UpdateSession.InstMode);
    RunUpdate(wizard_);
  }
  std::string Info() { return host::ControlText(wizard_, ControlInfoText); }
  // The state the user sees: Back, Next, Abort enabled, Next's label.
  std::string Buttons() { return EnabledButtons(wizard_) + " " + host::ControlText(wizard_, ControlNext); }
  void ExpectCompleted() {
    EXPECT_EQ(Info(), Sjis("アップデートは完了しました"));
    EXPECT_EQ(Buttons(), "-N- " + Sjis("完了"));
    EXPECT_EQ(host::FocusedWindow(), GetDlgItem(wizard_, ControlNext));
    EXPECT_EQ(host::CurrentCursor(), kArrowCursor);
    EXPECT_FALSE(host::DialogEnded(wizard_));
  }
  void ExpectEndedWithMinusOne() {
    EXPECT_TRUE(host::DialogEnded(wizard_));
    EXPECT_EQ(host::DialogResult(wizard_), -1);
  }
  HWND wizard_ = nullptr;
};

TEST_F(UpdateRun, WritesEveryKindAndCompletes) {
  UsePackage({{"bgm.dat", "new bgm"}, {"sys.arc", "new sys"}, {"config.dat", "default config"}});
  WriteFileAt("C:\\Game\\bgm.dat", "old bgm");
  Run("UpdateFile00=bgm.dat\r\nUpdateFile01=u,data\\sys.arc\r\nUpdateFile02=d,config.dat\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\bgm.dat"), "new bgm");
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\sys.arc"), "new sys");
  EXPECT_EQ(ReadFileAt("C:\\users\\player\\Save\\config.dat"), "default config") << "a missing data file comes from the package";
  ExpectCompleted();
}

TEST_F(UpdateRun, TheRunningStateWhileTheUserIsAsked) {
  // The "nothing applies" box is shown during the run: the state of that moment. Abort
  // stays enabled while the run may still be given up.
  std::string seen;
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    seen = Info() + "|" + Buttons() + "|" + std::to_string(host::CurrentCursor() == kWaitCursor);
    return IDOK;
  });
  Run("UpdateFile00=1,a\r\n");
  EXPECT_EQ(seen, Sjis("アップデートを実行しています") + "|--A |1");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("アップデートする必要のあるファイルはありません")});
  EXPECT_EQ(host::MessageBoxes()[0].style, UINT(MB_OK | MB_ICONERROR));
  EXPECT_EQ(host::MessageBoxes()[0].caption, "Game Updater");
  EXPECT_EQ(host::MessageBoxes()[0].owner, wizard_);
  ExpectCompleted();
}

TEST_F(UpdateRun, TheBarAndTheFileShowWhatTheRunWrites) {
  // The bar counts the bytes of every entry that is written, and each copy's once its
  // disc is in; the file being written is shown below the information text. At each look
  // at the queue: the file shown, the bytes written of the total, whether the bar was
  // marked for drawing.
  UsePackage({{"a.dat", std::string(3000, 'a')}, {"b.dat", std::string(5000, 'b')}});
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  const std::string opening = "opening from disc1";
  std::vector<std::string> looks;
  host::SetMessageSource([&] {
    const std::string look = host::ControlText(wizard_, ControlFileText) + " " +
                             std::to_string(UpdateSession.ProgressDone) + "/" + std::to_string(UpdateSession.ProgressTotal);
    if (looks.empty() || looks.back() != look) looks.push_back(look);
  });
  Run("UpdateFile00=a.dat\r\nUpdateFile01=data\\b.dat\r\nCopyFile00=1:movie\\op\r\n");
  host::SetMessageSource(nullptr);
  const std::string total = std::to_string(8000);
  const std::string withCopy = std::to_string(8000 + opening.size());
  EXPECT_EQ(looks, (std::vector<std::string>{"a.dat 0/" + total, "a.dat 3000/" + total, "data\\b.dat 3000/" + total,
                                             "data\\b.dat 8000/" + total, "data\\b.dat 8000/" + withCopy,
                                             "op\\op.mpg 8000/" + withCopy}));
  EXPECT_EQ(UpdateSession.ProgressDone, UpdateSession.ProgressTotal) << "the bar full at the end";
  // At the first look, and full at the end (the run is quicker than a drawing's interval).
  EXPECT_GE(host::Redraws(GetDlgItem(wizard_, ControlProgress)), 2);
  EXPECT_EQ(host::ControlText(wizard_, ControlFileText), "") << "no file once the run is complete";
  ExpectCompleted();
}

TEST_F(UpdateRun, AbortWhileTheRunStagesAsksThenLeavesEveryFileAsItWas) {
  // Abort is enabled while the run stages. Pressed during the second entry, it asks
  // first (いいえ the default); No lets the run go on, Yes stops it at its next look with
  // every file as it was and no other message. During the commit Abort is disabled.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    TearDown();
    SetUp();
    UsePackage({{"a.dat", "new a"}, {"b.dat", std::string(3u << 20, 'b')}});
    WriteFileAt("C:\\Game\\a.dat", "old a");
    bool pressed = false;
    host::SetMessageSource([&] {
      if (pressed || host::ControlText(wizard_, ControlFileText) != "b.dat") return;
      pressed = true;
      WizardProc(wizard_, WM_COMMAND, ControlAbort, 0);
    });
    host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) { return yes ? IDYES : IDNO; });
    std::vector<int> abortInTheCommit;
    host::BeforeNamedFileCall([&](int) {
      if (ExistsAt("C:\\Game\\a.dat") && ReadFileAt("C:\\Game\\a.dat") == "new a") {
        abortInTheCommit.push_back(IsWindowEnabled(GetDlgItem(wizard_, ControlAbort)));
      }
    });
    UpdateSession.WizardBusy = 1;  // as the wizard has it while Next is handled
    Run("UpdateFile00=a.dat\r\nUpdateFile01=b.dat\r\n");
    UpdateSession.WizardBusy = 0;
    host::BeforeNamedFileCall(nullptr);
    host::SetMessageSource(nullptr);
    ASSERT_TRUE(pressed);
    ASSERT_EQ(host::MessageBoxes().size(), 1u);
    const host::MessageBoxRecord box = host::MessageBoxes()[0];
    EXPECT_EQ(box.text, Sjis("アップデートを中止しますか？\r\n中止すると、ファイルはすべてアップデート前の状態に戻ります"));
    EXPECT_EQ(box.style, UINT(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_EQ(box.caption, "Game Updater");
    if (yes) {
      ExpectEndedWithMinusOne();
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "old a");
      EXPECT_EQ(ListFolder("C:\\Game"), (std::vector<std::string>{"a.dat", "data"})) << "nothing left";
    } else {
      ExpectCompleted();
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
      EXPECT_FALSE(abortInTheCommit.empty());
      for (int enabled : abortInTheCommit) EXPECT_EQ(enabled, 0) << "Abort disabled once the commit began";
    }
  }
}

TEST_F(UpdateRun, RequiredDiskSpace) {
  struct Case {
    const char* name;
    std::string line;       // the RequiredDiskSpace line, or empty
    uint64_t freeBytes;
    bool enough;
    uint64_t missing;
  } cases[] = {
      // No check: a drive with room for the file and the run's journal is enough.
      {"absent", "", 1000, true, 0},
      {"empty", "RequiredDiskSpace=\r\n", 1000, true, 0},
      {"zero", "RequiredDiskSpace=0\r\n", 1000, true, 0},
      {"not a number", "RequiredDiskSpace=lots\r\n", 1000, true, 0},
      {"exactly the free bytes", "RequiredDiskSpace=5000\r\n", 5000, true, 0},
      {"one more", "RequiredDiskSpace=5001\r\n", 5000, false, 1},
      {"the missing amount, not the required one", "RequiredDiskSpace=900000\r\n", 100000, false, 800000},
      {"4 GiB or more free", "RequiredDiskSpace=2000000000\r\n", (uint64_t(1) << 32) + 5, true, 0},
      // A negative figure counts as its 32 bits unsigned, and the missing amount is shown
      // in full, never as a negative number.
      {"negative", "RequiredDiskSpace=-1\r\n", 5000, false, 4294962295u},
      {"negative, 4 GiB free", "RequiredDiskSpace=-1\r\n", uint64_t(1) << 32, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UsePackage({{"a.dat", "a"}});
    host::SetDriveFreeSpace('C', c.freeBytes, uint64_t(1) << 40);
    Run(c.line + "UpdateFile00=a.dat\r\n");
    if (c.enough) {
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "a");
      ExpectCompleted();
      continue;
    }
    EXPECT_EQ(Info(), Sjis("ディスク容量が足りません。\rC: ドライブに " + std::to_string(c.missing) +
                           " バイトの空き容量が必要です"));
    EXPECT_EQ(Buttons().substr(0, 3), "B-A");
    EXPECT_FALSE(ExistsAt("C:\\Game\\a.dat")) << "no file touched";
    EXPECT_EQ(host::CurrentCursor(), 0) << "the cursor is left alone";
    EXPECT_FALSE(host::DialogEnded(wizard_));
    EXPECT_TRUE(BoxTexts().empty());
  }
}

TEST_F(UpdateRun, OverwriteOnlySkipsMissingTargetsAndFolders) {
  UsePackage({{"missing.dat", "m"}, {"folder", "f"}, {"there.dat", "new"}, {"save.dat", "pkg"}});
  MakeFolderAt("C:\\Game\\folder");
  WriteFileAt("C:\\Game\\there.dat", "old");
  Run("OverwriteOnly=1\r\nUpdateFile00=missing.dat\r\nUpdateFile01=folder\r\n"
      "UpdateFile02=there.dat\r\nUpdateFile03=d,save.dat\r\n");
  EXPECT_FALSE(ExistsAt("C:\\Game\\missing.dat"));
  EXPECT_TRUE(ListFolder("C:\\Game\\folder").empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\there.dat"), "new");
  EXPECT_FALSE(ExistsAt("C:\\users\\player\\Save\\save.dat")) << "a data entry is not extracted in overwrite-only mode";
  EXPECT_TRUE(BoxTexts().empty());
  ExpectCompleted();
}

TEST_F(UpdateRun, AnExistingDataFileKeepsItsContentAndGetsANewTime) {
  UsePackage({{"config.dat", "default"}});
  WriteFileAt("C:\\users\\player\\Save\\config.dat", "player's settings");
  HANDLE f = CreateFileA("C:\\users\\player\\Save\\config.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME old = {1, 0x01C00000};
  SetFileTime(f, &old, &old, &old);
  CloseHandle(f);
  Run("UpdateFile00=d,config.dat\r\n");
  EXPECT_EQ(ReadFileAt("C:\\users\\player\\Save\\config.dat"), "player's settings");
  EXPECT_NE(LastWriteAt("C:\\users\\player\\Save\\config.dat"), (uint64_t(0x01C00000) << 32) | 1);
  EXPECT_NE(LastWriteAt("C:\\users\\player\\Save\\config.dat"), kEntryTime);
  ExpectCompleted();
}

TEST_F(UpdateRun, AKeptDataFileThatCannotBeWrittenBackIsPassedOverSilently) {
  UsePackage({{"config.dat", "default"}, {"b.dat", "new b"}});
  WriteFileAt("C:\\users\\player\\Save\\config.dat", "player's settings");
  ASSERT_TRUE(SetFileAttributesA("C:\\users\\player\\Save\\config.dat", FILE_ATTRIBUTE_READONLY));
  Run("UpdateFile00=d,config.dat\r\nUpdateFile01=b.dat\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\users\\player\\Save\\config.dat"), "player's settings");
  EXPECT_EQ(ReadFileAt("C:\\Game\\b.dat"), "new b") << "the run goes on";
  ExpectCompleted();
}

TEST_F(UpdateRun, AnEmptyDataPathPutsDataEntriesUnderTheInstallationFolder) {
  // The current folder of an elevated process is often the system folder: an empty
  // DataPath never counts from it.
  UsePackage({{"save.dat", "pkg"}});
  UpdateSession.DataPath[0] = 0;
  host::SetCurrentDirectory("C:\\users\\player\\Save");
  Run("UpdateFile00=d,save.dat\r\n");
  EXPECT_EQ(ReadFileAt("C:\\Game\\save.dat"), "pkg");
  EXPECT_FALSE(ExistsAt("C:\\users\\player\\Save\\save.dat"));
  ExpectCompleted();
}

TEST_F(UpdateRun, ATargetOutsideItsFolderFailsLikeAFailedWrite) {
  // Each would land in C:\windows if it were joined and written. The refused one stops
  // the run before the package is looked at (no "Can't Find File" box), nothing after it
  // runs, and the line before, staged, is undone: the run is all or nothing.
  const char* const lines[] = {
      "..\\windows\\readme.txt",
      "data\\..\\..\\windows\\readme.txt",
      "d,..\\windows\\readme.txt",
      "\\windows\\readme.txt",
      "/windows/readme.txt",
      "C:\\windows\\readme.txt",
      "C:..\\windows\\readme.txt",
      "\\\\?\\C:\\windows\\readme.txt",
      "\\\\server\\share\\readme.txt",
      "a.txt:s",
      "data\\NUL",
      ". \\..\\windows\\readme.txt",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    TearDown();
    SetUp();
    MakeFolderAt("C:\\windows");
    UsePackage({{"first.dat", "1"}, {"readme.txt", "evil"}, {"NUL", "evil"}, {"a.txt:s", "evil"},
                {"after.dat", "2"}});
    Run("UpdateFile00=first.dat\r\nUpdateFile01=" + std::string(line) + "\r\nUpdateFile02=after.dat\r\n");
    EXPECT_EQ(BoxFirstLines(), std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました")});
    ExpectEndedWithMinusOne();
    EXPECT_FALSE(ExistsAt("C:\\Game\\first.dat"));
    EXPECT_TRUE(ListFolder("C:\\Game").size() == 1u) << "C:\\Game holds only data";
    EXPECT_TRUE(ListFolder("C:\\windows").empty());
    EXPECT_TRUE(ListFolder("C:\\").size() == 4u) << "C:\\ holds only Game, Save, TEMP and windows";
  }
}

TEST_F(UpdateRun, ACopyPathOutsideItsFolderFailsLikeAFailedCopy) {
  // The disc holds what each path names, so that only the refusal stops the copy.
  struct Case {
    const char* path;
    const char* landing;  // where it would arrive
  } cases[] = {
      {"..\\windows\\evil.dll", "C:\\windows\\evil.dll"},
      {"movie\\..\\..\\windows\\evil.dll", "C:\\windows\\evil.dll"},
      {"\\windows\\evil.dll", "C:\\Game\\windows\\evil.dll"},
      {"C:\\users\\player\\Save\\secret.txt", "C:\\Game\\secret.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TearDown();
    SetUp();
    MakeFolderAt("C:\\windows");
    WriteFileAt("C:\\users\\player\\Save\\secret.txt", "secret");
    const std::string disc = MakeDisc("disc1", 1);
    fs::create_directories(disc + "/windows");
    std::ofstream(disc + "/windows/evil.dll") << "evil";
    host::SetDrive('Q', host::DriveKind::CdRom, disc);
    Run("CopyFile00=1:" + std::string(c.path) + "\r\n");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("SETUP.INI : \"" + std::string(c.path) + "\" のコピーに失敗しました")});
    EXPECT_TRUE(host::ShellOperations().empty());
    EXPECT_FALSE(ExistsAt(c.landing));
    EXPECT_TRUE(ListFolder("C:\\windows").empty());
    ExpectEndedWithMinusOne();
  }
}

TEST_F(UpdateRun, ALinkOnTheWayFailsTheEntry) {
  // C:\Elsewhere stands for a folder the player's account may not write, such as
  // C:\windows: a link in the game's folder must not lead the run there, neither to
  // write, replace or stamp a file nor to copy into it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string update;    // an update line, or
    std::string copyPath;  // the path of a copy line from disc 1
  } cases[] = {
      {"the data folder is a link",
       [this] {
         fs::remove_all(HostOf("C:\\users\\player\\Save"));
         host::CreateLink("C:\\users\\player\\Save", "C:\\Elsewhere");
       },
       "d,config.dat", ""},
      {"a folder on the way is a link",
       [this] {
         fs::remove_all(HostOf("C:\\Game\\data"));
         host::CreateLink("C:\\Game\\data", "C:\\Elsewhere");
       },
       "data\\sys.arc", ""},
      {"the target is a link", [] { host::CreateLink("C:\\Game\\sys.arc", "C:\\Elsewhere\\sys.arc"); },
       "sys.arc", ""},
      {"a newer-only target is a link",
       [] { host::CreateLink("C:\\Game\\sys.arc", "C:\\Elsewhere\\sys.arc"); }, "u,sys.arc", ""},
      {"a kept data file is a link",
       [] { host::CreateLink("C:\\users\\player\\Save\\config.dat", "C:\\Elsewhere\\config.dat"); }, "d,config.dat", ""},
      {"a link between the installation folder and a data folder inside it",
       [this] {
         MakeFolderAt("C:\\Elsewhere\\slot");
         host::CreateLink("C:\\Game\\save", "C:\\Elsewhere");
         lstrcpyA(UpdateSession.DataPath, "C:\\Game\\save\\slot");
       },
       "d,config.dat", ""},
      {"the installation folder is a link",
       [] {
         host::CreateLink("C:\\Linked", "C:\\Elsewhere");
         lstrcpyA(UpdateSession.InstPath, "C:\\Linked");
       },
       "sys.arc", ""},
      {"a link whose name ends in a trail byte of a backslash's value",
       [this] {
         MakeFolderAt("C:\\Game\\" + Sjis("表"));
         host::CreateLink("C:\\Game\\" + Sjis("表\\ソ"), "C:\\Elsewhere");
       },
       Sjis("表\\ソ\\sys.arc"), ""},
      {"a link below an installation folder whose name ends in such a trail byte",
       [this] {
         MakeFolderAt("C:\\" + Sjis("表"));
         MakeFolderAt("C:\\Elsewhere\\slot");
         host::CreateLink("C:\\" + Sjis("表\\save"), "C:\\Elsewhere");
         lstrcpyA(UpdateSession.InstPath, ("C:\\" + Sjis("表")).c_str());
         lstrcpyA(UpdateSession.DataPath, ("C:\\" + Sjis("表\\save\\slot")).c_str());
       },
       "d,config.dat", ""},
      {"a file copy lands through a link", [] { host::CreateLink("C:\\Game\\movie", "C:\\Elsewhere"); }, "",
       "movie\\op\\op.mpg"},
      {"a folder copy lands in a link", [] { host::CreateLink("C:\\Game\\op", "C:\\Elsewhere\\op"); }, "",
       "movie\\op"},
      {"a folder copy whose file goes through a link deep in the tree",
       [this] {
         MakeFolderAt("C:\\Game\\op\\first\\second");
         WriteFileAt("C:\\Game\\op\\first\\a.txt", "a");
         host::CreateLink("C:\\Game\\op\\first\\second\\third", "C:\\Elsewhere\\op");
         fs::create_directories(root_ + "/disc1/movie/op/first/second/third");
         std::ofstream(root_ + "/disc1/movie/op/first/second/third/deep.txt") << "deep";
       },
       "", "movie\\op"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UsePackage({{"config.dat", "default"}, {"sys.arc", "new sys"}});
    host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
    MakeFolderAt("C:\\Elsewhere\\op");
    WriteFileAt("C:\\Elsewhere\\config.dat", "theirs");
    WriteFileAt("C:\\Elsewhere\\sys.arc", "theirs");
    const FILETIME old = {0, 0x01C00000};
    HANDLE f = CreateFileA("C:\\Elsewhere\\config.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(f, &old, &old, &old));
    CloseHandle(f);
    ASSERT_TRUE(SetFileAttributesA("C:\\Elsewhere\\sys.arc", FILE_ATTRIBUTE_READONLY));
    c.arrange();
    const std::vector<std::string> before = ListFolder("C:\\Elsewhere");
    if (c.copyPath.empty()) {
      Run("UpdateFile00=" + c.update + "\r\n");
      EXPECT_EQ(BoxFirstLines(), std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました")});
    } else {
      Run("CopyFile00=1:" + c.copyPath + "\r\n");
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("SETUP.INI : \"" + c.copyPath + "\" のコピーに失敗しました")});
    }
    ExpectEndedWithMinusOne();
    EXPECT_TRUE(host::ShellOperations().empty());
    EXPECT_EQ(ListFolder("C:\\Elsewhere"), before);
    EXPECT_TRUE(ListFolder("C:\\Elsewhere\\op").empty());
    EXPECT_EQ(ReadFileAt("C:\\Elsewhere\\config.dat"), "theirs");
    EXPECT_EQ(LastWriteAt("C:\\Elsewhere\\config.dat"), uint64_t(0x01C00000) << 32) << "not even stamped";
    EXPECT_EQ(ReadFileAt("C:\\Elsewhere\\sys.arc"), "theirs");
    EXPECT_NE(GetFileAttributesA("C:\\Elsewhere\\sys.arc") & FILE_ATTRIBUTE_READONLY, 0u)
        << "its attributes are not touched";
  }
}

TEST_F(UpdateRun, TheFoldersOnTheWayAreHeldAndASwapIsTold) {
  // Held, a folder on the way cannot be renamed or removed, nor the installation folder
  // above it (as Windows has it); files can still be made inside. Where a system lets a
  // held folder be swapped all the same (Wine does), for another folder or a link, the
  // run tells by the folder's identity.
  MakeFolderAt("C:\\Elsewhere");
  char target[] = "C:\\Game\\data\\x.dat";
  ASSERT_EQ(HoldWayTo(target), 1);
  EXPECT_EQ(std::string(target), "C:\\Game\\data\\x.dat") << "the buffer is restored";
  EXPECT_FALSE(MoveFileExA("C:\\Game\\data", "C:\\Game\\moved", 0));
  EXPECT_FALSE(RemoveDirectoryA("C:\\Game\\data"));
  EXPECT_FALSE(MoveFileExA("C:\\Game", "C:\\Moved", 0));
  WriteFileAt("C:\\Game\\data\\made.dat", "x");
  EXPECT_TRUE(DeleteFileA("C:\\Game\\data\\made.dat"));
  EXPECT_EQ(HeldWayIsIntact(), 1);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link in its place" : "another folder in its place");
    fs::rename(HostOf("C:\\Game\\data"), HostOf("C:\\Game\\moved"));
    if (link) {
      host::CreateLink("C:\\Game\\data", "C:\\Elsewhere");
    } else {
      fs::create_directory(HostOf("C:\\Game\\data"));
    }
    EXPECT_EQ(HeldWayIsIntact(), 0);
    fs::remove(HostOf("C:\\Game\\data"));
    fs::rename(HostOf("C:\\Game\\moved"), HostOf("C:\\Game\\data"));
    EXPECT_EQ(HeldWayIsIntact(), 1) << "the held folder back in its place";
  }
  ReleaseHeldFolders();
  EXPECT_TRUE(MoveFileExA("C:\\Game\\data", "C:\\Game\\moved", 0)) << "let go";
  // A link on the way is not held.
  host::CreateLink("C:\\Game\\linked", "C:\\Elsewhere");
  char through[] = "C:\\Game\\linked\\x.dat";
  EXPECT_EQ(HoldWayTo(through), 0);
  char missing[] = "C:\\Game\\none\\x.dat";
  EXPECT_EQ(HoldWayTo(missing), HoldMissing);
  char outside[] = "C:\\Elsewhere\\x.dat";
  EXPECT_EQ(HoldWayTo(outside), 0);
  ReleaseHeldFolders();
}

TEST_F(UpdateRun, FoldersOnTheWayAreMadeForAnEntryThatIsWritten) {
  // Only the folders below the entry's own folder are made, and only for an entry that is
  // really written: a missing newer-only target is written, so it gets its folder; an
  // OverwriteOnly line has nothing to replace, and a kept data file nothing to write.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string section;
    std::string written;                  // the file the entry writes, or empty
    std::vector<std::string> made;        // folders that are there afterwards
    std::vector<std::string> notMade;     // folders that are not
  } cases[] = {
      {"one new level", [] {}, "UpdateFile00=movie\\op.mpg\r\n", "C:\\Game\\movie\\op.mpg", {"C:\\Game\\movie"}, {}},
      {"two new levels", [] {}, "UpdateFile00=movie\\op\\op.mpg\r\n", "C:\\Game\\movie\\op\\op.mpg",
       {"C:\\Game\\movie", "C:\\Game\\movie\\op"}, {}},
      {"a new level below an existing one", [] {}, "UpdateFile00=data\\maps\\op.mpg\r\n",
       "C:\\Game\\data\\maps\\op.mpg", {"C:\\Game\\data\\maps"}, {}},
      {"an existing folder in another letter case", [] {}, "UpdateFile00=DATA\\op.mpg\r\n",
       "C:\\Game\\data\\op.mpg", {}, {}},
      {"a newer-only entry with no target", [] {}, "UpdateFile00=u,movie\\op.mpg\r\n",
       "C:\\Game\\movie\\op.mpg", {"C:\\Game\\movie"}, {}},
      {"a data entry into a new folder", [] {}, "UpdateFile00=d,slots\\one\\op.mpg\r\n",
       "C:\\users\\player\\Save\\slots\\one\\op.mpg", {"C:\\users\\player\\Save\\slots", "C:\\users\\player\\Save\\slots\\one"}, {"C:\\Game\\slots"}},
      {"a data entry into a new folder with the data folder inside the installation",
       [] { lstrcpyA(UpdateSession.DataPath, "C:\\Game\\data"); }, "UpdateFile00=d,slots\\op.mpg\r\n",
       "C:\\Game\\data\\slots\\op.mpg", {"C:\\Game\\data\\slots"}, {}},
      {"Japanese folder names", [] {},
       "UpdateFile00=" + Sjis("表\\ソ\\op.mpg") + "\r\n", "C:\\Game\\" + Sjis("表\\ソ\\op.mpg"),
       {"C:\\Game\\" + Sjis("表"), "C:\\Game\\" + Sjis("表\\ソ")}, {}},
      {"an OverwriteOnly line with no target", [] {}, "OverwriteOnly=1\r\nUpdateFile00=movie\\op.mpg\r\n", "",
       {}, {"C:\\Game\\movie"}},
      {"a kept data file", [this] { WriteFileAt("C:\\users\\player\\Save\\op.mpg", "mine"); },
       "UpdateFile00=d,op.mpg\r\n", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UsePackage({{"op.mpg", "opening"}});
    c.arrange();
    Run(c.section);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    ExpectCompleted();
    if (!c.written.empty()) {
      EXPECT_EQ(ReadFileAt(c.written), "opening");
      EXPECT_EQ(LastWriteAt(c.written), kEntryTime);
    }
    for (const std::string& folder : c.made) {
      const DWORD attributes = GetFileAttributesA(folder.c_str());
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << folder;
    }
    for (const std::string& folder : c.notMade) {
      EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
    }
  }
}

TEST_F(UpdateRun, AFolderThatCannotBeMadeSafelyFailsTheEntry) {
  // As in ALinkOnTheWayFailsTheEntry, C:\Elsewhere stands for a folder the run must not
  // write into. A link planted while the run makes a folder stands for another process
  // that was quicker than the check.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string update;
    std::vector<std::string> absent;  // names that must not be there afterwards
  } cases[] = {
      {"a link on the way before anything is made",
       [this] {
         fs::remove_all(HostOf("C:\\Game\\data"));
         host::CreateLink("C:\\Game\\data", "C:\\Elsewhere");
       },
       "data\\maps\\town.map", {"C:\\Elsewhere\\maps"}},
      {"the new folder replaced by a link as soon as it is made",
       [this] {
         host::OnFolderCreated([this](const std::string& folder) {
           if (folder != "C:\\Game\\maps") return;
           fs::remove(HostOf(folder));
           host::CreateLink(folder, "C:\\Elsewhere");
         });
       },
       "maps\\town\\town.map", {"C:\\Elsewhere\\town", "C:\\Elsewhere\\town.map"}},
      {"an outer new folder replaced by a link once the inner one is made",
       [this] {
         host::OnFolderCreated([this](const std::string& folder) {
           if (folder != "C:\\Game\\maps\\town") return;
           fs::rename(HostOf("C:\\Game\\maps"), HostOf("C:\\Elsewhere") + "/maps");
           host::CreateLink("C:\\Game\\maps", "C:\\Elsewhere\\maps");
         });
       },
       "maps\\town\\town.map", {"C:\\Elsewhere\\maps\\town\\town.map"}},
      {"a folder where no new file may be made", [] { host::DenyNewFilesIn("C:\\Game"); }, "maps\\town.map",
       {"C:\\Game\\maps"}},
      {"a folder where no new file may be made, one level down", [] { host::DenyNewFilesIn("C:\\Game\\maps"); },
       "maps\\town\\town.map", {"C:\\Game\\maps\\town"}},
      {"a file where a folder is needed",
       [this] {
         WriteFileAt("C:\\Game\\maps", "a file");
         host::OnFolderCreated([](const std::string& folder) { ADD_FAILURE() << "made " << folder; });
       },
       "maps\\town.map", {}},
      {"a missing data folder is not made", [] { lstrcpyA(UpdateSession.DataPath, "C:\\NoSave"); },
       "d,slots\\town.map", {"C:\\NoSave"}},
      {"a missing installation folder is not made", [] { lstrcpyA(UpdateSession.InstPath, "C:\\NoGame"); },
       "maps\\town.map", {"C:\\NoGame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UsePackage({{"town.map", "town"}});
    MakeFolderAt("C:\\Elsewhere");
    c.arrange();
    Run("UpdateFile00=" + c.update + "\r\nUpdateFile01=after.dat\r\n");
    host::OnFolderCreated(nullptr);
    if (std::string(c.name) == "a file where a folder is needed") {
      EXPECT_EQ(ReadFileAt("C:\\Game\\maps"), "a file") << "the file in the folder's place stays";
    }
    EXPECT_EQ(BoxFirstLines(), std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました")});
    ExpectEndedWithMinusOne();
    EXPECT_EQ(GetFileAttributesA("C:\\Game\\after.dat"), INVALID_FILE_ATTRIBUTES) << "the run ends there";
    for (const std::string& name : c.absent) {
      EXPECT_EQ(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES) << name;
    }
  }
}

// On a system of code page 1252 the trail byte 0x5C of ソ separates two names: the game,
// asking the system for data\ソース.arc, finds the file "\x81[\x83X.arc" in a folder named
// by ソ's lead byte 0x83 alone, and its installer made its folders so. The run writes the
// script's names as they are, so its walk must see the folders the system goes through.
TEST_F(UpdateRun, UnderCodePage1252ANameIsWrittenWhereTheSystemFindsIt) {
  const std::string source = Sjis("ソース.arc");
  const std::string line = Sjis("data\\ソース.arc");
  auto hostData = [this] { return root_ + "/c/Game/data"; };  // a new folder for each SetUp

  {
    SCOPED_TRACE("the folder of the lead byte is made, and the file lands in it");
    const ScopedSystemCodePage system(1252);
    UsePackage({{source, "new source"}});
    Run("UpdateFile00=" + line + "\r\n");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    ExpectCompleted();
    EXPECT_EQ(ReadFileAt("C:\\Game\\" + line), "new source") << "where the game looks it up";
    EXPECT_EQ(LastWriteAt("C:\\Game\\" + line), kEntryTime);
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(hostData() + "/\x83", error)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"\x81\x5B\x83\x58.arc"}) << "no temporary file is left";
    int movedBeside = 0;  // the temporary file is made in the folder the system finds the target in
    for (const std::string& event : host::FileEvents()) {
      movedBeside += event.rfind("moved C:\\Game\\data\\\x83\\~upd", 0) == 0;
    }
    EXPECT_EQ(movedBeside, 1) << ::testing::PrintToString(host::FileEvents());
  }
  {
    SCOPED_TRACE("the same line under code page 932 writes one name in data");
    TearDown();
    SetUp();
    UsePackage({{source, "new source"}});
    Run("UpdateFile00=" + line + "\r\n");
    ExpectCompleted();
    EXPECT_TRUE(fs::is_regular_file(hostData() + "/" + source));
    EXPECT_FALSE(fs::exists(hostData() + "/\x83"));
  }

  // C:\Elsewhere stands for a folder the run must not write into, as in
  // ALinkOnTheWayFailsTheEntry. Each line passes the code page 932 reading.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string update;
    std::string notMade;  // the host folder the system's reading would have made first
  } refused[] = {
      {"a link where the system splits the name",
       [] { host::CreateLink("C:\\Game\\data\\\x83", "C:\\Elsewhere"); }, line, ""},
      {"a link behind a parent folder the system sees",
       [] { host::CreateLink("C:\\Game\\link", "C:\\Elsewhere"); }, Sjis("ソ..\\link\\") + source,
       "/c/Game/\x83"},
      {"a device the system sees", [] {}, Sjis("ソCON"), "/c/Game/\x83"},
      {"a device with an extension", [] {}, "data\\" + Sjis("表nul.arc"), "/c/Game/data/\x95"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const ScopedSystemCodePage system(1252);
    UsePackage({{source, "new source"}, {Sjis("ソCON"), "evil"}, {Sjis("表nul.arc"), "evil"}});
    MakeFolderAt("C:\\Elsewhere");
    c.arrange();
    Run("UpdateFile00=" + c.update + "\r\nUpdateFile01=" + line + "\r\n");
    EXPECT_EQ(BoxFirstLines(), std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました")});
    ExpectEndedWithMinusOne();
    EXPECT_TRUE(ListFolder("C:\\Elsewhere").empty());
    if (!c.notMade.empty()) {
      EXPECT_FALSE(fs::exists(root_ + c.notMade)) << "refused before anything is made";
    }
    EXPECT_FALSE(fs::exists(hostData() + "/\x83/\x81\x5B\x83\x58.arc")) << "the run ends there";
  }
}

TEST_F(UpdateRun, AKeptDataFileIsNeverRewritten) {
  // Whatever stops a read of the player's file, the file stays exactly as it is and the
  // run goes on; one that can be read keeps its bytes (the same file, not a copy) and
  // only its last-write time is new. The size is above what the package's default is,
  // so that a cut or a replacement shows.
  struct Case {
    const char* name;
    uint64_t size;  // the file: "player's settings" followed by zeros up to this size
    std::function<void()> arrange;
    bool renewed;
  } cases[] = {
      {"readable", 17, [] {}, true},
      {"held open by another program", 17, [] { host::HoldOpen("C:\\users\\player\\Save\\config.dat"); }, false},
      {"no access", 17, [] { host::DenyReading("C:\\users\\player\\Save\\config.dat"); }, false},
      {"read-only", 17, [] { SetFileAttributesA("C:\\users\\player\\Save\\config.dat", FILE_ATTRIBUTE_READONLY); }, false},
      {"another name of the same file (a hard link)", 17,
       [this] {
         ASSERT_EQ(link(HostOf("C:\\users\\player\\Save\\config.dat").c_str(), HostOf("C:\\users\\player\\linked.dat").c_str()), 0);
       },
       false},
      {"the read fails", 17, [] { host::InjectFileFault(host::FileFault::ReadFails, 1); }, false},
      {"the read comes up short", 17, [] { host::InjectFileFault(host::FileFault::ReadShort, 1); }, false},
      {"too large for memory (2.5 GiB)", 5ull << 29, [] {}, false},
      {"above 4 GiB (4 GiB and 16 bytes)", (1ull << 32) + 16, [] {}, false},
  };
  const uint64_t oldTime = uint64_t(0x01C00000) << 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UsePackage({{"config.dat", "default"}, {"b.dat", "new b"}});
    WriteFileAt("C:\\users\\player\\Save\\config.dat", "player's settings");
    fs::resize_file(HostOf("C:\\users\\player\\Save\\config.dat"), c.size);
    const FILETIME old = {0, 0x01C00000};
    HANDLE f = CreateFileA("C:\\users\\player\\Save\\config.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(f, &old, &old, &old));
    CloseHandle(f);
    struct stat before;
    ASSERT_EQ(stat(HostOf("C:\\users\\player\\Save\\config.dat").c_str(), &before), 0);
    c.arrange();
    Run("UpdateFile00=d,config.dat\r\nUpdateFile01=b.dat\r\n");
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(ReadFileAt("C:\\Game\\b.dat"), "new b") << "the run goes on";
    ExpectCompleted();
    struct stat after;
    ASSERT_EQ(stat(HostOf("C:\\users\\player\\Save\\config.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
    EXPECT_EQ(uint64_t(after.st_size), c.size);
    std::ifstream in(HostOf("C:\\users\\player\\Save\\config.dat"), std::ios::binary);
    std::string start(17, '\0');
    in.read(start.data(), 17);
    EXPECT_EQ(start, "player's settings");
    if (c.renewed) {
      EXPECT_NE(LastWriteAt("C:\\users\\player\\Save\\config.dat"), oldTime);
      EXPECT_NE(LastWriteAt("C:\\users\\player\\Save\\config.dat"), kEntryTime);
    } else {
      EXPECT_EQ(FiletimeOfHost(after.st_mtim), oldTime) << "not even its time changes";
    }
  }
}

TEST_F(UpdateRun, ADataTargetThatCannotBeSeenIsNotReplaced) {
  // Whether the file is there cannot be told (the drive answers "not ready"), so it may
  // be the player's: it is not written over, and the run goes on.
  UsePackage({{"config.dat", "default"}, {"b.dat", "new b"}});
  // The host folder does not exist, which makes Q: a drive without a disc. The last check uses the
  // same path to show that the run did not create it.
  host::SetDrive('Q', host::DriveKind::CdRom, root_ + "/no-disc");
  lstrcpyA(UpdateSession.DataPath, "Q:\\Save");
  Run("UpdateFile00=d,config.dat\r\nUpdateFile01=b.dat\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\b.dat"), "new b");
  EXPECT_FALSE(fs::exists(root_ + "/no-disc"));
  ExpectCompleted();
}

TEST_F(UpdateRun, NoEntriesAtAllEndsTheDialog) {
  // The section is there and can be read, but has neither an UpdateFile nor a CopyFile line. This
  // box is not the one for entries that do not apply, and here the dialog ends.
  Run("RequiredDiskSpace=1\r\n");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"No 'UpdateFileXX' and 'CopyFileXX'"});
  ExpectEndedWithMinusOne();
}

TEST_F(UpdateRun, AFailedWriteNamesTheFileAndTheCause) {
  // The sentence stays the box's first line; the file and the cause follow, from the
  // updater's own texts.
  const std::string sentence = "ファイルの書き込みに失敗しました\r\n";
  struct Case {
    const char* what;
    std::string line;
    std::function<void()> arrange;
    std::string box;  // after the sentence, in UTF-8
  } cases[] = {
      {"a path that leaves the folder", "..\\x.dat", [] {}, "..\\x.dat\r\nインストール先のフォルダの外には書き込めません"},
      {"a folder in the target's place", "data", [] {}, "C:\\Game\\data\r\nファイルへのアクセスが拒否されました"},
      {"the disk full", "x.dat", [] { host::FailWritesAfter(40); }, "C:\\Game\\x.dat\r\nディスクの空き容量が足りません"},
      {"a folder that takes no new file", "x.dat", [] { host::DenyNewFilesIn("C:\\Game"); },
       "C:\\Game\\x.dat\r\nファイルへのアクセスが拒否されました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    UsePackage({{"x.dat", "x"}, {"data", "not a folder"}});
    c.arrange();
    Run("UpdateFile00=" + c.line + "\r\n");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis(sentence + c.box)});
    EXPECT_EQ(host::MessageBoxes().at(0).style, UINT(MB_OK | MB_ICONERROR));
    ExpectEndedWithMinusOne();
  }
}

TEST_F(UpdateRun, ATargetAnotherProgramHoldsIsFoundWhileStagingAndMayBeRetried) {
  // A running game holds its file: the run finds it before anything is replaced and asks
  // the player to close the game. Retry looks again: once the game let go, the run goes
  // on and completes; Cancel gives up with every file as it was and no other message.
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "the game closes, Retry" : "Cancel");
    TearDown();
    SetUp();
    UsePackage({{"a.dat", "new a"}, {"b.dat", "new b"}});
    WriteFileAt("C:\\Game\\a.dat", "old a");
    WriteFileAt("C:\\Game\\b.dat", "old b");
    host::HoldOpen("C:\\Game\\b.dat");
    int asked = 0;
    host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
      ++asked;
      if (asked == 2 && letGo) host::LetGo("C:\\Game\\b.dat");
      return asked < 2 || letGo ? IDRETRY : IDCANCEL;
    });
    Run("UpdateFile00=a.dat\r\nUpdateFile01=b.dat\r\n");
    ASSERT_GE(host::MessageBoxes().size(), 2u);
    for (const auto& box : host::MessageBoxes()) {
      EXPECT_EQ(box.text, Sjis("ファイルの書き込みに失敗しました\r\nC:\\Game\\b.dat\r\n"
                               "他のプログラムがこのファイルを使用しています。ゲームを終了してから [再試行] を押して下さい"));
      EXPECT_EQ(box.style, UINT(MB_RETRYCANCEL | MB_ICONERROR));
      EXPECT_EQ(box.owner, wizard_);
    }
    if (letGo) {
      EXPECT_EQ(asked, 2);
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
      EXPECT_EQ(ReadFileAt("C:\\Game\\b.dat"), "new b");
      ExpectCompleted();
    } else {
      EXPECT_EQ(asked, 2) << "no box after Cancel";
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "old a");
      EXPECT_EQ(ReadFileAt("C:\\Game\\b.dat"), "old b");
      EXPECT_EQ(ListFolder("C:\\Game"), (std::vector<std::string>{"a.dat", "b.dat", "data"}));
      ExpectEndedWithMinusOne();
    }
  }
}

TEST_F(UpdateRun, AStagedTargetIsHeldForItsMoveSoNoProgramCanTakeItMeanwhile) {
  // Once staged, an existing target is held for the commit's move: a program that opens
  // it without sharing (a game started meanwhile) is refused until the run is done, so
  // the commit never meets a file taken half-way.
  UsePackage({{"a.dat", "new a"}, {"b.dat", std::string(3u << 20, 'b')}});
  WriteFileAt("C:\\Game\\a.dat", "old a");
  int tries = 0, refused = 0;
  host::SetMessageSource([&] {
    if (host::ControlText(wizard_, ControlFileText) != "b.dat") return;
    ++tries;
    HANDLE game = CreateFileA("C:\\Game\\a.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (game == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) ++refused;
    if (game != INVALID_HANDLE_VALUE) CloseHandle(game);
  });
  Run("UpdateFile00=a.dat\r\nUpdateFile01=b.dat\r\n");
  host::SetMessageSource(nullptr);
  ASSERT_GT(tries, 0);
  EXPECT_EQ(refused, tries);
  ExpectCompleted();
  HANDLE after = CreateFileA("C:\\Game\\a.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(after, INVALID_HANDLE_VALUE) << "let go after the commit";
  CloseHandle(after);
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
}

TEST_F(UpdateRun, AFailureOnTheThirdEntryLeavesEveryFileAsItWasAndRunsNoCopy) {
  UsePackage({{"one", "1"}, {"two", "2"}});
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  WriteFileAt("C:\\Game\\one", "old one");
  Run("UpdateFile00=one\r\nUpdateFile01=two\r\nUpdateFile02=three\r\nCopyFile00=1:manual.txt\r\n");
  EXPECT_EQ(ReadFileAt("C:\\Game\\one"), "old one");
  EXPECT_EQ(ListFolder("C:\\Game"), (std::vector<std::string>{"data", "one"})) << "no temporary, no journal";
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Can't Find File in Resource !!",
                                               Sjis("ファイルの書き込みに失敗しました")}));
  EXPECT_TRUE(host::ShellOperations().empty());
  ExpectEndedWithMinusOne();
}

TEST_F(UpdateRun, AFolderTargetFailsTheRun) {
  UsePackage({{"data", "x"}});
  Run("UpdateFile00=data\r\n");
  EXPECT_EQ(BoxFirstLines(), std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました")});
  ExpectEndedWithMinusOne();
}

TEST_F(UpdateRun, CopiesFilesAndFoldersFromTheDisc) {
  // The run copies file by file itself, never through the shell: a folder lands under
  // its own name below the installation folder, with its empty folders, its files keeping
  // their read-only attribute and their times; a file copy's read-only attribute is
  // cleared.
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  const std::string disc = root_ + "/disc1";
  fs::create_directories(disc + "/movie/op/empty");
  const auto readOnly = [](const std::string& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  };
  readOnly(disc + "/manual.txt");
  readOnly(disc + "/movie/op/op.mpg");
  std::vector<std::string> infos;
  host::SetMessageSource([&] {
    if (infos.empty() || infos.back() != Info()) infos.push_back(Info());
  });
  Run("CopyFile00=1:movie\\op\r\nCopyFile01=0:manual.txt\r\n");
  host::SetMessageSource(nullptr);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\op\\op.mpg"), "opening from disc1") << "a folder lands under its own name";
  EXPECT_NE(GetFileAttributesA("C:\\Game\\op\\op.mpg") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(GetFileAttributesA("C:\\Game\\op\\empty"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  struct stat onDisc;
  ASSERT_EQ(stat((disc + "/movie/op/op.mpg").c_str(), &onDisc), 0);
  EXPECT_EQ(LastWriteAt("C:\\Game\\op\\op.mpg"), FiletimeOfHost(onDisc.st_mtim)) << "its time kept";
  EXPECT_EQ(ReadFileAt("C:\\Game\\manual.txt"), "manual from disc1");
  EXPECT_EQ(GetFileAttributesA("C:\\Game\\manual.txt") & FILE_ATTRIBUTE_READONLY, 0u)
      << "a file's read-only attribute from the disc is cleared";
  EXPECT_EQ(infos, (std::vector<std::string>{Sjis("アップデートを実行しています"), Sjis("movie\\op をコピーしています"),
                                             Sjis("manual.txt をコピーしています")}));
  EXPECT_TRUE(host::ShellOperations().empty());
  EXPECT_EQ(ListFolder("C:\\Game"), (std::vector<std::string>{"data", "manual.txt", "op"})) << "nothing left";
  ExpectCompleted();
}

TEST_F(UpdateRun, AFolderCopyOntoATreeWithoutLinksGoesAhead) {
  // The tree the folder lands in is looked through for links, and a plain one passes.
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  MakeFolderAt("C:\\Game\\op\\old\\deeper");
  WriteFileAt("C:\\Game\\op\\op.mpg", "old opening");
  WriteFileAt("C:\\Game\\op\\old\\deeper\\x.txt", "x");
  // The copy merges into the existing folder: a file of the same name is replaced, and files the
  // disc does not have stay.
  Run("CopyFile00=1:movie\\op\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\op\\op.mpg"), "opening from disc1");
  EXPECT_EQ(ReadFileAt("C:\\Game\\op\\old\\deeper\\x.txt"), "x");
  ExpectCompleted();
}

TEST_F(UpdateRun, EachDiscEntrySearchesAndDiscZeroUsesTheDriveFoundLast) {
  // During the first copy the same disc appears in P:, a drive before Q:. The second
  // entry of that disc must search again and take P:; the disc-0 entry then uses P: too.
  host::SetDrive('P', host::DriveKind::CdRom, root_ + "/empty-p");
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  const std::string inP = MakeDisc("disc1-in-p", 1);
  bool inserted = false;
  host::SetMessageSource([&] {
    if (!inserted && Info() == Sjis("manual.txt をコピーしています")) {
      host::InsertDisc('P', inP);
      inserted = true;
    }
  });
  Run("CopyFile00=1:manual.txt\r\nCopyFile01=1:movie\r\nCopyFile02=movie\\op\\op.mpg\r\n");
  host::SetMessageSource(nullptr);
  EXPECT_EQ(ReadFileAt("C:\\Game\\manual.txt"), "manual from disc1");
  EXPECT_EQ(ReadFileAt("C:\\Game\\movie\\op\\op.mpg"), "opening from disc1-in-p")
      << "the folder copy from P:, and the disc-0 file copy from P: too";
  ExpectCompleted();
}

TEST_F(UpdateRun, TheEarlierCdRomDriveWinsAndAFixedDriveIsNeverTaken) {
  // D: comes before both CD-ROM drives and holds the right check file, so only its kind can rule
  // it out. S: holds one too, and loses to P: by its letter.
  host::SetDrive('D', host::DriveKind::Fixed, MakeDisc("fixed", 1));
  host::SetDrive('P', host::DriveKind::CdRom, MakeDisc("first", 1));
  host::SetDrive('S', host::DriveKind::CdRom, MakeDisc("second", 1));
  Run("CopyFile00=1:manual.txt\r\n");
  EXPECT_EQ(ReadFileAt("C:\\Game\\manual.txt"), "manual from first");
  ExpectCompleted();
}

TEST_F(UpdateRun, AnEmptyCheckFileTakesTheFirstCdRomWithADisc) {
  // With no check file named, a disc cannot be recognised, so any disc will do. E: is passed over
  // because it is empty, while F: is taken although its only check file is that of disc 2.
  UpdateSession.InstallSettings.DiskCheckFile[3][0] = 0;
  host::SetDrive('E', host::DriveKind::CdRom, root_ + "/no-disc");
  host::SetDrive('F', host::DriveKind::CdRom, MakeDisc("any", 2));
  Run("CopyFile00=3:manual.txt\r\n");
  EXPECT_EQ(ReadFileAt("C:\\Game\\manual.txt"), "manual from any");
}

TEST_F(UpdateRun, TheDiscPromptAsksAgainUntilTheDiscIsThere) {
  // The right check file on a fixed drive must not satisfy the search; otherwise no prompt would
  // come at all.
  host::SetDrive('D', host::DriveKind::Fixed, MakeDisc("fixed", 2));
  host::SetDrive('Q', host::DriveKind::CdRom, root_ + "/tray");
  const std::string disc = MakeDisc("disc2", 2);
  int prompts = 0;
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    // The first OK comes with the tray still empty, so the search fails and the prompt returns;
    // the disc goes in during the second. Without that step the run would go on asking, since OK
    // never gives up.
    if (++prompts == 2) host::InsertDisc('Q', disc);
    return IDOK;
  });
  Run("CopyFile00=2:manual.txt\r\n");
  ASSERT_EQ(prompts, 2);
  for (const auto& box : host::MessageBoxes()) {
    EXPECT_EQ(box.text, Sjis("ＣＤ－ＲＯＭドライブに「Game」ディスク 2 を入れて下さい"));
    EXPECT_EQ(box.caption, "Game Updater");
    EXPECT_EQ(box.style, UINT(MB_OKCANCEL));
    EXPECT_EQ(box.owner, wizard_);
  }
  EXPECT_EQ(ReadFileAt("C:\\Game\\manual.txt"), "manual from disc2");
  ExpectCompleted();
}

TEST_F(UpdateRun, CancelInTheDiscPromptEndsTheDialogWithoutAnotherMessage) {
  host::SetDrive('Q', host::DriveKind::CdRom, root_ + "/tray");
  host::SetMessageBoxAnswerer([](const host::MessageBoxRecord&) { return IDCANCEL; });
  // Cancel is the user's own decision, so the prompt stays the only box: no copy failure is
  // reported after it, though the dialog ends with -1 just the same.
  Run("CopyFile00=1:manual.txt\r\n");
  EXPECT_EQ(host::MessageBoxes().size(), 1u);
  ExpectEndedWithMinusOne();
}

TEST_F(UpdateRun, CopyFailuresAndACancelledCopy) {
  struct Case {
    const char* name;
    std::string line;
    bool cancel;
    std::vector<std::string> boxes;
  } cases[] = {
      {"a source missing on the disc", "CopyFile00=1:nothing\r\n", false,
       {Sjis("SETUP.INI : \"nothing\" のコピーに失敗しました")}},
      {"a first entry of disc 0 has no drive", "CopyFile00=manual.txt\r\n", false,
       {Sjis("SETUP.INI : \"manual.txt\" のコピーに失敗しました")}},
      {"a disc number that names no check file", "CopyFile00=x:manual.txt\r\n", false,
       {Sjis("SETUP.INI : \"manual.txt\" のコピーに失敗しました")}},
      {"a source path that does not fit", "CopyFile00=1:" + std::string(257, 'p') + "\r\n", false,
       {Sjis("SETUP.INI : \"" + std::string(257, 'p') + "\" のコピーに失敗しました")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
    Run(c.line);
    EXPECT_EQ(BoxTexts(), c.boxes);
    for (const auto& box : host::MessageBoxes()) {
      EXPECT_EQ(box.style, UINT(MB_ICONERROR));
      EXPECT_EQ(box.caption, "Game Updater");
    }
    ExpectEndedWithMinusOne();
  }
}

TEST_F(UpdateRun, AFailedCopyIsToldOnceAndLeavesEveryFileAsItWas) {
  // A copy that cannot be written (the disk full after its first bytes): the line's
  // failure, told once, and the update entries staged before it undone with it.
  UsePackage({{"one", "new one"}});
  WriteFileAt("C:\\Game\\one", "old one");
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  bool copying = false;
  host::SetMessageSource([&] {
    if (!copying && Info() == Sjis("movie をコピーしています")) {
      copying = true;
      host::FailWritesAfter(3);
    }
  });
  Run("UpdateFile00=one\r\nCopyFile00=1:manual.txt\r\nCopyFile01=1:movie\r\n");
  host::SetMessageSource(nullptr);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("SETUP.INI : \"movie\" のコピーに失敗しました")});
  EXPECT_EQ(host::MessageBoxes().at(0).style, UINT(MB_ICONERROR));
  EXPECT_EQ(ReadFileAt("C:\\Game\\one"), "old one");
  EXPECT_EQ(ListFolder("C:\\Game"), (std::vector<std::string>{"data", "one"})) << "no copy, no temporary";
  ExpectEndedWithMinusOne();
}

TEST_F(UpdateRun, OnlyCopyEntriesLeaveThePackageUnused) {
  UsePackage({});
  host::SetDrive('Q', host::DriveKind::CdRom, MakeDisc("disc1", 1));
  // One copy line is enough for a run: neither the box for no entries nor the one for nothing to
  // update comes, although there is no UpdateFile line and the package is empty.
  Run("CopyFile00=1:manual.txt\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\manual.txt"), "manual from disc1");
  ExpectCompleted();
}

}  // namespace
