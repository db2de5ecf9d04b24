// robot SCRIPT TRANSCRIPT: a player at the updater, under Wine.
//
// It prepares the machine as the scenario says (the installation's registry record, the
// package inside a copy of the updater, a running game's window, another updater's
// window, a file another process holds open), starts the updater, and then, each time the updater waits for the user, writes
// what the user sees as one transcript line (tests/scenario/transcript.h) and does the
// next thing the script says: clicks a button, answers a box, closes the window, presses
// a key, puts a disc in or takes it out, closes the game, starts a second updater,
// rewrites the update script as another program would. At the end it writes the
// updater's exit code.
//
// When the updater waits: the robot acts through messages that are sent, not posted (a
// click is BM_CLICK, the close box WM_SYSCOMMAND SC_CLOSE), so that a WM_NULL sent after
// an action is handled only once the action has been handled, or once the program waits
// in a message box that the action opened. A probe is also answered wherever the program
// waits for another thread (inside EndDialog, during the shell's copy), so the state
// counts only when the window on top is its thread's active window, a wizard has a
// button that can be pressed, and a second probe finds the same state. Keys go through
// the dialog manager and are therefore posted; after a key the robot waits for the
// desktop to change.
//
// Under any locale: the robot reads what the player reads through the wide functions and
// writes it as code page 932 reads it (TextOf), and it does what the installer and the
// game do through the ANSI functions in code page 932 bytes (the registry record, the
// game's window, a held file), so that the system reads those in its own code page; a
// game the scenario says is a Unicode program makes its window through the wide ones.
//
// The script is UTF-8, one command per line, fields separated by tabs (see Command).
// The robot never compares anything with the expected transcript: it only reports.
//
// For benchmarks, "timing FILE" has the robot write to FILE, for the start and each action
// after it, the milliseconds from the moment it started the updater or acted to the first
// probe that found the state this led to (or the updater's end), and it then polls every
// millisecond instead of every ten.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scenario/rewrite_script.h"
#include "tests/scenario/transcript.h"

