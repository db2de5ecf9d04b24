// wizard_robot UPDATER.EXE SCENARIO COMPANY GAMEDIR INSTPATH DATAPATH INSTMODE
//
// Records the installation of a game in the registry as the game's installer leaves it
// (HKCU\Software\COMPANY\GAMEDIR: InstPath, DataPath, InstMode), starts the updater,
// and plays one user through its wizard, printing what that user sees, one line each:
//   wizard "TITLE"           the wizard opened with this title
//   info "TEXT"              the wizard's information text (control 1001)
//   box "CAPTION" "TEXT"     a message box of the updater, answered with OK
//   exit N                   the updater's exit code
// Texts are the program's own bytes (code page 932). SCENARIO is
//   abort     Abort on the first page, then OK to the box that follows;
//   complete  Next, Next (the update run), and Next ("完了") on the completion page.
// Exit status 0 when the scenario ran to the updater's end, 1 when something the user
// waits for did not come within a minute (the updater is then ended), 2 usage.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPatience = 60000;  // ms for anything the user waits for
constexpr int kNext = 1, kAbort = 2, kInfo = 1001, kBoxText = 0xFFFF;

struct Search {
  DWORD process;
  int control;  // the control that tells the window apart
  HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM parameter) {
  Search* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  if (owner == search->process && IsWindowVisible(window) && std::strcmp(className, "#32770") == 0 &&
      GetDlgItem(window, search->control) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

std::string TextOf(HWND window) {
  char text[1024] = "";
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

class Robot {
 public:
  explicit Robot(const PROCESS_INFORMATION& process) : process_(process) {}

  // A visible dialog of the updater that has `control`; null after a minute.
  HWND WaitForWindow(int control, const char* what) {
    const DWORD start = GetTickCount();
    for (;;) {
      Search search{process_.dwProcessId, control, nullptr};
      EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) return search.found;
      if (GetTickCount() - start > kPatience || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
        std::printf("gave up waiting for %s\n", what);
        return nullptr;
      }
      Sleep(20);
    }
  }

  // Waits until the control's text differs from `old`; the new text, or "" after a minute.
  std::string WaitForChange(HWND dialog, int control, const std::string& old) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start <= kPatience) {
      const std::string now = TextOf(GetDlgItem(dialog, control));
      if (now != old) return now;
      Sleep(20);
    }
    std::printf("gave up waiting for control %d to change from \"%s\"\n", control, old.c_str());
    return "";
  }

  void Click(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }

  bool AnswerBox() {
    HWND box = WaitForWindow(kBoxText, "a message box");
    if (box == nullptr) return false;
    std::printf("box \"%s\" \"%s\"\n", TextOf(box).c_str(), TextOf(GetDlgItem(box, kBoxText)).c_str());
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return true;
  }

  bool Abort() {
    HWND wizard = OpenWizard();
    if (wizard == nullptr) return false;
    Click(wizard, kAbort);
    return AnswerBox();
  }

  bool Complete() {
    HWND wizard = OpenWizard();
    if (wizard == nullptr) return false;
    const std::string intro = TextOf(GetDlgItem(wizard, kInfo));  // read before the click
    Click(wizard, kNext);  // to the confirmation page
    const std::string info = WaitForChange(wizard, kInfo, intro);
    if (info.empty()) return false;
    std::printf("info \"%s\"\n", info.c_str());
    Click(wizard, kNext);  // the update run, which ends with Next labelled "完了"
    const DWORD start = GetTickCount();
    while (TextOf(GetDlgItem(wizard, kNext)) != "\x8A\xAE\x97\xB9") {
      Search box{process_.dwProcessId, kBoxText, nullptr};
      EnumWindows(Visit, reinterpret_cast<LPARAM>(&box));
      if (box.found != nullptr) {  // the run stopped to tell why
        AnswerBox();
        return false;
      }
      if (GetTickCount() - start > kPatience) {
        std::printf("gave up waiting for the end of the update run\n");
        return false;
      }
      Sleep(20);
    }
    std::printf("info \"%s\"\n", TextOf(GetDlgItem(wizard, kInfo)).c_str());
    Click(wizard, kNext);
    return true;
  }

 private:
  HWND OpenWizard() {
    HWND wizard = WaitForWindow(kInfo, "the wizard");
    if (wizard == nullptr) return nullptr;
    std::printf("wizard \"%s\"\n", TextOf(wizard).c_str());
    std::printf("info \"%s\"\n", TextOf(GetDlgItem(wizard, kInfo)).c_str());
    return wizard;
  }

  PROCESS_INFORMATION process_;
};

bool RecordInstallation(const char* company, const char* gameDir, const char* instPath,
                        const char* dataPath, DWORD mode) {
  char keyPath[512];
  std::snprintf(keyPath, sizeof keyPath, "Software\\%s\\%s", company, gameDir);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool written =
      RegSetValueExA(key, "InstPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(instPath),
                     DWORD(std::strlen(instPath) + 1)) == ERROR_SUCCESS &&
      RegSetValueExA(key, "DataPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dataPath),
                     DWORD(std::strlen(dataPath) + 1)) == ERROR_SUCCESS &&
      RegSetValueExA(key, "InstMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode),
                     sizeof mode) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 || (std::strcmp(argv[2], "abort") != 0 && std::strcmp(argv[2], "complete") != 0)) {
    std::fprintf(stderr, "usage: wizard_robot UPDATER.EXE abort|complete COMPANY GAMEDIR "
                         "INSTPATH DATAPATH INSTMODE\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (!RecordInstallation(argv[3], argv[4], argv[5], argv[6], DWORD(std::strtoul(argv[7], nullptr, 10)))) {
    std::printf("cannot record the installation in the registry\n");
    return 1;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string commandLine = std::string("\"") + argv[1] + "\"";
  if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("cannot start %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  Robot robot(process);
  const bool played = std::strcmp(argv[2], "abort") == 0 ? robot.Abort() : robot.Complete();
  if (WaitForSingleObject(process.hProcess, played ? kPatience : 0) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
    std::printf("the updater did not end\n");
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit %lu\n", code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return played ? 0 : 1;
}
