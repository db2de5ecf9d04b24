// The wizard as the user drives it: its states, its transitions and the busy guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/update_script.h"
#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "package/package.h"
#include "packer/lz/lz_encode.h"
#include "platform/host/host_control.h"
#include "tests/test_support.h"

namespace {

// Fixture with a session filled in by hand, a package holding a.dat, and a script that installs
// it. Tests replace the package with LoadPackage and the list with Script; the two are separate,
// so an entry named in the script must also be in the package unless the test wants the run to
// fail.
class Wizard : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MakeFolderAt("C:\\Game");
    lstrcpyA(UpdateSession.InstPath, "C:\\Game");
    lstrcpyA(UpdateSession.UpdateIniPath, "C:\\TEMP\\UPDATE.INI");
    lstrcpyA(UpdateSession.WindowTitle, "The Game Updater");
    lstrcpyA(UpdateSession.InstallSettings.GameTitle, "The Game");
    UpdateSession.KeysOptional = 1;
    LoadPackage(BuildPackage({{"a.dat", BytesOf("new a"), 0}}));
    Script("UpdateFile00=a.dat\r\n");
  }
  void Script(const std::string& update) {
    WriteFileAt("C:\\TEMP\\UPDATE.INI", "[SETUP]\r\nGameTitle=x\r\n[UPDATE]\r\n" + update);
    ReadUpdateSection("C:\\TEMP\\UPDATE.INI", UpdateSession.InstMode);  // as start-up does
  }
  // Runs the wizard; each step is one thing the user does when the wizard waits.
  INT_PTR RunWizard(std::deque<std::function<void(HWND)>> steps) {
    // The driver is called each time the wizard waits for the user and takes one step per call.
    // When the steps are used up it clicks Abort, so a test may stop early: a single Next leads to
    // the confirmation page, where this Abort ends the wizard with -1.
    host::SetDialogDriver([&](HWND dialog) {
      wizard_ = dialog;
      if (steps.empty()) {
        host::ClickButton(dialog, ControlAbort);
        return;
      }
      auto step = steps.front();
      steps.pop_front();
      step(dialog);
    });
    return DialogBoxParamA(host::ProgramInstance(), MAKEINTRESOURCEA(WizardTemplateResourceId), nullptr,
                           WizardProc, 0);
  }
  // The information text, a bar, and one place each for Back, Next and Abort, with a dash for a
  // disabled button. The shortfall page ends in "|B-A": Back and Abort can be clicked, Next
  // cannot.
  std::string State(HWND w) { return host::ControlText(w, ControlInfoText) + "|" + EnabledButtons(w); }
  // Returns a step instead of clicking at once, so it can stand in a step list as it is, or be
  // called inside a longer step as Click(id)(w). A button that cannot be clicked fails the test.
  static std::function<void(HWND)> Click(int id) {
    return [id](HWND w) { EXPECT_TRUE(host::ClickButton(w, id)) << "button " << id; };
  }
  // The dialog the driver saw last, for callbacks that are given no window, such as the message
  // box answerer and the message source. Null until the wizard first waits.
  HWND wizard_ = nullptr;
};