namespace {

constexpr DWORD kKeySettleMs = 1000;  // a key unanswered this long changed nothing
constexpr DWORD kWaitLimitMs = 30000;  // against hangs: no state of a scenario takes this long
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxIconId = 1088;  // the icon's static control (stc1)

DWORD pollMs = 10;  // the pause between two looks at a busy updater

// The performance counter, in ticks of TicksPerSecond().
LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

LONGLONG TicksPerSecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

std::wstring Wide(const std::string& text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(n, '\0');
  WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// A window's text as the player reads it, in UTF-8. It is read wide and taken through
// code page 932 explicitly, never through the system's code page, so that the transcript
// is the same under every locale: what the updater shows it shows wide from code page 932
// texts, and a character it shows that code page 932 lacks reads as that code page's
// default character, as in a reading through the ANSI functions on a code page 932 system.
std::string TextOf(HWND window) {
  wchar_t buffer[4096] = L"";
  GetWindowTextW(window, buffer, int(sizeof buffer / sizeof buffer[0]));
  return Narrow(Wide(Narrow(buffer, 932), 932));
}

// The code page 932 bytes of a text of the script: what the game and its installer, ANSI
// programs of code page 932 texts, hand to the system, which reads them in its own code
// page (under 1252 a registry key テスト is named ƒeƒXƒg).
std::string Cp932(const std::string& utf8) { return Narrow(Wide(utf8), 932); }

std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

class Transcript {
 public:
  explicit Transcript(const std::string& path) : out_(path, std::ios::binary) {}
  void Line(const std::string& line) {
    out_ << line << "\n";
    out_.flush();
  }

 private:
  std::ofstream out_;
};

// Lets the robot's own windows (the game's, another updater's) answer the program, which
// sends them ShowWindow and SetForegroundWindow.
void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Pause(HANDLE process, DWORD ms) {
  MsgWaitForMultipleObjects(process ? 1 : 0, process ? &process : nullptr, FALSE, ms, QS_ALLINPUT);
  PumpMessages();
}

struct Windows {
  HWND wizard = nullptr;  // a dialog with control 1001
  HWND box = nullptr;     // a dialog with the message box's static 0xFFFF
};

struct Search {
  DWORD processId;
  Windows found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
  if (GetDlgItem(window, kMessageBoxTextId)) {
    if (!search->found.box) search->found.box = window;
  } else if (GetDlgItem(window, 1001)) {
    if (!search->found.wizard) search->found.wizard = window;
  }
  return TRUE;
}

Windows WindowsOf(DWORD processId) {
  Search search{processId, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

transcript::Button ButtonOf(HWND wizard, int id) {
  HWND button = GetDlgItem(wizard, id);
  return {button ? TextOf(button) : "", button && IsWindowEnabled(button) && IsWindowVisible(button)};
}

transcript::WizardView ReadWizard(HWND wizard) {
  transcript::WizardView view;
  view.title = TextOf(wizard);
  view.info = TextOf(GetDlgItem(wizard, 1001));
  view.back = ButtonOf(wizard, 4);
  view.next = ButtonOf(wizard, 1);
  view.abort = ButtonOf(wizard, 2);
  HWND focus = FocusOf(wizard);
  if (!focus) {
    view.focus = "none";
  } else if (focus == wizard) {
    view.focus = "dialog";
  } else if (GetParent(focus) == wizard) {
    const int id = GetDlgCtrlID(focus);
    view.focus = id == 1 ? "next" : id == 2 ? "abort" : id == 4 ? "back" : id == 1001 ? "info" : "other";
  } else {
    view.focus = "other";
  }
  return view;
}

// How far the screen's pixels in `rect` lie from `icon` drawn there on the colour of the
// rectangle's corner (the box's background): the sum of the colour differences.
long DistanceToIcon(HDC screen, const RECT& rect, HICON icon) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC drawn = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ before = SelectObject(drawn, bitmap);
  HBRUSH background = CreateSolidBrush(GetPixel(screen, rect.left, rect.top));
  const RECT all = {0, 0, width, height};
  FillRect(drawn, &all, background);
  DeleteObject(background);
  DrawIconEx(drawn, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  long distance = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const COLORREF a = GetPixel(screen, rect.left + x, rect.top + y), b = GetPixel(drawn, x, y);
      distance += std::abs(int(GetRValue(a)) - int(GetRValue(b))) + std::abs(int(GetGValue(a)) - int(GetGValue(b))) +
                  std::abs(int(GetBValue(a)) - int(GetBValue(b)));
    }
  }
  SelectObject(drawn, before);
  DeleteObject(bitmap);
  DeleteDC(drawn);
  return distance;
}

// The kind of icon, told by the colour that fills most of the icon: the error icon is red,
// the warning icon yellow, the information icon blue; the question icon (as blue) is told
// by its shared handle.
std::string IconKind(HWND box) {
  HWND icon = GetDlgItem(box, kMessageBoxIconId);
  const LRESULT shown = icon && IsWindowVisible(icon) ? SendMessageW(icon, STM_GETICON, 0, 0) : 0;
  if (!shown) return "none";
  RECT rect;
  GetWindowRect(icon, &rect);
  HDC screen = GetDC(nullptr);
  long red = 0, yellow = 0, blue = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) {
      const COLORREF c = GetPixel(screen, x, y);
      const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
      if (r > 150 && g < 100 && b < 100) ++red;
      else if (r > 150 && g > 150 && b < 100) ++yellow;
      else if (b > 150 && r < 120) ++blue;
    }
  }
  std::string kind = "unknown";
  if (red > yellow && red > blue) {
    kind = "error";
  } else if (yellow > blue) {
    kind = "warning";
  } else if (blue > 0) {
    // Both blue: the one of the system's two icons that, drawn here on the box's colour,
    // is nearer to what the box shows.
    const long question = DistanceToIcon(screen, rect, LoadIconW(nullptr, MAKEINTRESOURCEW(32514)));
    const long information = DistanceToIcon(screen, rect, LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));
    kind = question < information ? "question" : "information";
  }
  ReleaseDC(nullptr, screen);
  return kind;
}

struct ButtonAt {
  int x;
  int id;
};

BOOL CALLBACK CollectButton(HWND child, LPARAM parameter) {
  auto* buttons = reinterpret_cast<std::vector<ButtonAt>*>(parameter);
  if (ClassOf(child) == "Button" && IsWindowVisible(child)) {
    RECT rect;
    GetWindowRect(child, &rect);
    buttons->push_back({rect.left, GetDlgCtrlID(child)});
  }
  return TRUE;
}

