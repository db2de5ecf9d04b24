// A scenario on the host build: RunUpdater in this process, against the host emulation,
// with a driver that reads the desktop into the same transcript lines as the robot and
// plays the user's actions. A second updater is a forked copy of this process, which
// shares the emulated desktop as it stands (the first updater's wizard included).
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <stdexcept>

#include "app/startup.h"
#include "common/session.h"
#include "package/package.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "tests/scenario/machine.h"
#include "tests/scenario/rewrite_script.h"
#include "tests/scenario/runs.h"
#include "tests/scenario/transcript.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace scenario {

namespace {

// The language SetUpMachine files the package and its digest under as resources: 1041 is 0x0411,
// Japanese (Japan).
constexpr WORD kJapanese = 1041;
// Written once, when the action list runs out. It is then the last line of the transcript, since
// exhausted_ keeps back whatever would follow, the exit line included.
constexpr char kNoMoreActions[] = "robot: the updater still waits, and the scenario has no more actions";
constexpr char kCannotClick[] = "robot: the button cannot be clicked";

// The emulation hands out code page 932 bytes and the transcript is UTF-8, so each text is
// converted here. The control ids are those of the dialog: 1001 the text, 4, 1 and 2 the buttons.
transcript::WizardView ReadWizard(HWND dialog) {
  transcript::WizardView view;
  view.title = FromCp932(host::WindowText(dialog));
  view.info = FromCp932(host::ControlText(dialog, 1001));
  auto button = [&](int id) {
    return transcript::Button{FromCp932(host::ControlText(dialog, id)), host::ControlEnabled(dialog, id)};
  };
  view.back = button(4);
  view.next = button(1);
  view.abort = button(2);
  HWND focus = host::FocusedWindow();
  view.focus = "other";
  if (!focus) view.focus = "none";
  else if (focus == dialog) view.focus = "dialog";
  // The test of focus comes first because GetDlgItem gives null for an id the dialog lacks;
  // without it, a null focus would match such a control and replace "none" by its name.
  for (auto [id, name] : {std::pair{1, "next"}, {2, "abort"}, {4, "back"}, {1001, "info"}})
    if (focus && focus == GetDlgItem(dialog, id)) view.focus = name;
  return view;
}

// A message box as MessageBoxA shows it for its style.
transcript::BoxView ReadBox(const host::MessageBoxRecord& box) {
  transcript::BoxView view;
  view.caption = FromCp932(box.caption);
  view.text = FromCp932(box.text);
  // The style packs the buttons in bits 0-3, the icon in bits 4-7 and the default button in bits
  // 8-11. For 0x134 the icon is 0x30, "warning", the buttons are row 4, Yes and No, and the
  // default is index 1, "No".
  switch (box.style & 0xF0) {
    case MB_ICONERROR: view.icon = "error"; break;
    case 0x20: view.icon = "question"; break;
    case 0x30: view.icon = "warning"; break;
    case 0x40: view.icon = "information"; break;
    default: view.icon = "none";
  }
  static const std::vector<std::vector<std::string>> buttons = {
      {"OK"}, {"OK", "Cancel"}, {"Abort", "Retry", "Ignore"}, {"Yes", "No", "Cancel"},
      {"Yes", "No"}, {"Retry", "Cancel"}, {"Cancel", "TryAgain", "Continue"}};
  // The row number is the button type of the style, so the order of the table matters. A type
  // beyond the seven rows makes at() throw.
  view.buttons = buttons.at(box.style & 0xF);
  const size_t defaultButton = (box.style >> 8) & 0xF;
  view.focus = defaultButton < view.buttons.size() ? view.buttons[defaultButton] : view.buttons[0];
  return view;
}

class HostRun {
 public:
  HostRun(const Scenario& scenario, unsigned systemCodePage)
      : s_(scenario), systemCodePage_(systemCodePage) {
    if (work_.empty()) throw std::runtime_error("mkdtemp failed");
  }

