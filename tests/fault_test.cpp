// The updater, from its entry to its exit code, on a machine that lets it down: a write
// that fails or comes up short, a disk that fills up (seen or unseen), a read that fails
// or comes up short, a move that fails, a temporary folder that is missing or closed.
// Whatever strikes, and wherever, the player is told what the failure table promises,
// every game file is its old content or its new content and never a mix, no temporary
// file is left behind, and the session's clean-up runs (this process's script is gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/update_run.h"
#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "package/package.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "tests/simple_patch.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using host::FileFault;

namespace {

constexpr WORD kJapanese = 1041;
constexpr uint64_t kEntryTime = 0x01D5000000000000ull;

// One update entry of the script, in the order the run writes them.
struct Target {
  const char* line;  // the UpdateFile value
  const char* path;  // where it lands
  const char* oldContent;  // nullptr: the file does not exist before the run
  const char* newContent;  // what the package holds (a kept data file keeps its old content)
  bool kept;               // a data file that exists: never written, only its time renewed
  bool patched = false;    // the package carries a patch from the old content, not the file
};

const Target kTargets[] = {
    {"bgm.dat", "C:\\Game\\bgm.dat", "old bgm", "the new background music", false},
    {"u,data\\sys.arc", "C:\\Game\\data\\sys.arc", "old system archive", "the new system archive", false},
    {"d,config.dat", "C:\\users\\player\\Save\\config.dat", "the player's settings", "default settings", true},
    {"movie.dat", "C:\\Game\\movie.dat", nullptr, "a movie that is new", false},
    {"d,slot.dat", "C:\\users\\player\\Save\\slot.dat", nullptr, "an empty save slot", false},
    {"bonus\\extra.dat", "C:\\Game\\bonus\\extra.dat", nullptr, "in a folder that is new", false},
    {"music.arc", "C:\\Game\\music.arc", "music archive, release 1", "music archive, release 2 (patched)",
     false, true},
};
constexpr int kTargetCount = int(std::size(kTargets));

enum class Ending { Completed, WriteFailed };

// What the run must come to when the writes that `fails` picks (by their 0-based place
// and size) fail: the update entries' writes are one each, in table order.
struct Expected {
  Ending ending = Ending::Completed;
  int written = 0;  // targets that hold their new content (kept ones: their old content)
};

class Faults : public InstalledGameTest {
 protected:
  void SetUp() override {
    InstalledGameTest::SetUp();
    MakeFolderAt("C:\\Game\\data");
    MakeFolderAt("C:\\users\\player\\Save");
    std::string script =
        "[SETUP]\r\nCompanyName=Maker\r\nGameTitle=The Game\r\nGameClass=GameWindow\r\n"
        "GameDir=TheGame\r\nUpdaterTitle=Updater\r\n[UPDATE]\r\n";
    std::vector<PackerEntry> entries;
    for (int i = 0; i < kTargetCount; ++i) {
      const Target& t = kTargets[i];
      script += "UpdateFile0" + std::to_string(i) + "=" + t.line + "\r\n";
      const std::string line = t.line;
      // The package entry is named by the last component of the target.
      const std::string name = line.substr(line.find_last_of(",\\") + 1);
      if (t.patched) {
        PackerEntry delta;
        delta.name = name;
        delta.lastWriteTime = kEntryTime;
        delta.storage = PackerEntry::Storage::Delta;
        std::string error;
        ASSERT_TRUE(MakeDeltaEntry(name, strlen(t.newContent), DigestOfText(t.newContent),
                                   {SimplePatch(t.oldContent, t.newContent, "1")}, LzParse::Optimal, &delta.data,
                                   &error));
        entries.push_back(delta);
      } else {
        entries.push_back({name, BytesOf(t.newContent), kEntryTime});
      }
      if (t.oldContent) WriteFileAt(t.path, t.oldContent);
      if (line.rfind("u,", 0) == 0) {
        // Older than the entry, so that the newer-only entry is written.
        HANDLE file = CreateFileA(t.path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const FILETIME old = {0, 0x01C00000};
        ASSERT_TRUE(SetFileTime(file, &old, &old, &old));
        CloseHandle(file);
      }
    }
    entries.push_back({"UPDATE.INI", BytesOf(script), kEntryTime});
    host::SetResource("UPDATE", PackageResourceId, kJapanese, TextOf(BuildPackage(entries)));
  }

  // Runs the updater: `arm` is called once the wizard is open (start-up is done), then
  // the user presses Next three times; without `arm`, with `abort`, the user presses
  // Abort on the first page instead. The exit code.
  int RunOnly(std::function<void()> arm, bool abort = false) {
    int step = 0;
    host::SetDialogDriver([&](HWND dialog) {
      if (abort) {
        if (step == 0) host::ClickButton(dialog, ControlAbort);
      } else {
        if (step == 0 && arm) arm();
        if (step < 3) host::ClickButton(dialog, ControlNext);
      }
      ++step;
    });
    return RunUpdater(host::ProgramInstance());
  }

  // What holds whenever a run is over: every target is its old content or its new one,
  // and all alike; the kept data file keeps its content. "old", "new" or "mixed".
  std::string InstallationState() {
    bool allOld = true, allNew = true;
    for (const Target& t : kTargets) {
      const bool exists = ExistsAt(t.path);
      const std::string content = exists ? ReadFileAt(t.path) : "";
      const bool isOld = t.oldContent ? exists && content == t.oldContent : !exists;
      const bool isNew = exists && content == (t.kept ? t.oldContent : t.newContent);
      allOld = allOld && isOld;
      allNew = allNew && isNew;
    }
    return allNew ? "new" : allOld ? "old" : "mixed";
  }

  // Runs the updater as RunOnly does, then checks the properties that hold on every path.
  int Run(std::function<void()> arm) {
    const int code = RunOnly(arm);
    EXPECT_TRUE(ListFolder("C:\\TEMP").empty()) << "the clean-up deletes this process's script";
    EXPECT_EQ(UpdateSession.OpenedPackage, nullptr);
    EXPECT_EQ(host::LiveAllocations(), 0);
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
      EXPECT_EQ(entry.path().filename().string().rfind("~upd", 0), std::string::npos)
          << "temporary file left behind: " << entry.path();
      EXPECT_NE(entry.path().filename().string(), "updater.jnl") << "journal left behind";
    }
    // Whatever struck, a new file only ever took its target's name once its bytes were
    // on the disk, and every rename (of a new file, or an old one set aside and back) was
    // written through.
    std::vector<std::string> flushed;
    for (const std::string& event : host::FileEvents()) {
      if (event.rfind("flush ", 0) == 0) flushed.push_back(event.substr(6));
      if (event.rfind("moved ", 0) != 0) continue;
      const std::string from = event.substr(6, event.find(" -> ") - 6);
      if (from.size() > 4 && from.compare(from.size() - 4, 4, ".tmp") == 0) {
        EXPECT_NE(std::find(flushed.begin(), flushed.end(), from), flushed.end()) << event << ": not flushed first";
      }
      EXPECT_NE(event.find(" write-through"), std::string::npos) << event;
    }
    return code;
  }