transcript::BoxView ReadBox(HWND box) {
  transcript::BoxView view;
  view.caption = TextOf(box);
  view.text = TextOf(GetDlgItem(box, kMessageBoxTextId));
  view.icon = IconKind(box);
  std::vector<ButtonAt> buttons;
  EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&buttons));
  for (size_t i = 1; i < buttons.size(); ++i)
    for (size_t j = i; j > 0 && buttons[j].x < buttons[j - 1].x; --j) std::swap(buttons[j], buttons[j - 1]);
  for (const ButtonAt& button : buttons) view.buttons.push_back(transcript::BoxButtonName(button.id));
  HWND focus = FocusOf(box);
  view.focus = focus && GetParent(focus) == box ? transcript::BoxButtonName(GetDlgCtrlID(focus)) : "none";
  if (view.focus.empty()) view.focus = "other";
  return view;
}

// Saves the screen around the updater's windows as a 24-bit BMP.
void SaveScreenshot(const std::string& path, const Windows& windows) {
  RECT area{};
  bool any = false;
  for (HWND window : {windows.wizard, windows.box}) {
    if (!window) continue;
    RECT rect;
    GetWindowRect(window, &rect);
    if (!any) area = rect; else UnionRect(&area, &area, &rect);
    any = true;
  }
  if (!any) return;
  // A box over the wizard hides the wizard's state: for the picture it is moved below it.
  if (windows.wizard && windows.box) {
    RECT wizard, box;
    GetWindowRect(windows.wizard, &wizard);
    GetWindowRect(windows.box, &box);
    const int x = (wizard.left + wizard.right - (box.right - box.left)) / 2;
    SetWindowPos(windows.box, nullptr, x, wizard.bottom + 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    OffsetRect(&box, x - box.left, wizard.bottom + 4 - box.top);
    UnionRect(&area, &wizard, &box);
  }
  // The program paints when it has nothing else to do, which may not have happened yet:
  // have its windows painted now, the wizard first, so that a box stays on top.
  for (HWND window : {windows.wizard, windows.box}) {
    if (!window) continue;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored);
  }
  InflateRect(&area, 8, 8);
  const int width = area.right - area.left, height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = (DWORD(width) * 3 + 3) & ~3u;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + stride * height;
  std::ofstream out(Narrow(Wide(path), CP_ACP), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), std::streamsize(stride) * height);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// What the user waits in, or the end of the process.
struct Wait {
  bool exited = false;
  DWORD exitCode = 0;
  bool timedOut = false;
  Windows windows;
  std::string line;  // the transcript line of the state
  LONGLONG seenAt = 0;  // Ticks() when the state was first found, or the end seen
};

HWND ActiveOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndActive;
}

// The state of the window on top, read once its thread has answered a probe; false when
// the window went away, is not the window on top any more, or is not its thread's active
// window (the program is still busy with it, for instance inside EndDialog, where the
// probe can be answered while the program waits for another thread).
bool ReadAfterProbe(DWORD processId, HWND top, Wait* wait) {
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, 200, &ignored)) return false;
  const Windows now = WindowsOf(processId);
  if ((now.box ? now.box : now.wizard) != top || ActiveOf(top) != top) return false;
  wait->windows = now;
  if (now.box) {
    wait->line = transcript::BoxLine(ReadBox(now.box));
    return true;
  }
  // The user waits in the wizard only where Next or Back can be pressed: with Abort alone
  // enabled the run is going (the player may give it up, but it does not wait), and with
  // every button disabled it commits or ends.
  const transcript::WizardView view = ReadWizard(now.wizard);
  if (!view.back.enabled && !view.next.enabled) return false;
  wait->line = transcript::WizardLine(view);
  return true;
}

// The robot's watch on the wizard, when the script asks for it: at every turn of a wait
// for the user, WM_NULL sent to the wizard with a timeout of one second, as a system
// checks whether a window still responds. A probe is answered while the run is going only
// where the run itself lets the wizard's messages through.
class WizardProbes {
 public:
  void Send(HWND wizard) {
    const DWORD start = GetTickCount();
    DWORD_PTR ignored = 0;
    SetLastError(0);
    const bool answered = SendMessageTimeoutW(wizard, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored) != 0;
    const DWORD took = GetTickCount() - start;
    // A wizard that went away in the meantime (the end of the program) is no late answer.
    if (!answered && GetLastError() != ERROR_TIMEOUT && took < 1000) return;
    ++sent_;
    if (!answered || took >= 1000) {
      ++late_;
      return;
    }
    if (took > slowest_) slowest_ = took;
    // Next and Back disabled: the run is going (see ReadAfterProbe).
    bool running = true;
    for (int id : {1, 4}) running = running && !IsWindowEnabled(GetDlgItem(wizard, id));
    if (running) ++duringRun_;
  }

