// SETUP.INI, read in the order of its keys: the required ones first (each missing one
// reported by its read), then, with KeysOptional set, the optional ones in silence.
#include "settings/install_settings.h"

#include "common/session.h"
#include "platform/win32.h"
#include "settings/settings_access.h"

namespace {

constexpr uint32_t ListValueBytes = 1024;

// SETUP.INI : SetupBmps エラー
const char TextSetupBmpsError[] = "SETUP.INI : SetupBmps \x83\x47\x83\x89\x81\x5B";
// SETUP.INI : InstallSelect オーバー
const char TextInstallSelectOver[] = "SETUP.INI : InstallSelect \x83\x49\x81\x5B\x83\x6F\x81\x5B";
// SETUP.INI : Shortcuts オーバー
const char TextShortcutsOver[] = "SETUP.INI : Shortcuts \x83\x49\x81\x5B\x83\x6F\x81\x5B";
// SETUP.INI : %s エラー
const char TextKeyError[] = "SETUP.INI : %s \x83\x47\x83\x89\x81\x5B";
// ＤｉｒｅｃｔＸをインストールする
const char DefaultInstallDXMessage[] =
    "\x82\x63\x82\x89\x82\x92\x82\x85\x82\x83\x82\x94\x82\x77\x82\xF0\x83\x43\x83\x93\x83\x58"
    "\x83\x67\x81\x5B\x83\x8B\x82\xB7\x82\xE9";
// インストール方法を選択して下さい
const char DefaultSelectSetupMessage[] =
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x95\xFB\x96\x40\x82\xF0\x91\x49\x91\xF0"
    "\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2";

constexpr uint32_t DirectXCore = 0x10000;
constexpr uint32_t DirectXDirectDraw = 0x8;
constexpr uint32_t DirectXDirectSound = 0x10;

// For values that were found but whose contents fail. The read layer reports missing keys itself,
// and this box appears whatever KeysOptional says.
void ShowKeyError(const char* key) {
  char message[MessageBytes];
  wsprintfA(message, TextKeyError, key);
  ShowSettingsError(message);
}

// Takes up to `limit` items of `list` into consecutive slots; returns how many. The slot
// after the last item is set empty when there is room for it.
int TakeItems(const char* list, char (*slots)[PathBytes], int limit) {
  const char* cursor = list;
  int taken = 0;
  while (taken < limit && NextListItem(slots[taken], &cursor)) ++taken;
  // A full array gets no empty end mark, so a reader of the slots has to stop at the limit too.
  // With limit 3, "a,b" fills two slots and empties the third; "a,b,c" fills all three.
  if (taken < limit) slots[taken][0] = 0;
  return taken;
}

}  // namespace

uint64_t ParseUnsigned64(const char* text) {
  const NumberPrefix number = ScanNumberPrefix(text);
  uint64_t value = 0;
  for (const char* p = number.digits; p != number.end; ++p) value = value * 10 + uint64_t(*p - '0');
  // The negation wraps in unsigned arithmetic, so "-5" gives 2^64 - 5.
  return number.negative ? uint64_t(0) - value : value;
}

