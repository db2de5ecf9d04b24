// The transcript of a scenario: one line per state the user waits in and per action.
//
// The robot (tests/robot, under Wine) and the host driver (tests/scenario) both write it
// through these functions, from what the desktop shows, so that the two runs of one
// scenario can be compared line by line. Texts are UTF-8; a control character, a quote
// and a backslash are written as C escapes.
//
//   wizard "TITLE" | "INFO" | back "戻る" off, next "次へ" on, abort "中止" on | focus next
//   box "CAPTION" | "TEXT" | icon error | buttons OK Cancel | focus OK
//   > click next                  an action of the user (or of the world: a disc, a game)
//   other updater: exit 0         a second updater that the user started has ended
//   exit 1                        the updater's exit code
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace transcript {

struct Button {
  std::string label;  // UTF-8
  bool enabled = false;
};

struct WizardView {
  std::string title, info;  // UTF-8
  Button back, next, abort;
  std::string focus;  // "next", "abort", "back", "info", "dialog", "none" or "other"
};

struct BoxView {
  std::string caption, text;         // UTF-8
  std::string icon;                  // "error", "warning", "information", "question", "none"
  std::vector<std::string> buttons;  // in their order on screen: "OK", "Cancel", ...
  std::string focus;                 // the button that has the focus, or "none"
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

inline std::string ButtonPart(const char* name, const Button& button) {
  return std::string(name) + " " + Quote(button.label) + (button.enabled ? " on" : " off");
}

inline std::string WizardLine(const WizardView& view) {
  return "wizard " + Quote(view.title) + " | " + Quote(view.info) + " | " +
         ButtonPart("back", view.back) + ", " + ButtonPart("next", view.next) + ", " +
         ButtonPart("abort", view.abort) + " | focus " + view.focus;
}

inline std::string BoxLine(const BoxView& view) {
  std::string buttons;
  for (const std::string& button : view.buttons) buttons += (buttons.empty() ? "" : " ") + button;
  return "box " + Quote(view.caption) + " | " + Quote(view.text) + " | " +
         (view.icon == "none" ? std::string("no icon") : "icon " + view.icon) + " | buttons " +
         buttons + " | focus " + view.focus;
}

inline std::string ExitLine(int code) { return "exit " + std::to_string(code); }

inline std::string ActionLine(const std::string& action) { return "> " + action; }

// The wizard's buttons by the names the scenarios use, and the ids of dialog template 101.
inline int WizardButtonId(const std::string& name) {
  if (name == "next") return 1;
  if (name == "abort") return 2;
  if (name == "back") return 4;
  return 0;
}

// A message box's buttons by their command ids (IDOK, IDCANCEL, ...).
inline const char* BoxButtonName(int id) {
  static const char* const names[] = {"",      "OK",  "Cancel", "Abort", "Retry", "Ignore",
                                      "Yes",   "No",  "Close",  "Help",  "TryAgain", "Continue"};
  return id >= 1 && id <= 11 ? names[id] : "";
}

inline int BoxButtonId(const std::string& name) {
  for (int id = 1; id <= 11; ++id)
    if (name == BoxButtonName(id)) return id;
  return 0;
}

}  // namespace transcript