  // The transcript's last line: how many probes, how many answered while the run was going,
  // how many not within the second, and the slowest answer.
  std::string Summary() const {
    char line[160];
    std::snprintf(line, sizeof line,
                  "robot: %d probes of the wizard, %d answered while the run was going, %d not within a second, "
                  "the slowest answer in %lu ms",
                  sent_, duringRun_, late_, static_cast<unsigned long>(slowest_));
    return line;
  }

 private:
  int sent_ = 0, duringRun_ = 0, late_ = 0;
  DWORD slowest_ = 0;
};

// Waits until the program waits for the user (see the top of the file): two probes in a
// row must find the same state. With `probes`, the wizard is also probed at every turn.
Wait WaitForUser(HANDLE process, DWORD processId, WizardProbes* probes = nullptr) {
  Wait wait;
  const DWORD start = GetTickCount();
  for (;;) {
    PumpMessages();
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      wait.exited = true;
      wait.seenAt = Ticks();
      GetExitCodeProcess(process, &wait.exitCode);
      return wait;
    }
    if (GetTickCount() - start > kWaitLimitMs) {
      wait.timedOut = true;
      return wait;
    }
    const Windows before = WindowsOf(processId);
    if (probes && before.wizard && !before.box) probes->Send(before.wizard);
    HWND top = before.box ? before.box : before.wizard;
    Wait first, second;
    const bool found = top && ReadAfterProbe(processId, top, &first);
    const LONGLONG seenAt = Ticks();
    if (!found || !ReadAfterProbe(processId, top, &second) || first.line != second.line) {
      Pause(process, pollMs);
      continue;
    }
    second.seenAt = seenAt;
    return second;
  }
}

