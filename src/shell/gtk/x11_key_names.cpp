/*
 * Maps W3C key codes to XKB key names through a table built once, then finds a name's X key code
 * by scanning the current keyboard's key names and, failing that, its aliases. xkb_key_name only
 * reads the table; x_key_code_at fetches the keymap and names from the server on each call and
 * frees them before it returns.
 */
#include "shell/gtk/x11_key_names.h"

#include <cstring>
#include <map>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>

namespace tarnix::shell::gtk {
namespace {

// XKB names pad the column to two digits: two_digits(7) is "07", two_digits(12) is "12".
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

const std::map<std::string, std::string, std::less<>>& key_names() {
  // Built on the first call. std::less<> lets find() take a string_view without building a
  // std::string.
  static const std::map<std::string, std::string, std::less<>> names = [] {
    std::map<std::string, std::string, std::less<>> n = {
        {"Backquote", "TLDE"},      {"Minus", "AE11"},          {"Equal", "AE12"},
        {"BracketLeft", "AD11"},    {"BracketRight", "AD12"},   {"Backslash", "BKSL"},
        {"Semicolon", "AC10"},      {"Quote", "AC11"},          {"Comma", "AB08"},
        {"Period", "AB09"},         {"Slash", "AB10"},          {"IntlBackslash", "LSGT"},
        {"Space", "SPCE"},          {"Enter", "RTRN"},          {"Tab", "TAB"},
        {"Escape", "ESC"},          {"Backspace", "BKSP"},      {"Delete", "DELE"},
        {"Insert", "INS"},          {"Home", "HOME"},           {"End", "END"},
        {"PageUp", "PGUP"},         {"PageDown", "PGDN"},       {"ArrowUp", "UP"},
        {"ArrowDown", "DOWN"},      {"ArrowLeft", "LEFT"},      {"ArrowRight", "RGHT"},
        {"CapsLock", "CAPS"},       {"PrintScreen", "PRSC"},    {"ScrollLock", "SCLK"},
        {"Pause", "PAUS"},          {"ContextMenu", "MENU"},    {"NumpadAdd", "KPAD"},
        {"NumpadSubtract", "KPSU"}, {"NumpadMultiply", "KPMU"}, {"NumpadDivide", "KPDV"},
        {"NumpadDecimal", "KPDL"},  {"NumpadEnter", "KPEN"},    {"NumpadEqual", "KPEQ"},
    };
    // The letter rows, left to right, as on the reference (QWERTY) layout.
    const std::pair<const char*, const char*> rows[] = {
        {"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}};
    // The column counts from 1: KeyQ is "AD01", KeyP "AD10", KeyA "AC01", KeyM "AB07".
    for (auto [row, letters] : rows) {
      for (int i = 0; letters[i]; ++i) n[std::string("Key") + letters[i]] = row + two_digits(i + 1);
    }
    for (int d = 0; d <= 9; ++d) {
      // The 0 key comes after 9 in the row, so Digit1 to Digit9 are AE01 to AE09 and Digit0 is
      // AE10; numpad digits are not padded, so Numpad0 is "KP0".
      n["Digit" + std::to_string(d)] = "AE" + two_digits(d == 0 ? 10 : d);
      n["Numpad" + std::to_string(d)] = "KP" + std::to_string(d);
    }
    // F1 is "FK01" and F24 is "FK24".
    for (int f = 1; f <= 24; ++f) n["F" + std::to_string(f)] = "FK" + two_digits(f);
    return n;
  }();
  return names;
}

bool same_name(const char (&xkb)[XkbKeyNameLength], std::string_view name) {
  // An XKB name is a fixed array with no NUL after a four-letter name; strncmp stops after
  // XkbKeyNameLength characters, so "TAB" still matches an array that holds "TAB" and a NUL.
  return std::strncmp(xkb, std::string(name).c_str(), XkbKeyNameLength) == 0;
}

std::optional<unsigned> find_key(const XkbDescRec& keyboard, std::string_view name) {
  // The range is inclusive at both ends, and the first key that has the name wins.
  for (unsigned k = keyboard.min_key_code; k <= keyboard.max_key_code; ++k) {
    if (same_name(keyboard.names->keys[k].name, name)) return k;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> xkb_key_name(std::string_view code) {
  auto it = key_names().find(code);
  if (it == key_names().end()) return std::nullopt;
  return it->second;
}

std::optional<unsigned> x_key_code_at(_XDisplay* display, std::string_view code) {
  std::optional<std::string_view> name = xkb_key_name(code);
  if (!name) return std::nullopt;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!keyboard) return std::nullopt;
  std::optional<unsigned> found;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success &&
      keyboard->names && keyboard->names->keys) {
    // The real key names are tried first; the aliases are searched only if none matches.
    found = find_key(*keyboard, *name);
    // Some keyboards name a position by an alias ("BKSL" is "AC12" on ISO keymaps).
    for (int i = 0; !found && i < keyboard->names->num_key_aliases; ++i) {
      const XkbKeyAliasRec& alias = keyboard->names->key_aliases[i];
      if (same_name(alias.alias, *name)) {
        // The real name can fill all four bytes with no NUL, so strnlen bounds its length.
        found = find_key(*keyboard, std::string_view(alias.real, strnlen(alias.real, 4)));
      }
    }
  }
  // Frees the description and its names on every path after the fetch, whether or not a key was
  // found.
  XkbFreeKeyboard(keyboard, 0, True);
  return found;
}

}  // namespace tarnix::shell::gtk