// Three steps suffice for the whole path because the update run takes place inside the second
// Next: when the driver is called the third time, the completion page is already up.
TEST_F(Wizard, IntroConfirmRunCompleteAndFinish) {
  std::vector<std::string> states;
  auto see = [&](HWND w) { states.push_back(State(w)); };
  const INT_PTR result = RunWizard({
      [&](HWND w) {
        see(w);
        EXPECT_EQ(host::WindowText(w), "The Game Updater");
        EXPECT_EQ(UpdateSession.WizardWindow, w);
        Click(ControlNext)(w);
      },
      [&](HWND w) { see(w); Click(ControlNext)(w); },
      [&](HWND w) {
        see(w);
        EXPECT_EQ(host::ControlText(w, ControlNext), Sjis("完了"));
        EXPECT_FALSE(host::ClickButton(w, ControlBack)) << "Back is disabled when completed";
        Click(ControlNext)(w);
      },
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(states, (std::vector<std::string>{
                        Sjis("「The Game」のアップデートを開始します") + "|-NA",
                        Sjis("アップデートを実行します") + "|-NA",
                        Sjis("アップデートは完了しました") + "|-N-"}));
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
  // The page number outlives the dialog. These tests see 0 on the first page, 2 in the shortfall
  // and after a failed run, and 3 on completion.
  EXPECT_EQ(UpdateSession.WizardPage, 3);
  EXPECT_EQ(UpdateSession.WizardBusy, 0);
  EXPECT_TRUE(host::DesktopErrors().empty());
}

// The title bar and the taskbar show the program's own icon group (the one qpk build
// --icon replaces), small and large as the system sizes them; a program without the group
// opens its wizard all the same.
TEST_F(Wizard, ShowsTheProgramsOwnIconInBothSizes) {
  host::SetResource(14, ProgramIconGroupId, 1041, "group");
  std::optional<host::LoadedIcon> small, big;
  RunWizard({[&](HWND w) {
    small = host::WindowIcon(w, ICON_SMALL);
    big = host::WindowIcon(w, ICON_BIG);
    host::ClickButton(w, ControlAbort);
  }});
  ASSERT_TRUE(small && big);
  EXPECT_EQ(small->group, ProgramIconGroupId);
  EXPECT_EQ(big->group, ProgramIconGroupId);
  EXPECT_EQ(std::make_pair(small->width, small->height), std::make_pair(16, 16));
  EXPECT_EQ(std::make_pair(big->width, big->height), std::make_pair(32, 32));
  EXPECT_TRUE(big->flags & LR_SHARED) << "the system owns a shared icon: nothing to destroy";

  TearDown();
  SetUp();
  bool opened = false;
  EXPECT_EQ(RunWizard({[&](HWND w) {
              opened = true;
              EXPECT_FALSE(host::WindowIcon(w, ICON_BIG));
              host::ClickButton(w, ControlAbort);
            }}),
            -1);
  EXPECT_TRUE(opened);
}

// The title holds sequences that a printf-style call would expand, so the test fails if the title
// is ever used as a format instead of as plain text.
TEST_F(Wizard, TheTitleIsShownAsStoredEvenWithPercentSigns) {
  lstrcpyA(UpdateSession.InstallSettings.GameTitle, "100% %s %d Game");
  std::string intro;
  RunWizard({[&](HWND w) { intro = host::ControlText(w, ControlInfoText); Click(ControlAbort)(w); }});
  EXPECT_EQ(intro, Sjis("「100% %s %d Game」のアップデートを開始します"));
}

// Three wizards run one after the other in the same session. In the third, the script asks for
// 1000 bytes and the drive has 10, so the second Next leads to the shortfall page instead of the
// run, and a.dat must still be absent at the end.
TEST_F(Wizard, AbortEndsWithMinusOneFromIntroConfirmAndShortfall) {
  EXPECT_EQ(RunWizard({Click(ControlAbort)}), -1);
  EXPECT_EQ(RunWizard({Click(ControlNext), Click(ControlAbort)}), -1);
  Script("RequiredDiskSpace=1000\r\nUpdateFile00=a.dat\r\n");
  host::SetDriveFreeSpace('C', 10, 1u << 20);
  EXPECT_EQ(RunWizard({Click(ControlNext), Click(ControlNext), Click(ControlAbort)}), -1);
  EXPECT_FALSE(ExistsAt("C:\\Game\\a.dat"));
}

TEST_F(Wizard, BackFromShortfallConfirmsAgainAndNextChecksTheSpaceAgain) {
  Script("RequiredDiskSpace=1000\r\nUpdateFile00=a.dat\r\n");
  host::SetDriveFreeSpace('C', 10, 1u << 20);
  std::vector<std::string> states;
  const INT_PTR result = RunWizard({
      Click(ControlNext),
      Click(ControlNext),
      [&](HWND w) {
        states.push_back(State(w));
        EXPECT_EQ(UpdateSession.WizardPage, 2);
        EXPECT_FALSE(host::ClickButton(w, ControlNext)) << "Next is disabled in the shortfall";
        Click(ControlBack)(w);
      },
      [&](HWND w) {
        states.push_back(State(w));
        // The space grows only after the shortfall was shown. The run can then start only if Next
        // asks the drive again; a remembered answer of 10 bytes would lead back to the shortfall.
        host::SetDriveFreeSpace('C', 5000, 1u << 20);
        Click(ControlNext)(w);
      },
      [&](HWND w) { states.push_back(State(w)); Click(ControlNext)(w); },
  });
  EXPECT_EQ(result, 0);
  // The box of text names what is lacking, not what is required: 1000 required less 10 free gives
  // 990.
  EXPECT_EQ(states, (std::vector<std::string>{
                        Sjis("ディスク容量が足りません。\rC: ドライブに 990 バイトの空き容量が必要です") + "|B-A",
                        Sjis("アップデートを実行します") + "|-NA",
                        Sjis("アップデートは完了しました") + "|-N-"}));
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
}

TEST_F(Wizard, CommandsWhileTheRunWaitsAreDroppedAndTheCursorWaits) {
  // The run shows a box (nothing applies); while it is open the user presses keys and
  // the wizard receives commands again.
  Script("UpdateFile00=9,a.dat\r\n");
  int cursorWhileBusy = 0;
  bool escapeReached = false;
  // The answerer is called in the middle of the run, while the second Next is still being handled,
  // so the calls below enter WizardProc a second time. This is the moment the busy flag exists
  // for.
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    EXPECT_EQ(UpdateSession.WizardBusy, 1);
    escapeReached = host::PressEscape(wizard_);
    WizardProc(wizard_, WM_COMMAND, ControlNext, 0);
    WizardProc(wizard_, WM_COMMAND, ControlBack, 0);
    host::MoveMouseOver(wizard_);
    cursorWhileBusy = host::CurrentCursor();
    return IDOK;
  });
  std::string afterBox;
  const INT_PTR result = RunWizard({
      Click(ControlNext),
      Click(ControlNext),
      [&](HWND w) { afterBox = State(w); Click(ControlNext)(w); },
  });
  // Shows that Esc did arrive during the run; without this check the test would also pass if the
  // key had never been delivered.
  EXPECT_TRUE(escapeReached);
  EXPECT_EQ(cursorWhileBusy, kWaitCursor);
  EXPECT_EQ(afterBox, Sjis("アップデートは完了しました") + "|-N-") << "the dropped commands changed nothing";
  EXPECT_EQ(result, 0);
}