LRESULT CALLBACK PlacedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// A visible top-level window titled `title`. Another updater (the dialog class) shows its
// title wide, as the updater does; a game is an ANSI program that registers `className`
// and names its window in code page 932 bytes, which the system reads in its code page.
HWND PlaceWindow(const std::string& className, const std::string& title) {
  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE;
  HWND window = nullptr;
  if (className == "#32770") {
    window = CreateWindowExW(0, L"#32770", Wide(title).c_str(), style, 0, 0, 320, 120, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  } else {
    const std::string ansiClass = Cp932(className);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PlacedWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = ansiClass.c_str();
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassA(&windowClass);
    window = CreateWindowExA(0, ansiClass.c_str(), Cp932(title).c_str(), style, 0, 0, 320, 120, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  PumpMessages();
  return window;
}

LRESULT CALLBACK UnicodeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A visible top-level window of a Unicode game: it registers `className` and names its
// window in UTF-16, whatever the system's code page.
HWND PlaceUnicodeWindow(const std::string& className, const std::string& title) {
  const std::wstring wideClass = Wide(className);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = UnicodeWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = wideClass.c_str();
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, wideClass.c_str(), Wide(title).c_str(), WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                0, 0, 320, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  PumpMessages();
  return window;
}

// The installation's record, written as its installer, an ANSI program, writes it: key,
// value names and texts in code page 932 bytes.
HKEY CreateRegistryKey(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, Cp932(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

bool SetRegistry(const std::vector<std::string>& field) {
  HKEY key = CreateRegistryKey(field[1]);
  if (!key) return false;
  const std::string name = Cp932(field[2]);
  LONG result = ERROR_SUCCESS;
  if (field[0] == "registry-string") {
    const std::string value = Cp932(field[3]);
    result = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            DWORD(value.size() + 1));
  } else if (field[0] == "registry-dword") {
    const DWORD value = DWORD(std::strtoul(field[3].c_str(), nullptr, 0));
    result = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  } else if (field[0] == "registry-binary") {  // hex bytes
    std::string bytes;
    for (size_t i = 0; i + 1 < field[3].size(); i += 2)
      bytes += char(std::strtoul(field[3].substr(i, 2).c_str(), nullptr, 16));
    result = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                            DWORD(bytes.size()));
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// A resource name or type: an integer or a string.
struct ResourceName {
  std::wstring text;
  WORD id = 0;
  LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
  static ResourceName Of(LPCWSTR name) {
    return IS_INTRESOURCE(name) ? ResourceName{L"", WORD(reinterpret_cast<ULONG_PTR>(name))}
                                : ResourceName{name, 0};
  }
};

struct Resource {
  ResourceName type, name;
  WORD language;
  std::string bytes;
};

BOOL CALLBACK CollectLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR list) {
  HRSRC found = FindResourceExW(module, type, name, language);
  const DWORD size = SizeofResource(module, found);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  reinterpret_cast<std::vector<Resource>*>(list)->push_back(
      {ResourceName::Of(type), ResourceName::Of(name), language, std::string(bytes, size)});
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR list) {
  return EnumResourceLanguagesW(module, type, name, CollectLanguage, list);
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR list) {
  return EnumResourceNamesW(module, type, CollectName, list);
}

// Takes the package resource out of the updater `program`, keeping every other resource.
bool RemovePackage(const std::string& program) {
  std::vector<Resource> kept;
  HMODULE module = LoadLibraryExW(Wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return false;
  EnumResourceTypesW(module, CollectType, reinterpret_cast<LONG_PTR>(&kept));
  FreeLibrary(module);
  HANDLE update = BeginUpdateResourceW(Wide(program).c_str(), TRUE);
  if (!update) return false;
  BOOL ok = TRUE;
  for (Resource& resource : kept) {
    if (resource.type.text == L"UPDATE") continue;
    ok = ok && UpdateResourceW(update, resource.type.get(), resource.name.get(), resource.language,
                               resource.bytes.data(), DWORD(resource.bytes.size()));
  }
  return EndUpdateResourceW(update, !ok) && ok;
}

// Puts the file `package` into the updater `program` as its resource "UPDATE" 102 in
// Japanese, replacing the one it carries.
bool SetPackage(const std::string& program, const std::string& package) {
  std::ifstream in(Narrow(Wide(package), CP_ACP), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  const std::string bytes = content.str();
  HANDLE update = BeginUpdateResourceW(Wide(program).c_str(), FALSE);
  if (!update) return false;
  const BOOL set = UpdateResourceW(update, L"UPDATE", MAKEINTRESOURCEW(102), 1041,
                                   const_cast<char*>(bytes.data()), DWORD(bytes.size()));
  return EndUpdateResourceW(update, !set) && set;
}

struct Updater {
  PROCESS_INFORMATION process{};
  bool started = false;
};

bool Start(const std::string& program, Updater* updater) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring commandLine = L"\"" + Wide(program) + L"\"";
  if (!CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &updater->process))
    return false;
  updater->started = true;
  return true;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

class Robot {
 public:
  explicit Robot(Transcript* transcript) : transcript_(*transcript) {}

  // Returns the robot's exit status: 0 when the script ran to its end.
  int Run(const std::vector<std::string>& script) {
    for (const std::string& line : script) {
      if (line.empty()) continue;
      const std::vector<std::string> field = Fields(line);
      if (!Command(field)) {
        transcript_.Line("robot: cannot " + line);
        return Stop(1);
      }
      if (finished_) return Stop(0);
    }
    if (updater_.started && !finished_) {
      // The script has no more actions: the program must have ended.
      if (!wait_.exited) {
        transcript_.Line("robot: the updater still waits, and the scenario has no more actions");
        return Stop(1);
      }
    }
    return Stop(0);
  }

 private:
  int Stop(int status) {
    if (updater_.started && WaitForSingleObject(updater_.process.hProcess, 0) != WAIT_OBJECT_0)
      TerminateProcess(updater_.process.hProcess, 255);
    if (probing_) transcript_.Line(probes_.Summary());
    return status;
  }

  WizardProbes* Probes() { return probing_ ? &probes_ : nullptr; }

  // Waits for the next state and writes it; false when the updater hangs.
  bool NextState() {
    wait_ = WaitForUser(updater_.process.hProcess, updater_.process.dwProcessId, Probes());
    if (wait_.timedOut) {
      transcript_.Line("robot: the updater neither waits for the user nor ends");
      return false;
    }
    if (timing_) {
      const double ms = double(wait_.seenAt - actedAt_) * 1000.0 / double(TicksPerSecond());
      std::fprintf(timing_, "%.3f\t%s\n", ms, acted_.c_str());
      std::fflush(timing_);
    }
    if (wait_.exited) {
      transcript_.Line(transcript::ExitLine(int(wait_.exitCode)));
      finished_ = true;
      return true;
    }
    transcript_.Line(wait_.line);
    if (!shots_.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "\\%02d-%s.bmp", ++shotCount_, wait_.windows.box ? "box" : "wizard");
      SaveScreenshot(shots_ + name, wait_.windows);
    }
    return true;
  }

  // Clicks button `id` of `window` as the mouse does, when a player could.
  bool Click(HWND window, int id) {
    HWND button = GetDlgItem(window, id);
    if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button)) {
      transcript_.Line("robot: the button cannot be clicked");
      return NextState();
    }
    SendNotifyMessageW(button, BM_CLICK, 0, 0);
    return NextState();
  }

  // A key through the dialog manager. The desktop changes, or it stays as it was a second
  // after the key and the updater still answers then (a key the updater refuses).
  bool PressKey(WPARAM key) {
    HWND top = wait_.windows.box ? wait_.windows.box : wait_.windows.wizard;
    HWND focus = FocusOf(top);
    HWND target = focus ? focus : top;
    const std::string before = wait_.line;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    const DWORD start = GetTickCount();
    for (;;) {
      Wait next = WaitForUser(updater_.process.hProcess, updater_.process.dwProcessId, Probes());
      if (next.exited || next.timedOut || next.line != before ||
          next.windows.box != wait_.windows.box || next.windows.wizard != wait_.windows.wizard) {
        break;
      }
      DWORD_PTR ignored = 0;
      if (GetTickCount() - start > kKeySettleMs &&
          SendMessageTimeoutW(top, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored)) {
        break;
      }
      if (GetTickCount() - start > kWaitLimitMs) {
        transcript_.Line("robot: the key changed nothing");
        return false;
      }
      Pause(updater_.process.hProcess, 20);
    }
    return NextState();
  }

  bool Command(const std::vector<std::string>& field) {
    const std::string& verb = field[0];
    const size_t n = field.size();
    if (verb.rfind("registry-", 0) == 0 && n == 4) return SetRegistry(field);
    if (verb == "registry-key" && n == 2) {
      HKEY key = CreateRegistryKey(field[1]);
      if (key) RegCloseKey(key);
      return key != nullptr;
    }
    if (verb == "package" && n == 3) return SetPackage(field[1], field[2]);
    if (verb == "no-package" && n == 2) return RemovePackage(field[1]);
    if ((verb == "window" || verb == "unicode-window") && n == 3) {
      HWND window = verb == "window" ? PlaceWindow(field[1], field[2]) : PlaceUnicodeWindow(field[1], field[2]);
      placed_.push_back(window);
      return window != nullptr;
    }
    // The file stays open, sharing nothing, until the robot ends: another process's
    // handle, which the updater's opens, deletes and moves meet. Named as the updater
    // names it, in code page 932 bytes.
    if (verb == "hold" && n == 2) {
      HANDLE file = CreateFileA(Cp932(field[1]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      held_[field[1]] = file;
      return file != INVALID_HANDLE_VALUE;
    }
    if (verb == "screenshots" && n == 2) {
      shots_ = field[1];
      return true;
    }
    if (verb == "probe-wizard" && n == 1) {
      probing_ = true;
      return true;
    }
    // The system code page the scenario is meant to run under (the locale's).
    if (verb == "code-page" && n == 2) {
      if (GetACP() == std::strtoul(field[1].c_str(), nullptr, 10)) return true;
      transcript_.Line("robot: the system code page is " + std::to_string(GetACP()) + ", not " + field[1]);
      return false;
    }
    if (verb == "timing" && n == 2) {
      timing_ = _wfopen(Wide(field[1]).c_str(), L"wb");
      pollMs = 1;
      return timing_ != nullptr;
    }
    if (verb == "start" && n == 2) {
      program_ = field[1];
      acted_ = "start";
      actedAt_ = Ticks();
      return Start(program_, &updater_) && NextState();
    }
    if (!updater_.started) return false;

    // Actions: "action", the text the transcript shows, the verb, its arguments.
    if (verb != "action" || n < 3 || wait_.exited) return false;
    transcript_.Line(transcript::ActionLine(field[1]));
    acted_ = field[1];
    actedAt_ = Ticks();
    const std::string& what = field[2];
    const std::vector<std::string> arg(field.begin() + 3, field.end());
    HWND top = wait_.windows.box ? wait_.windows.box : wait_.windows.wizard;
    if (what == "click" && arg.size() == 1 && !wait_.windows.box) {
      return Click(wait_.windows.wizard, transcript::WizardButtonId(arg[0]));
    }
    if (what == "answer" && arg.size() == 1 && wait_.windows.box) {
      return Click(wait_.windows.box, transcript::BoxButtonId(arg[0]));
    }
    if (what == "close" && arg.empty()) {
      SendNotifyMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      return NextState();
    }
    if (what == "press" && arg.size() == 1) {
      return PressKey(arg[0] == "escape" ? VK_ESCAPE : arg[0] == "enter" ? VK_RETURN : 0);
    }
    // A disc goes in or out: its folder moves between the shelf and the folder the CD-ROM
    // drive's link names.
    if (what == "move" && arg.size() == 2) {
      return MoveFileW(Wide(arg[0]).c_str(), Wide(arg[1]).c_str()) != 0;
    }
    // Another program of the user writes its own script where the updater put its own
    // (hex bytes); the transcript tells only a refusal.
    if (what == "rewrite script" && arg.size() == 1) {
      std::string bytes;
      for (size_t i = 0; i + 1 < arg[0].size(); i += 2)
        bytes += char(std::strtoul(arg[0].substr(i, 2).c_str(), nullptr, 16));
      if (!scenario::RewriteUpdateScript(updater_.process.dwProcessId, bytes))
        transcript_.Line(scenario::kCannotRewriteScript);
      return true;
    }
    // The player starts the run and presses Abort while it goes (Next and Back disabled,
    // Abort enabled): both clicks posted, since a sent one returns only when handled (the
    // run, inside Next's; the wizard's own question, inside Abort's). The running state is
    // written once seen.
    if (what == "abort run" && arg.empty() && !wait_.windows.box) {
      PostMessageW(GetDlgItem(wait_.windows.wizard, 1), BM_CLICK, 0, 0);
      const DWORD start = GetTickCount();
      for (;;) {
        if (WaitForSingleObject(updater_.process.hProcess, 0) == WAIT_OBJECT_0) return false;
        if (GetTickCount() - start > kWaitLimitMs) return false;
        const Windows now = WindowsOf(updater_.process.dwProcessId);
        if (now.wizard && !now.box) {
          const transcript::WizardView view = ReadWizard(now.wizard);
          if (!view.back.enabled && !view.next.enabled && view.abort.enabled) {
            transcript_.Line(transcript::WizardLine(view));
            PostMessageW(GetDlgItem(now.wizard, 2), BM_CLICK, 0, 0);
            return NextState();
          }
        }
        Pause(updater_.process.hProcess, 1);
      }
    }
    // The holder of a held file closes it.
    if (what == "let go" && arg.size() == 1) {
      const auto held = held_.find(arg[0]);
      if (held == held_.end()) return false;
      CloseHandle(held->second);
      held_.erase(held);
      return true;
    }
    if (what == "close game" && arg.empty()) {
      for (HWND window : placed_) DestroyWindow(window);
      placed_.clear();
      PumpMessages();
      return true;
    }
    if (what == "start another updater" && arg.empty()) {
      Updater other;
      if (!Start(program_, &other)) return false;
      Wait second = WaitForUser(other.process.hProcess, other.process.dwProcessId);
      if (!second.exited) {
        transcript_.Line("other updater: " + second.line);
        TerminateProcess(other.process.hProcess, 255);
        return false;
      }
      transcript_.Line("other updater: " + transcript::ExitLine(int(second.exitCode)));
      return NextState();
    }
    return false;
  }

  Transcript& transcript_;
  Updater updater_;
  Wait wait_;
  std::map<std::string, HANDLE> held_;  // the files "hold" opened, by the script's path
  bool finished_ = false;
  std::string program_;
  std::string shots_;
  int shotCount_ = 0;
  std::vector<HWND> placed_;
  bool probing_ = false;
  WizardProbes probes_;
  FILE* timing_ = nullptr;  // "timing": the file of the times, left open until the end
  std::string acted_;       // the last action's text, or "start"
  LONGLONG actedAt_ = 0;    // Ticks() when it was done
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: robot SCRIPT TRANSCRIPT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "robot: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> script;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    script.push_back(line);
  }
  Transcript transcript(argv[2]);
  return Robot(&transcript).Run(script);
}