int LoadInstallSettings() {
  InstallSettingsRecord& s = UpdateSession.InstallSettings;
  char list[ListValueBytes];
  char key[32];

  // With this at 0 a failing read shows its own message, so the required reads below only return.
  // The || chain stops at the first missing key, which keeps it to one box.
  UpdateSession.KeysOptional = 0;
  if (!ReadSetupKey("CompanyName", s.CompanyName, PathBytes) ||
      !ReadSetupKey("GameTitle", s.GameTitle, PathBytes) ||
      !ReadSetupKey("GameDir", s.GameDir, PathBytes) ||
      !ReadSetupKey("GameExe", s.GameExe, PathBytes) ||
      !ReadSetupKey("UninstExe", s.UninstExe, PathBytes)) {
    return 0;
  }

  if (!ReadSetupKey("SetupBmp", list, sizeof list)) return 0;
  const int bitmaps = TakeItems(list, s.SetupBmp, MaxSetupBmps);
  // A value can be non-empty and still hold no item, such as a lone comma. Refusing it here also
  // keeps SetupBmpLast from becoming -1.
  if (bitmaps == 0) {
    ShowSettingsError(TextSetupBmpsError);
    return 0;
  }
  s.SetupBmpLast = bitmaps - 1;

  if (!ReadSetupInt("InstallSelects", &s.InstallSelects)) return 0;
  // Tested before the loop, because the count indexes the per-selection arrays.
  if (s.InstallSelects > MaxInstallSelects) {
    ShowSettingsError(TextInstallSelectOver);
    return 0;
  }
  for (int i = 0; i < s.InstallSelects; ++i) {
    wsprintfA(key, "InstallTitle%i", i);
    if (!ReadSetupKey(key, s.InstallTitle[i], PathBytes)) return 0;
    wsprintfA(key, "InstallFiles%i", i);
    if (!ReadSetupKey(key, list, sizeof list)) return 0;
    s.SelectNeedsDisc[i] = 0;
    // A disc prefix holds for the items after it until another prefix changes it, so each list has
    // to start again from 0 or it would inherit the last disc of the previous one. For
    // "a.dat,2:b.dat,c.dat" the discs are 0, 2, 2, and SelectNeedsDisc becomes 1.
    UpdateSession.CurrentDisc = 0;
    const char* cursor = list;
    int taken = 0;
    while (taken < MaxInstallFiles && NextListItem(s.InstallFiles[i][taken], &cursor)) {
      s.InstallFileDisc[i][taken] = UpdateSession.CurrentDisc;
      if (UpdateSession.CurrentDisc != 0) s.SelectNeedsDisc[i] = 1;
      ++taken;
    }
    if (taken == 0) {
      // At this point key holds the InstallFiles name, so that is the one the message shows.
      ShowKeyError(key);
      return 0;
    }
    if (taken < MaxInstallFiles) s.InstallFiles[i][taken][0] = 0;
  }

  if (!ReadSetupInt("Shortcuts", &s.Shortcuts)) return 0;
  if (s.Shortcuts > MaxShortcuts) {
    ShowSettingsError(TextShortcutsOver);
    return 0;
  }
  for (int j = 0; j < s.Shortcuts; ++j) {
    wsprintfA(key, "Shortcut%i", j);
    if (!ReadSetupKey(key, list, PathBytes)) return 0;
    // The first two items are required and the rest may be absent. The read itself succeeded and
    // showed nothing, so a short list is reported here.
    if (TakeItems(list, s.Shortcut[j], ShortcutItems) < 2) {
      ShowKeyError(key);
      return 0;
    }
  }

  UpdateSession.KeysOptional = 1;

  // GameTitle is a required key read above, so the fallback has text to copy.
  if (!ReadSetupKey("GameClass", s.GameClass, PathBytes)) lstrcpyA(s.GameClass, s.GameTitle);
  if (!ReadSetupInt("DefaultSelect", &s.DefaultSelect)) s.DefaultSelect = 0;
  for (int i = 0; i < s.InstallSelects; ++i) {
    char size[ShortValueBytes];
    wsprintfA(key, "InstallSize%i", i);
    // Kept in 64 bits, so a size such as 5000000000 is not clamped as ParseSigned32 would do.
    s.InstallSize[i] = ReadSetupKeyShort(key, size) ? ParseUnsigned64(size) : 0;
  }
  for (int d = 0; d < DiskCheckFiles; ++d) {
    wsprintfA(key, "DiskCheckFile%i", d);
    // The result can be ignored, since a failed read leaves the slot as an empty string.
    ReadSetupKey(key, s.DiskCheckFile[d], PathBytes);
  }

  // Leaving the key out is fine and empties the first slot, but a value with fewer than two items
  // still fails the whole load, even in the optional part.
  if (!ReadSetupKey("ExecApp", list, PathBytes)) {
    s.ExecApp[0][0] = 0;
  } else if (TakeItems(list, s.ExecApp, 2) < 2) {
    ShowKeyError("ExecApp");
    return 0;
  }

  int32_t directX = 0;
  s.InstallDirectX = 0;
  if (ReadSetupInt("InstallDirectX", &directX)) {
    // The core bit is set for whatever number is read, so a present key with value 0 gives 0x10000
    // while an absent key gives 0. A value of 3 gives 0x10018.
    s.InstallDirectX = DirectXCore | ((directX & 1) ? DirectXDirectDraw : 0) |
                       ((directX & 2) ? DirectXDirectSound : 0);
  }
  if (!ReadSetupKey("InstallDXMessage", s.InstallDXMessage, MessageBytes)) {
    lstrcpyA(s.InstallDXMessage, DefaultInstallDXMessage);
  }
  if (!ReadSetupKey("SelectSetupMessage", s.SelectSetupMessage, MessageBytes)) {
    lstrcpyA(s.SelectSetupMessage, DefaultSelectSetupMessage);
  }

  if (!ReadSetupKey("AdditionalUninstallFiles", list, sizeof list)) return 1;
  s.AdditionalUninstallFileCount = 0;
  const char* cursor = list;
  // The count is also the index of the next free slot and rises only after an item was stored. No
  // empty slot marks the end here, so readers need the count.
  while (s.AdditionalUninstallFileCount < MaxUninstallFiles &&
         NextListItem(s.AdditionalUninstallFiles[s.AdditionalUninstallFileCount], &cursor)) {
    ++s.AdditionalUninstallFileCount;
  }
  return 1;
}