  // The ending, the message boxes and each target's content against the expectation.
  void ExpectOutcome(int code, const Expected& expected, const std::vector<std::string>& firstBoxes = {}) {
    std::vector<std::string> boxes = firstBoxes;
    if (expected.ending == Ending::WriteFailed) {
      boxes.push_back(Sjis("ファイルの書き込みに失敗しました"));
      boxes.push_back(Sjis("アップデートが中断されました"));
    }
    EXPECT_EQ(code, expected.ending == Ending::Completed ? 1 : 0);
    EXPECT_EQ(BoxFirstLines(), boxes);
    for (int i = 0; i < kTargetCount; ++i) {
      const Target& t = kTargets[i];
      SCOPED_TRACE(t.path);
      if (t.kept) {
        EXPECT_EQ(ReadFileAt(t.path), t.oldContent) << "a kept data file keeps its content";
      } else if (i < expected.written) {
        EXPECT_EQ(ReadFileAt(t.path), t.newContent);
      } else if (t.oldContent) {
        EXPECT_EQ(ReadFileAt(t.path), t.oldContent);
      } else {
        EXPECT_FALSE(ExistsAt(t.path));
      }
    }
  }

  // Walks the writes in order, `place` counting them from 0: the first that fails stops
  // the run, and the run is all or nothing: then no target holds its new content. A kept
  // data file is no write: it is never rewritten.
  static Expected Model(const std::function<bool(int place, size_t size)>& fails) {
    Expected expected;
    int place = 0;
    for (int i = 0; i < kTargetCount; ++i) {
      const Target& t = kTargets[i];
      if (!t.kept && fails(place++, strlen(t.newContent))) return Expected{Ending::WriteFailed, 0};
    }
    expected.written = kTargetCount;
    return expected;
  }