  // The folder itself goes with folder_, once nothing is mounted in it.
  ~HostRun() {
    host::Reset();
    // The last mount goes first, so a volume mounted inside another small volume is released
    // before the one around it. MNT_DETACH takes the mount out of the folder tree even while
    // something still has it open.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }

  // The emulation and the updater's session belong to the process, so whatever an earlier run left
  // is cleared before the machine is set up. The drivers are set before RunUpdater, which calls
  // back into this object while it runs.
  RunResult Run() {
    host::Reset();
    host::SetSystemCodePage(systemCodePage_);
    ResetUpdateSession();
    ForgetFreeSpaceFunction();
    SetUpMachine();

    host::SetDialogDriver([this](HWND dialog) { AtWizard(dialog); });
    host::SetMessageBoxAnswerer([this](const host::MessageBoxRecord& box) { return AtBox(box); });
    if (s_.cancelShellCopy) host::SetShellCopyCanceller([](const host::ShellCopyStep&) { return true; });

    // Read only after the set-up, so that these two times enclose the updater's own work.
    // CheckAfter holds files marked timeDuringRun against them.
    const uint64_t start = Now();
    const int code = RunUpdater(host::ProgramInstance());
    const uint64_t end = Now();
    if (!exhausted_) result_.transcript.push_back(transcript::ExitLine(code));
    for (const std::string& error : host::DesktopErrors()) result_.problems.push_back(error);
    for (const std::string& problem : CheckAfter(layout_, s_.after, start, end))
      result_.problems.push_back(problem);
    return result_;
  }

 private:
  void SetUpMachine() {
    layout_.utf8Names = false;
    layout_.systemCodePage = systemCodePage_;
    if (s_.noBlockFrom) host::RefuseAllocationsFrom(SIZE_T(s_.noBlockFrom));
    layout_.driveFolders['C'] = work_ + "/c";
    layout_.tempFolder = "C:\\TEMP";
    fs::create_directories(work_ + "/c/TEMP");
    host::SetDrive('C', host::DriveKind::Fixed, work_ + "/c");
    for (const auto& [name, files] : s_.discs) {
      HostLayout disc{{{'A', DiscFolder(name)}}, false};
      disc.systemCodePage = systemCodePage_;
      fs::create_directories(DiscFolder(name));
      for (const FileSpec& file : files) MakeFile(HostPathOf(disc, "A:\\" + file.path), file);
    }
    for (const Drive& drive : s_.drives) {
      const std::string folder = work_ + "/drive-" + std::string(1, char(std::tolower(drive.letter)));
      if (drive.kind == Drive::Kind::CdRom) {
        host::SetDrive(drive.letter, host::DriveKind::CdRom,
                       drive.disc.empty() ? folder : DiscFolder(drive.disc));
        continue;
      }
      fs::create_directories(folder);
      layout_.driveFolders[drive.letter] = folder;
      host::SetDrive(drive.letter, host::DriveKind::Fixed, folder);
      if (MountSmallVolume(folder, drive.sizeBytes)) {
        mounts_.push_back(folder);
      } else {
        // Without a small file system the figure it would show is given instead.
        std::vector<const FileSpec*> onDrive;
        for (const FileSpec& file : s_.files)
          if (std::toupper(static_cast<unsigned char>(file.path[0])) == drive.letter) onDrive.push_back(&file);
        host::SetDriveFreeSpace(drive.letter, SmallDriveFree(drive.sizeBytes, onDrive), drive.sizeBytes);
      }
    }
    // Volumes mounted in folders, before anything is put in them. Without a mount the
    // emulation gives the folder the free space the volume would show.
    for (const FileSpec& file : s_.files) {
      if (!file.volumeBytes) continue;
      const std::string path = HostPathOf(layout_, file.path);
      if (path.empty()) throw std::runtime_error(file.path + ": on no drive of the scenario");
      fs::create_directories(path);
      if (MountSmallVolume(path, file.volumeBytes)) {
        mounts_.push_back(path);
      } else {
        host::SetFolderFreeSpace(ToCp932(file.path),
                                 SmallDriveFree(file.volumeBytes, FilesBelow(s_.files, file.path)));
      }
    }
    for (const FileSpec& file : s_.files) {
      const std::string path = HostPathOf(layout_, file.path);
      if (path.empty()) throw std::runtime_error(file.path + ": on no drive of the scenario");
      if (file.linkTarget) continue;
      MakeFile(path, file);
      if (file.unreadable) host::DenyReading(ToCp932(file.path));
      if (file.held) host::HoldOpen(ToCp932(file.path));
    }
    for (const FileSpec& file : s_.files)
      if (file.linkTarget) host::CreateLink(ToCp932(file.path), ToCp932(*file.linkTarget));
    for (const RegistryKey& key : s_.registry) {
      const std::string path = ToCp932(key.path);
      host::CreateRegistryKey(path);
      for (const RegistryValue& value : key.values) {
        const std::string name = ToCp932(value.name);
        switch (value.kind) {
          case RegistryValue::Kind::String: host::SetRegistryString(path, name, ToCp932(value.text)); break;
          case RegistryValue::Kind::Dword: host::SetRegistryDword(path, name, value.number); break;
          case RegistryValue::Kind::Binary: host::SetRegistryValue(path, name, REG_BINARY, value.text); break;
        }
      }
    }
    if (s_.packageKind == Scenario::PackageKind::Carried)
      throw std::runtime_error("a package carried by a built updater is for the Wine run");
    if (s_.packageKind == Scenario::PackageKind::Raw)
      host::SetResource("UPDATE", PackageResourceId, kJapanese, PackageImage(s_));
    // A package of entries goes in as qpk embeds it: with its digest beside it.
    if (s_.packageKind == Scenario::PackageKind::Entries) {
      const std::string image = PackageImage(s_);
      host::SetResource("UPDATE", PackageResourceId, kJapanese, DamagedPackage(s_, image));
      host::SetResource("UPDATE", PackageDigestResourceId, kJapanese, PackageDigestOf(image));
      if (s_.packageAlsoInLanguage) host::SetResource("UPDATE", PackageResourceId, *s_.packageAlsoInLanguage, image);
    }
    // An ANSI game's title is shown as the system's code page reads its code page 932
    // bytes, and found the same way; a Unicode game's is held as it is. Another updater
    // shows its title wide.
    for (const PlacedWindow& window : s_.windows) {
      if (window.unicode) {
        placed_.push_back(host::AddUnicodeTopLevelWindow(Utf16(window.className), Utf16(window.title)));
        continue;
      }
      HWND placed = host::AddTopLevelWindow(ToCp932(window.className), ToCp932(window.title));
      if (window.className != "#32770") SetWindowTextA(placed, ToCp932(window.title).c_str());
      placed_.push_back(placed);
    }
  }

  std::string DiscFolder(const std::string& name) const { return work_ + "/discs/" + name; }

  void Write(const std::string& line) {
    if (!exhausted_) result_.transcript.push_back(line);
  }

  // The next action that is the user's input at a wait; the world's actions before it
  // (discs, the game, a second updater) are done on the way. Null when none is left.
  const Action* NextInput(const std::function<std::string()>& stateLine) {
    while (next_ < s_.actions.size()) {
      const Action& action = s_.actions[next_++];
      Write(transcript::ActionLine(action.text));
      switch (action.kind) {
        case Action::Kind::InsertDisc: host::InsertDisc(action.drive, DiscFolder(action.argument)); break;
        case Action::Kind::EjectDisc: host::EjectDisc(action.drive); break;
        case Action::Kind::CloseGame:
          for (HWND window : placed_) host::RemoveTopLevelWindow(window);
          placed_.clear();
          break;
        case Action::Kind::StartAnotherUpdater:
          StartAnotherUpdater();
          Write(stateLine());
          break;
        case Action::Kind::Move:
          // Past the emulation's rules, as Wine lets another program rename a folder the
          // updater holds (Windows would refuse).
          std::filesystem::rename(HostPathOf(layout_, action.argument), HostPathOf(layout_, action.to));
          break;
        case Action::Kind::LetGo: host::LetGo(ToCp932(action.argument)); break;
        case Action::Kind::AbortWhileRunning: Write("host: the run is never watched while it goes"); break;
        case Action::Kind::RewriteScript:
          // The updater is this process.
          if (!RewriteUpdateScript(GetCurrentProcessId(), action.argument)) Write(kCannotRewriteScript);
          break;
        default: return &action;
      }
    }
    Write(kNoMoreActions);
    exhausted_ = true;
    return nullptr;
  }

  // Each call plays one input and returns to the emulation, unlike AtBox, which keeps asking until
  // it has an answer to return. An action that does not fit, such as an Answer meant for a box, is
  // used up and noted as kCannotClick.
  void AtWizard(HWND dialog) {
    if (exhausted_) return;
    Write(transcript::WizardLine(ReadWizard(dialog)));
    const Action* action = NextInput([&] { return transcript::WizardLine(ReadWizard(dialog)); });
    if (!action) return;
    bool reached = true;
    switch (action->kind) {
      // Only a click can report failure; Close and Press count as having reached the dialog.
      case Action::Kind::Click: reached = host::ClickButton(dialog, transcript::WizardButtonId(action->argument)); break;
      case Action::Kind::Close: host::CloseWindow(dialog); break;
      case Action::Kind::Press:
        if (action->argument == "escape") host::PressEscape(dialog);
        else host::PressEnter(dialog);
        break;
      default: reached = false;
    }
    if (!reached) Write(kCannotClick);
  }

  // The box must be given a button, so this loops until an action names one it shows. "Cancel" for
  // a Yes/No box writes kCannotClick, shows the box line again and takes the next action. Once the
  // actions are used up, IDCANCEL is returned whatever buttons the box has.
  int AtBox(const host::MessageBoxRecord& box) {
    const transcript::BoxView view = ReadBox(box);
    for (;;) {
      if (exhausted_) return IDCANCEL;
      Write(transcript::BoxLine(view));
      const Action* action = NextInput([&] { return transcript::BoxLine(view); });
      if (!action) return IDCANCEL;
      const std::string& answer = action->argument;
      if (action->kind == Action::Kind::Answer &&
          std::find(view.buttons.begin(), view.buttons.end(), answer) != view.buttons.end())
        return transcript::BoxButtonId(answer);
      Write(kCannotClick);
    }
  }

  // A second updater started now: a copy of this process with the desktop as it stands.
  void StartAnotherUpdater() {
    // The child sends its lines through this pipe, because what it appends to result_ would stay
    // in its own copy of the memory.
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      auto say = [&](const std::string& line) {
        const std::string text = "other updater: " + line + "\n";
        if (write(ends[1], text.data(), text.size()) < 0) _exit(254);
      };
      // The fork copied the first updater's session too; the second has to begin as a fresh
      // process would.
      ResetUpdateSession();
      ForgetFreeSpaceFunction();
      host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord& box) {
        say(transcript::BoxLine(ReadBox(box)));
        // The second updater is followed only to its first box or wizard page, or to its exit. The
        // child must leave by _exit: returning would unwind into the destructors of its copy of
        // HostRun, which unmount the volumes and delete the work folder the parent is still using.
        _exit(255);
        return IDOK;
      });
      host::SetDialogDriver([&](HWND dialog) {
        say(transcript::WizardLine(ReadWizard(dialog)));
        _exit(255);
      });
      say(transcript::ExitLine(RunUpdater(host::ProgramInstance())));
      _exit(0);
    }
    // While the parent held the writing end open, read would never report the end of the output.
    // The output is read to its end before waitpid, so the child cannot hang on a full pipe while
    // the parent waits for it.
    close(ends[1]);
    std::string output;
    char block[4096];
    for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;) output.append(block, size_t(n));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    size_t start = 0;
    // Only text closed by a newline counts as a line; say() ends each one with it.
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
      Write(output.substr(start, end - start));
  }

  const Scenario& s_;
  TemporaryFolder folder_{"scenario-host"};
  // Members are initialised in the order they are declared, so folder_ has to stay above this one.
  std::string work_ = folder_.path();
  HostLayout layout_;
  std::vector<std::string> mounts_;
  std::vector<HWND> placed_;
  size_t next_ = 0;
  bool exhausted_ = false;
  RunResult result_;
  UINT systemCodePage_;
};

}  // namespace

// A failed set-up comes back as a problem with an empty transcript, so the caller sees a failed
// result and no exception. Lines gathered before the exception are lost with the HostRun.
RunResult RunOnHost(const Scenario& scenario, unsigned systemCodePage) {
  try {
    return HostRun(scenario, systemCodePage).Run();
  } catch (const std::exception& e) {
    RunResult failed;
    failed.problems.push_back(std::string("the host run could not be made: ") + e.what());
    return failed;
  }
}

}  // namespace scenario
