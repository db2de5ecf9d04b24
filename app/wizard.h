// The update wizard: one modal dialog whose steps share its controls. Intro, then
// Confirm, then the update run; Next after a completed run ends it with 0, Abort (or a
// failed run) with -1.
#pragma once

#include "platform/win32.h"

// The dialog procedure of template 101. Acts only on WM_INITDIALOG, WM_SETCURSOR and
// WM_COMMAND whose whole wParam is 1 (Next), 2 (Abort) or 4 (Back); commands that
// arrive while a Next or Back is still being handled are dropped.
INT_PTR CALLBACK WizardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The Intro state: the window title, the introduction naming the game, Back disabled.
void InitWizard(HWND window);

// The Confirm state.
void ShowConfirmPage(HWND window);