TEST_F(Wizard, OnlyPlainCommandsAreTakenAndTheInfoTextIsEmptiedFirst) {
  std::vector<std::string> events;
  const INT_PTR result = RunWizard({
      [&](HWND w) {
        // A notification code in the high word: not a click.
        WizardProc(w, WM_COMMAND, WPARAM(ControlNext) | (WPARAM(1) << 16), 0);
        // The low word is Abort's number, so taking this for a click would end the wizard before
        // the Next below.
        WizardProc(w, WM_COMMAND, WPARAM(ControlAbort) | (WPARAM(5) << 16), 0);
        EXPECT_EQ(UpdateSession.WizardPage, 0);
        EXPECT_EQ(WizardProc(w, WM_SETCURSOR, WPARAM(w), 0), FALSE) << "not busy: the usual cursor";
        // Emptied right before the click, so that the click is event 0 and the first text change
        // it causes is event 1.
        host::ClearDesktopEvents();
        Click(ControlNext)(w);
        events = host::DesktopEvents();
      },
  });
  EXPECT_EQ(result, -1);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "click 1");
  EXPECT_EQ(events[1], "text 1001 \"\"");
}

// Esc and the close box end the wizard wherever Abort is enabled; on the completion page
// (Abort disabled) the command they bring is refused with a beep and Finish still
// completes.
TEST_F(Wizard, EscAndTheCloseBoxEndTheWizardOnlyWhereAbortIsEnabled) {
  struct Case {
    const char* what;
    int nextClicks;   // clicks of Next before the input
    bool shortfall;   // the drive lacks the required space
    bool refused;     // the wizard stays and beeps
  };
  // Shortfall and completion both need two clicks of Next; only the disk space decides which page
  // they reach. With 1000 bytes required and 10 free the second click stops at the shortfall,
  // otherwise it performs the run.
  const Case cases[] = {
      {"intro", 0, false, false},
      {"confirm", 1, false, false},
      {"shortfall", 2, true, false},
      {"completion", 2, false, true},
  };
  const std::pair<const char*, bool (*)(HWND)> inputs[] = {{"escape", host::PressEscape},
                                                          {"close box", host::CloseWindow}};
  for (const Case& c : cases) {
    for (const auto& [inputName, input] : inputs) {
      // All eight combinations share one machine and session, so events, boxes, script and free
      // space are set anew for each.
      SCOPED_TRACE(std::string(c.what) + ", " + inputName);
      host::ClearDesktopEvents();
      host::ClearMessageBoxes();
      Script(c.shortfall ? "RequiredDiskSpace=1000\r\nUpdateFile00=a.dat\r\n" : "UpdateFile00=a.dat\r\n");
      host::SetDriveFreeSpace('C', c.shortfall ? 10 : 1u << 20, 1u << 20);
      std::deque<std::function<void(HWND)>> steps(c.nextClicks, Click(ControlNext));
      std::string before, after;
      std::vector<std::string> events;
      // The copy in the capture is needed because C++17 does not let a lambda capture a structured
      // binding directly.
      steps.push_back([&, input = input](HWND w) {
        before = State(w);
        host::ClearDesktopEvents();
        EXPECT_TRUE(input(w));
        events = host::DesktopEvents();
      });
      // Runs only if the wizard is still open after the input. An empty `after` therefore proves
      // that the input ended it, and on the completion page the click is the Finish that gives 0.
      steps.push_back([&](HWND w) { after = State(w); Click(ControlNext)(w); });
      const INT_PTR result = RunWizard(steps);
      const bool beeped = std::find(events.begin(), events.end(), "beep 0") != events.end();
      EXPECT_EQ(beeped, c.refused);
      if (c.refused) {
        EXPECT_EQ(result, 0) << "Finish after the refused input";
        EXPECT_EQ(after, before);
        EXPECT_EQ(after, Sjis("アップデートは完了しました") + "|-N-");
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(after.empty()) << "the wizard ended at once";
      }
      EXPECT_TRUE(host::MessageBoxes().empty());
    }
  }
}

