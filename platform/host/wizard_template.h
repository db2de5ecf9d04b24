// The wizard's dialog template as resources/updater.rc writes it, for the emulated dialog
// (dialog.cpp) and for the test that holds the built updater.exe to it
// (tests/updater_resources_test.cpp): the one source of the template is the script the
// resource compiler builds the program from.
//
// The build reads the statements of the script's DIALOGEX block UPDATER_WIZARD_TEMPLATE
// into resources/wizard_template.inc (resources/wizard_template.cmake), each as
// RC_<KEYWORD>(its arguments, as the script writes them). This header gives those
// statements the meaning the resource compiler gives them, and the C++ compiler resolves
// their names (resource_ids.h, the style names below) and joins their strings: a
// statement, or a name, that it does not know here fails the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "resources/resource_ids.h"

namespace host::rc {

// The style names the script may use, with the values the Windows SDK documents.
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t DS_SETFONT = 0x40;
constexpr uint32_t DS_MODALFRAME = 0x80;
constexpr uint32_t DS_CENTER = 0x800;
constexpr uint32_t BS_PUSHBUTTON = 0x0;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t BS_TYPEMASK = 0xF;
constexpr uint32_t SS_LEFT = 0x0;
constexpr uint32_t SS_OWNERDRAW = 0xD;
constexpr uint32_t SS_NOPREFIX = 0x80;

// The predefined window class of a control, by the atom a template names it with.
enum class ControlClass : uint16_t { Button = 0x80, Static = 0x82 };

// One control statement: its class and text, and its style with what the statement's
// keyword implies (WS_CHILD and WS_VISIBLE for every control, BS_DEFPUSHBUTTON and
// WS_TABSTOP for DEFPUSHBUTTON, ...) joined to the style the script gives.
struct Control {
  ControlClass windowClass = ControlClass::Static;
  const char16_t* text = u"";
  uint32_t id = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t style = 0, exStyle = 0, helpId = 0;
};

// The DIALOGEX block: the template's own fields, with the styles that CAPTION
// (WS_CAPTION) and FONT (DS_SETFONT) imply, and its controls in their order (the tab
// order).
struct Dialog {
  uint16_t id = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t helpId = 0, style = 0, exStyle = 0;
  bool styleGiven = false;
  const char16_t* caption = nullptr;
  const char16_t* face = nullptr;
  uint16_t pointSize = 0, weight = 0;
  uint8_t italic = 0, charset = 0;
  std::array<Control, 16> controls{};
  size_t controlCount = 0;

  constexpr void Head(int name, int x0, int y0, int width, int height, uint32_t help = 0) {
    id = uint16_t(name);
    x = int16_t(x0), y = int16_t(y0), cx = int16_t(width), cy = int16_t(height);
    helpId = help;
  }
  constexpr void Style(uint32_t given) {
    style = given;
    styleGiven = true;
  }
  constexpr void Font(int size, const char16_t* name, int fontWeight = 0, int isItalic = 0, int set = 0) {
    pointSize = uint16_t(size), face = name, weight = uint16_t(fontWeight);
    italic = uint8_t(isItalic), charset = uint8_t(set);
  }
  // A control statement of the form KEYWORD text, id, x, y, cx, cy[, style[, exStyle[, helpId]]].
  constexpr void Add(ControlClass windowClass, uint32_t implied, const char16_t* text, uint32_t controlId,
                     int x0, int y0, int width, int height, uint32_t given = 0, uint32_t ex = 0,
                     uint32_t help = 0) {
    Control& c = controls[controlCount++];  // more than the array holds: no constant
    c = {windowClass, text, controlId, int16_t(x0), int16_t(y0), int16_t(width), int16_t(height),
         WS_CHILD | WS_VISIBLE | implied | given, ex, help};
  }
  // The style the template carries.
  constexpr uint32_t TemplateStyle() const {
    return style | (caption ? WS_CAPTION : 0) | (face ? DS_SETFONT : 0);
  }
};

constexpr Dialog ReadWizardTemplate() {
  Dialog d;
#define RC_DIALOGEX(name, ...) d.Head(name, __VA_ARGS__);
#define RC_STYLE(given) d.Style(given);
#define RC_EXSTYLE(given) d.exStyle = (given);
#define RC_CAPTION(text) d.caption = u"" text;
#define RC_FONT(size, face, ...) d.Font(size, u"" face __VA_OPT__(, ) __VA_ARGS__);
#define RC_BEGIN()
#define RC_END()
#define RC_DEFPUSHBUTTON(text, ...) \
  d.Add(ControlClass::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, u"" text, __VA_ARGS__);
#define RC_PUSHBUTTON(text, ...) d.Add(ControlClass::Button, BS_PUSHBUTTON | WS_TABSTOP, u"" text, __VA_ARGS__);
#define RC_LTEXT(text, ...) d.Add(ControlClass::Static, SS_LEFT | WS_GROUP, u"" text, __VA_ARGS__);
#include "resources/wizard_template.inc"
#undef RC_DIALOGEX
#undef RC_STYLE
#undef RC_EXSTYLE
#undef RC_CAPTION
#undef RC_FONT
#undef RC_BEGIN
#undef RC_END
#undef RC_DEFPUSHBUTTON
#undef RC_PUSHBUTTON
#undef RC_LTEXT
  return d;
}

// Template UPDATER_WIZARD_TEMPLATE of resources/updater.rc.
inline constexpr Dialog kWizardTemplate = ReadWizardTemplate();
static_assert(kWizardTemplate.id == UPDATER_WIZARD_TEMPLATE && kWizardTemplate.styleGiven &&
                  kWizardTemplate.caption != nullptr && kWizardTemplate.controlCount > 0,
              "resources/updater.rc gives the wizard's template its style, caption and controls");

}  // namespace host::rc