  static int Writes() {
    return int(std::count_if(std::begin(kTargets), std::end(kTargets), [](const Target& t) { return !t.kept; }));
  }
};

TEST_F(Faults, OneFailingCallAtEveryPlaceInTheRun) {
  // WriteFile writes the journal and the staged files, MoveFileExA makes the commit's
  // moves: each is called only before the commit is complete, so a call that fails fails
  // the run, and the run is all or nothing. The sweep goes on until the armed call is
  // never reached, when the run completes.
  for (FileFault fault : {FileFault::WriteFails, FileFault::WriteShort, FileFault::MoveFails}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("fault " + std::to_string(int(fault)) + " at call " + std::to_string(nth));
      TearDown();
      SetUp();
      const int code = Run([&] { host::InjectFileFault(fault, nth); });
      if (!host::FileFaultStruck(fault)) {
        ExpectOutcome(code, Model([](int, size_t) { return false; }));
        EXPECT_GT(nth, Writes()) << "every written entry writes and moves at least once";
        break;
      }
      ExpectOutcome(code, Model([](int, size_t) { return true; }));
    }
  }
}

TEST_F(Faults, AnyCallThatChangesTheDiskFailingLeavesTheInstallationOldOrNew) {
  // Every call of the run that changes the disk (the journal's writes and flushes, the
  // temporaries', the moves, the deletions, the new folder), each failing in turn: the
  // run fails with every file as it was, or, once its commit is complete, completes. What
  // it could not tidy (a failure while undoing or tidying), the next start settles.
  int calls = 0;
  {
    const int before = host::DiskChangeCalls();
    ASSERT_EQ(Run([&] {}), 1);
    calls = host::DiskChangeCalls() - before;
  }
  ASSERT_GT(calls, 20);
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE("disk change " + std::to_string(nth) + " of " + std::to_string(calls));
    TearDown();
    SetUp();
    const int code = RunOnly([&] { host::FailDiskChange(nth); });
    host::FailDiskChange(0);
    const std::string state = InstallationState();
    EXPECT_EQ(state, code == 1 ? "new" : "old");
    if (code == 0) {
      EXPECT_EQ(BoxFirstLines(), (std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました"),
                                                   Sjis("アップデートが中断されました")}));
    }
    host::ClearMessageBoxes();
    EXPECT_EQ(RunOnly(nullptr, true), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("アップデートが中断されました")})
        << "the next start settles without a word";
    EXPECT_EQ(InstallationState(), state);
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.rfind("~upd", 0) == std::string::npos && name != "updater.jnl") << "left: " << entry.path();
    }
    if (state == "old") {
      EXPECT_FALSE(ExistsAt("C:\\Game\\bonus")) << "the new folder is undone";
    }
  }
}