// A long entry lets the wizard's messages through between its write's slices: what the
// system sends is handled while the temporary file grows, and Esc, the close box and a
// stray Next then meet the busy flag and change nothing.
TEST_F(Wizard, ALongWriteLetsTheWizardsMessagesThroughAndStillDropsItsCommands) {
  const uint32_t size = 2 * WriteSliceBytes + 5;
  std::vector<uint8_t> large(size);
  for (uint32_t i = 0; i < size; ++i) large[i] = uint8_t(i * 7 + (i >> 20));
  LoadPackage(BuildPackage({{"a.dat", BytesOf("new a"), 0},
                            {"big.dat", large, 0, PackerEntry::Storage::Stored}}));
  Script("UpdateFile00=a.dat\r\nUpdateFile01=big.dat\r\n");

  std::vector<uint32_t> temporarySizes;  // the temporary file's sizes as the run looked
  bool posted = false;
  host::SetMessageSource([&] {
    if (!wizard_ || !UpdateSession.WizardBusy) return;
    // big.dat's temporary: the larger of the two staged.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("C:\\Game\\~upd*.tmp", &found);
    if (search == INVALID_HANDLE_VALUE) return;
    DWORD size = 0;
    do {
      size = std::max(size, found.nFileSizeLow);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    if (size < WriteSliceBytes) return;
    // The pump looks until the queue is empty: one message for each new size.
    if (!temporarySizes.empty() && temporarySizes.back() == size) return;
    temporarySizes.push_back(size);
    host::PostToQueue(wizard_, WM_NULL, 0, 0);
    if (!posted) {
      posted = true;
      host::PostToQueue(GetDlgItem(wizard_, ControlNext), WM_KEYDOWN, VK_ESCAPE, 1);
      host::PostToQueue(wizard_, WM_SYSCOMMAND, SC_CLOSE, 0);
      host::PostToQueue(wizard_, WM_COMMAND, ControlNext, 0);
    }
  });
  std::vector<std::string> events;
  std::string completed;
  const INT_PTR result = RunWizard({
      Click(ControlNext),
      [&](HWND w) {
        host::ClearDesktopEvents();
        Click(ControlNext)(w);
        events = host::DesktopEvents();
      },
      [&](HWND w) { completed = State(w); Click(ControlNext)(w); },
  });
  host::SetMessageSource(nullptr);

  EXPECT_EQ(temporarySizes, (std::vector<uint32_t>{WriteSliceBytes, 2 * WriteSliceBytes}))
      << "the run looks after each slice but the last";
  const auto count = [&](const std::string& line) { return std::count(events.begin(), events.end(), line); };
  EXPECT_EQ(count("handled 0x0000 \"The Game Updater\""), 2);
  EXPECT_EQ(count("press escape"), 1);
  EXPECT_EQ(count("press close"), 1);
  EXPECT_EQ(count("handled 0x0111 \"The Game Updater\""), 1) << "the stray Next";
  EXPECT_EQ(host::QueuedMessages(), 0u);
  EXPECT_EQ(completed, Sjis("アップデートは完了しました") + "|-N-") << "the commands were dropped";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(ReadFileAt("C:\\Game\\big.dat") == std::string(large.begin(), large.end()));
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
}

// A long decode lets the wizard's messages through every DecodeSliceBytes it has written
// to the temporary file, and once more when the entry is whole: the run looks at its
// queue before the entry, twice while a 2.5-slice entry is written, then once it is done.
TEST_F(Wizard, ALongDecodeLetsTheWizardsMessagesThrough) {
  const uint32_t size = 2 * DecodeSliceBytes + DecodeSliceBytes / 2;
  std::vector<uint8_t> input(size);
  for (uint32_t i = 0; i < size; ++i) input[i] = uint8_t((i >> 12) * 13);
  PackerEntry entry{"big.dat", LzEncode(input.data(), input.size(), LzParse::Lazy), 0,
                    PackerEntry::Storage::Encoded};
  entry.encodedSize = size;
  LoadPackage(BuildPackage({entry}));
  Script("UpdateFile00=big.dat\r\n");
  std::vector<int64_t> looks;  // the temporary file's size at each look; -1: none yet
  host::SetMessageSource([&] {
    if (!UpdateSession.WizardBusy || ExistsAt("C:\\Game\\big.dat")) return;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("C:\\Game\\~upd*", &found);
    if (search == INVALID_HANDLE_VALUE) {
      looks.push_back(-1);
      return;
    }
    FindClose(search);
    looks.push_back(found.nFileSizeLow);
  });
  EXPECT_EQ(RunWizard({Click(ControlNext), Click(ControlNext), Click(ControlNext)}), 0);
  host::SetMessageSource(nullptr);
  ASSERT_EQ(looks.size(), 4u);
  EXPECT_EQ(looks[0], -1);
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(looks[k], int64_t(k) * DecodeSliceBytes);
    EXPECT_LT(looks[k], int64_t(k) * DecodeSliceBytes + DecodeWindowBytes);
  }
  EXPECT_EQ(looks[3], int64_t(size));
  EXPECT_TRUE(ReadFileAt("C:\\Game\\big.dat") == std::string(input.begin(), input.end()));
}

