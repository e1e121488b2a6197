/*
 * Decides which modifiers a window's copy and paste chords need, from the window's WM_CLASS. A
 * fixed table pairs terminal emulator names with their chord modifiers. clipboard_chord_flags
 * scans that table and compares each name, ignoring ASCII case, against both WM_CLASS strings. An
 * unknown window, or one matching no entry, gets the plain application chord.
 */
#include "os/x11/terminals.h"

#include <string_view>

#include "base/ascii.h"

namespace tarnix::os::x11 {
namespace {

constexpr EventFlags kApplication = flag::kCommand;
constexpr EventFlags kControlShift = flag::kCommand | flag::kShift;
constexpr EventFlags kControlAlt = flag::kCommand | flag::kOption;  // urxvt's Control-Meta

struct Terminal {
  std::string_view name;  // WM_CLASS instance or class name, lower case
  // When empty, the terminal has no clipboard key; clipboard_chord_flags returns it unchanged, so
  // callers can tell it apart from the application fallback.
  std::optional<EventFlags> chord;
};

// The common terminal emulators, each under the names its windows carry.
constexpr Terminal kTerminals[] = {
    {"xterm", std::nullopt},  // pastes only PRIMARY, by Shift-Insert
    {"urxvt", kControlAlt},
    {"gnome-terminal", kControlShift},
    {"gnome-terminal-server", kControlShift},
    {"kgx", kControlShift},  // GNOME Console
    {"org.gnome.console", kControlShift},
    {"org.gnome.ptyxis", kControlShift},
    {"konsole", kControlShift},
    {"yakuake", kControlShift},
    {"xfce4-terminal", kControlShift},
    {"lxterminal", kControlShift},
    {"qterminal", kControlShift},
    {"mate-terminal", kControlShift},
    {"terminology", kControlShift},
    {"sakura", kControlShift},
    {"terminator", kControlShift},
    {"tilix", kControlShift},
    {"com.gexperts.tilix", kControlShift},
    {"guake", kControlShift},
    {"tilda", kControlShift},
    {"termite", kControlShift},
    {"alacritty", kControlShift},
    {"kitty", kControlShift},
    {"foot", kControlShift},
    {"st", kControlShift},
    {"st-256color", kControlShift},
    {"org.wezfurlong.wezterm", kControlShift},
    {"com.mitchellh.ghostty", kControlShift},
    {"cool-retro-term", kControlShift},
    {"deepin-terminal", kControlShift},
};

}  // namespace

std::optional<EventFlags> clipboard_chord_flags(const std::optional<WindowClass>& window) {
  if (!window) return kApplication;
  // The first entry whose name equals either WM_CLASS string wins. Names must match whole, so a
  // class with a suffix needs its own entry.
  for (const Terminal& terminal : kTerminals) {
    if (equal_ignoring_ascii_case(window->instance, terminal.name) ||
        equal_ignoring_ascii_case(window->name, terminal.name)) {
      // For an entry without a chord this returns nullopt, which means no chord at all, not the
      // kApplication default.
      return terminal.chord;
    }
  }
  return kApplication;
}

}  // namespace tarnix::os::x11
