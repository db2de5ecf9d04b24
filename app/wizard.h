// The update wizard: one modal dialog whose steps share its controls. Intro, then
// Confirm, then the update run; Next after a completed run ends it with 0, Abort (or a
// failed run) with -1.
#pragma once

#include "qpk_format/package_resource.h"
#include "platform/win32.h"

// The wizard's controls in dialog template 101 (resources/resource_ids.h).
constexpr int ControlNext = UPDATER_CONTROL_NEXT;
constexpr int ControlAbort = UPDATER_CONTROL_ABORT;
constexpr int ControlBack = UPDATER_CONTROL_BACK;
constexpr int ControlInfoText = UPDATER_CONTROL_INFO_TEXT;
// Below the information text during a run: the file being written, and the bar of the
// bytes written so far, which the wizard draws itself.
constexpr int ControlFileText = UPDATER_CONTROL_FILE_TEXT;
constexpr int ControlProgress = UPDATER_CONTROL_PROGRESS;

// The dialog procedure of template 101. Acts only on WM_INITDIALOG, WM_SETCURSOR,
// WM_DRAWITEM (the progress bar) and WM_COMMAND whose whole wParam is 1 (Next), 2 (Abort)
// or 4 (Back); commands that arrive while a Next or Back is still being handled are
// dropped, but for Abort while a run stages (it is enabled then): the player is asked to
// confirm, and Yes sets UpdateSession.CancelRequested.
INT_PTR CALLBACK WizardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The Intro state: the window title, the introduction naming the game, Back disabled.
void InitWizard(HWND window);

// The Confirm state.
void ShowConfirmPage(HWND window);

// Formats into a 1024-byte buffer and makes the result the wizard's information text.
// A finished text is passed as the argument of "%s", never as the format.
void SetInfoText(HWND wizard, const char* format, ...);

// Enables or disables one of the wizard's controls.
void EnableControl(HWND wizard, int id, BOOL enable);