// Between entries the run lets through what waits, before each entry is staged.
TEST_F(Wizard, TheRunLetsMessagesThroughBeforeEachEntry) {
  LoadPackage(BuildPackage({{"a.dat", BytesOf("new a"), 0}, {"b.dat", BytesOf("new b"), 0}}));
  Script("UpdateFile00=a.dat\r\nUpdateFile01=b.dat\r\n");
  std::vector<size_t> seen;  // how many files are staged as the run looks at its queue
  host::SetMessageSource([&] {
    if (!UpdateSession.WizardBusy) return;
    size_t staged = 0;
    for (const std::string& name : ListFolder("C:\\Game")) staged += name.rfind("~upd", 0) == 0;
    seen.push_back(staged);
  });
  EXPECT_EQ(RunWizard({Click(ControlNext), Click(ControlNext), Click(ControlNext)}), 0);
  host::SetMessageSource(nullptr);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(ReadFileAt("C:\\Game\\b.dat"), "new b");
}

// The package has no missing.dat, so the run started by the second Next fails, and the wizard
// closes without a completion page.
TEST_F(Wizard, AFailedRunEndsTheWizardWithMinusOne) {
  Script("UpdateFile00=missing.dat\r\n");
  EXPECT_EQ(RunWizard({Click(ControlNext), Click(ControlNext)}), -1);
  ASSERT_EQ(host::MessageBoxes().size(), 2u);
  EXPECT_EQ(host::MessageBoxes()[1].text, Sjis("ファイルの書き込みに失敗しました"));
  EXPECT_EQ(UpdateSession.WizardPage, 2) << "the command handling finished";
  // The flag must be cleared on the failing path too, since a wizard left busy drops its commands.
  EXPECT_EQ(UpdateSession.WizardBusy, 0);
}

}  // namespace