TEST_F(Faults, ARunKilledAtAnyCallIsSettledByTheNextStart) {
  // The process killed just before each call of the run that changes the disk: nothing
  // after it reaches the disk, and the run's handles close with the process. The next
  // start finds the installation old or new (or half-way, the commit not finished: it is
  // taken back, or forward when finished), and a start after that completes the update.
  int calls = 0;
  {
    const int before = host::DiskChangeCalls();
    ASSERT_EQ(Run([&] {}), 1);
    calls = host::DiskChangeCalls() - before;
  }
  std::set<std::string> seen;
  for (int nth = 1; nth <= calls + 1; ++nth) {
    SCOPED_TRACE("killed before disk change " + std::to_string(nth) + " of " + std::to_string(calls));
    TearDown();
    SetUp();
    RunOnly([&] { host::StopDiskChangesFrom(nth); });
    host::EndProcess();
    host::ClearMessageBoxes();
    EXPECT_EQ(RunOnly(nullptr, true), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("アップデートが中断されました")});
    const std::string state = InstallationState();
    EXPECT_NE(state, "mixed");
    seen.insert(state);
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.rfind("~upd", 0) == std::string::npos && name != "updater.jnl") << "left: " << entry.path();
    }
    if (state == "old") {
      EXPECT_FALSE(ExistsAt("C:\\Game\\bonus")) << "the new folder is undone";
    }
    host::ClearMessageBoxes();
    EXPECT_EQ(Run([&] {}), 1);
    EXPECT_EQ(InstallationState(), "new");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"old", "new"})) << "killed before and after the commit";
}

TEST_F(Faults, AFolderSwappedForALinkAtAnyCallIsNeverWrittenThrough) {
  // Another program of the player's renames the game's data folder away and puts a link
  // to a folder of its own in its place, between two calls of the run, at every call in
  // turn. Before the run holds the folder, the swap is made and the run finds the link
  // (and fails, changing nothing); once it holds it, the rename is refused until the
  // run is over. Nothing is ever written, moved or deleted through the link.
  int calls = 0;
  ASSERT_EQ(Run([&] { host::BeforeNamedFileCall([&](int call) { calls = call; }); }), 1);
  host::BeforeNamedFileCall(nullptr);
  ASSERT_GT(calls, 30);
  int swappedBefore = 0, refused = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE("swap before call " + std::to_string(nth) + " of " + std::to_string(calls));
    TearDown();
    SetUp();
    MakeFolderAt("C:\\Elsewhere");
    WriteFileAt("C:\\Elsewhere\\sys.arc", "the other program's");
    bool tried = false, swapped = false;
    const int code = RunOnly([&] {
      host::BeforeNamedFileCall([&](int call) {
        if (call != nth) return;
        tried = true;
        if (MoveFileExA("C:\\Game\\data", "C:\\Game\\data-moved", 0)) {
          host::CreateLink("C:\\Game\\data", "C:\\Elsewhere");
          swapped = true;
        }
      });
    });
    host::BeforeNamedFileCall(nullptr);
    ASSERT_TRUE(tried);
    EXPECT_EQ(ListFolder("C:\\Elsewhere"), std::vector<std::string>{"sys.arc"});
    EXPECT_EQ(ReadFileAt("C:\\Elsewhere\\sys.arc"), "the other program's");
    const std::string folder = swapped ? "C:\\Game\\data-moved" : "C:\\Game\\data";
    const std::string sysArc = ReadFileAt(folder + "\\sys.arc");
    if (code == 1) {
      EXPECT_EQ(sysArc, "the new system archive");
      EXPECT_EQ(ReadFileAt("C:\\Game\\bgm.dat"), "the new background music");
    } else {
      EXPECT_EQ(sysArc, "old system archive");
      EXPECT_EQ(ReadFileAt("C:\\Game\\bgm.dat"), "old bgm");
      EXPECT_TRUE(swapped) << "only a swap made fails the run";
    }
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"sys.arc"}) << "no temporary left";
    if (!swapped) {
      EXPECT_TRUE(MoveFileExA("C:\\Game\\data", "C:\\Game\\data-moved", 0)) << "the run let go of the folder";
    }
    swappedBefore += swapped;
    refused += !swapped;
  }
  EXPECT_GT(swappedBefore, 0) << "made before the folder was held";
  EXPECT_GT(refused, 0) << "refused while it was held";
}

TEST_F(Faults, TheDiskFillsUpUnseen) {
  // The drive's figure says nothing, and the disk takes `budget` more bytes: the journal's
  // and the staged files'. Too few fail the run with every file as it was; from the
  // first budget that is enough, the run completes.
  size_t total = 0;
  for (const Target& t : kTargets) total += t.kept ? 0 : strlen(t.newContent);
  size_t budget = 0;
  for (;; ++budget) {
    SCOPED_TRACE("room for " + std::to_string(budget) + " bytes");
    TearDown();
    SetUp();
    const int code = Run([&] { host::FailWritesAfter(int64_t(budget)); });
    const bool completes = code == 1;
    ExpectOutcome(code, Model([&](int, size_t) { return !completes; }));
    if (completes || budget > total + 8192) break;
  }
  EXPECT_GT(budget, total) << "the staged files and the journal need more than the new contents";
  EXPECT_LE(budget, total + 8192);
}

TEST_F(Faults, TheDiskTooSmallForEveryNewFileAtOnce) {
  // Every new file is staged beside the old one before the commit: the drive's figure
  // must hold them all at once. The wizard says how much is missing before anything is
  // written, and stays open.
  size_t onC = 0;  // the data folder is on C: too, but its one file is kept
  for (const Target& t : kTargets) onC += t.kept ? 0 : strlen(t.newContent);
  const size_t first = strlen(kTargets[0].newContent);
  std::string shown;
  int step = 0;
  host::SetDialogDriver([&](HWND dialog) {
    if (step == 0) host::SetDriveFreeSpace('C', first + 3, uint64_t(1) << 30);
    if (step < 2) host::ClickButton(dialog, ControlNext);
    if (step == 2) {
      shown = host::ControlText(dialog, ControlInfoText) + "|" + EnabledButtons(dialog);
      host::ClickButton(dialog, ControlAbort);
    }
    ++step;
  });
  EXPECT_EQ(RunUpdater(host::ProgramInstance()), 0);
  EXPECT_EQ(shown, Sjis("ディスク容量が足りません。\rC: ドライブに " + std::to_string(onC - first - 3) +
                        " バイトの空き容量が必要です") + "|B-A");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Sjis("アップデートが中断されました")});
  for (const Target& t : kTargets) {
    if (t.oldContent) {
      EXPECT_EQ(ReadFileAt(t.path), t.oldContent);
    } else {
      EXPECT_FALSE(ExistsAt(t.path));
    }
  }
}

TEST_F(Faults, AReadThatFailsUndoesTheRunOrLeavesAKeptFileAsItIs) {
  // The run reads the patched file (its check, then its copies) before the commit, and
  // the kept data file after it. A read of the first that fails fails the run with every
  // file as it was (one that brings fewer bytes is read on); a read of the kept file that
  // fails or brings fewer bytes than the file holds leaves it exactly as it is, its time
  // included (the package's copy is not written over it), and the run completes. The
  // sweep ends there: the journal's own reads after the commit are the journal tests'.
  const Target& kept = kTargets[2];
  ASSERT_TRUE(kept.kept);
  for (FileFault fault : {FileFault::ReadFails, FileFault::ReadShort}) {
    int failedRuns = 0, keptAsItWas = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("fault " + std::to_string(int(fault)) + " at read " + std::to_string(nth));
      TearDown();
      SetUp();
      HANDLE file = CreateFileA(kept.path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      const FILETIME old = {0, 0x01C00000};
      ASSERT_TRUE(SetFileTime(file, &old, &old, &old));
      CloseHandle(file);
      const int code = Run([&] { host::InjectFileFault(fault, nth); });
      ASSERT_TRUE(host::FileFaultStruck(fault)) << "the kept file's read comes before the run ends";
      ExpectOutcome(code, Model([code](int, size_t) { return code == 0; }));
      file = CreateFileA(kept.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      FILETIME written{};
      ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
      CloseHandle(file);
      const bool untouched = written.dwHighDateTime == old.dwHighDateTime && written.dwLowDateTime == old.dwLowDateTime;
      failedRuns += code == 0;
      if (code == 1 && untouched) {
        keptAsItWas = 1;
        break;
      }
    }
    if (fault == FileFault::ReadFails) {
      EXPECT_GT(failedRuns, 0) << "the patched file's reads";
    }
    EXPECT_EQ(keptAsItWas, 1) << "the kept file's read";
  }
}

TEST_F(Faults, ReadWholeFileRefusesAFailedOrShortRead) {
  WriteFileAt("C:\\users\\player\\Save\\config.dat", "0123456789");
  for (FileFault fault : {FileFault::ReadFails, FileFault::ReadShort}) {
    SCOPED_TRACE(int(fault));
    host::InjectFileFault(fault, 1);
    uint32_t size = 77;
    EXPECT_EQ(ReadWholeFile("C:\\users\\player\\Save\\config.dat", &size), nullptr);
    EXPECT_TRUE(host::FileFaultStruck(fault));
    EXPECT_EQ(size, 77u) << "no size is stored on failure";
    EXPECT_EQ(host::LiveAllocations(), 0);
  }
  uint32_t size = 0;
  uint8_t* whole = ReadWholeFile("C:\\users\\player\\Save\\config.dat", &size);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole), size), "0123456789");
  GlobalFree(whole);
}

TEST_F(Faults, StartUpCannotWriteTheScript) {
  // The script goes to the temporary folder before the wizard opens: without it there
  // is no update, nothing in the game changes, and nothing is left behind.
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no temporary folder is known", [] { host::SetTempPathFails(true); }},
      {"the temporary folder's path does not fit", [] { host::SetTempPath("C:\\" + std::string(260, 't')); }},
      {"the temporary folder is missing", [] { host::SetTempPath("C:\\NoSuchTemp\\"); }},
      {"the temporary folder takes no new file", [] { host::DenyNewFilesIn("C:\\TEMP"); }},
      {"the write fails", [] { host::InjectFileFault(FileFault::WriteFails, 1); }},
      {"the write comes up short", [] { host::InjectFileFault(FileFault::WriteShort, 1); }},
      // Start-up opens the script three times: to create it, to hold it once written (which
      // fails while another process has it open for writing) and to read it back by name
      // once read, when it must be the package's entry.
      {"creating it is refused", [] { host::InjectFileFault(FileFault::OpenFails, 1); }},
      {"holding it is refused", [] { host::InjectFileFault(FileFault::OpenFails, 2); }},
      {"reading it back is refused", [] { host::InjectFileFault(FileFault::OpenFails, 3); }},
      {"the read-back fails", [] { host::InjectFileFault(FileFault::ReadFails, 1); }},
      {"the disk is full", [] { host::FailWritesAfter(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    const int code = Run(nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"UPDATE.INI not found at UPDATE.QPK"});
    // Without a temporary folder the script is not written elsewhere, such as the
    // current folder (C:\).
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"Game", "TEMP", "users"}));
    for (int i = 0; i < kTargetCount; ++i) {
      const Target& t = kTargets[i];
      if (t.oldContent) {
        EXPECT_EQ(ReadFileAt(t.path), t.oldContent);
      } else {
        EXPECT_FALSE(ExistsAt(t.path));
      }
    }
  }
}

TEST_F(Faults, AGameFolderThatTakesNoNewFile) {
  // A replacement is written beside its target first: a folder that takes no new file
  // fails the first entry there, and the files in it stay as they were.
  const int code = Run([] { host::DenyNewFilesIn("C:\\Game"); });
  ExpectOutcome(code, Model([](int place, size_t) { return place == 0; }));
}

}  // namespace
