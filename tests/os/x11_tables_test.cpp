/*
 * Table-driven tests for the X11 tables: Mac key codes mapped to evdev key codes, the
 * clipboard-chord modifier flags chosen from a window's instance and class names, and
 * Latin-1/UTF-8 conversion. Each test lists input/expected pairs and checks them in a loop.
 */
#include <gtest/gtest.h>

#include "os/x11/key_codes.h"
#include "os/x11/terminals.h"
#include "os/x11/text_encoding.h"

namespace tarnix::os::x11 {
namespace {

TEST(KeyCodes, MapPhysicalPositionsToEvdevKeyCodes) {
  // Each pair is (Mac key code, expected X key code).
  const std::pair<KeyCode, unsigned> cases[] = {
      {key::kC, 54},
      {key::kV, 55},
      {0, 38} /* A */,
      {12, 24} /* Q */,
      {36, 36} /* Return */,
      {55, 133} /* Command: Super_L */,
      {58, 64} /* Option: Alt_L */,
      {59, 37} /* Control_L */,
      {123, 113} /* Left */,
  };
  for (auto [mac, x] : cases) EXPECT_EQ(x_key_code(mac), x) << mac;
}

TEST(KeyCodes, KeysWithoutAnXCounterpartHaveNone) {
  // Each of these codes must yield nullopt rather than a fallback code.
  for (KeyCode key : {KeyCode{52}, KeyCode{63} /* Fn */, KeyCode{127}, KeyCode{500}}) {
    EXPECT_EQ(x_key_code(key), std::nullopt) << key;
  }
}

TEST(ClipboardChords, TerminalsAreKnownByEitherNameOfTheirWindowClass) {
  // Ordinary applications use Command alone, while most terminals need Command plus Shift.
  constexpr EventFlags kApplication = flag::kCommand;
  constexpr EventFlags kTerminal = flag::kCommand | flag::kShift;
  // Either name of the window class may match, the class in any letter case (the KONSOLE row), but
  // only as a whole name.
  const std::pair<WindowClass, std::optional<EventFlags>> cases[] = {
      {{"gedit", "Gedit"}, kApplication},
      {{"Navigator", "firefox-esr"}, kApplication},
      {{"", ""}, kApplication},
      {{"lxterminal", "Lxterminal"}, kTerminal},
      {{"gnome-terminal-server", "Gnome-terminal"}, kTerminal},
      {{"xfce4-terminal", "Xfce4-terminal"}, kTerminal},
      {{"Alacritty", "Alacritty"}, kTerminal},
      {{"st-256color", "st-256color"}, kTerminal},
      {{"myshell", "KONSOLE"}, kTerminal},      // the class alone, in any case
      {{"kitty", "SomeOtherName"}, kTerminal},  // the instance alone
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, kTerminal},
      {{"urxvt", "URxvt"}, flag::kCommand | flag::kOption},  // Control-Meta
      {{"xterm", "XTerm"}, std::nullopt},                    // no clipboard key at all
      {{"sterm", "Terminal-ish"}, kApplication},             // names match whole, not in part
      {{"kitty2", "xterm-like"}, kApplication},
  };
  for (const auto& [window, flags] : cases) {
    EXPECT_EQ(clipboard_chord_flags(window), flags) << window.instance << " " << window.name;
  }
  // With no focused window, the application chord applies.
  EXPECT_EQ(clipboard_chord_flags(std::nullopt), kApplication);  // no focused client window
}

TEST(TextEncoding, Latin1RoundTripsThroughUtf8) {
  std::string all;
  // Starting at 1 covers every non-NUL byte value.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  // 0xE9 is 11101001 in binary, which splits into 110 00011 and 10 101001, giving the UTF-8 bytes
  // C3 A9.
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(utf8_to_latin1(latin1_to_utf8(all)), all);
}

TEST(TextEncoding, WhatLatin1CannotHoldBecomesAQuestionMark) {
  // A character that cannot be decoded or has no Latin-1 form becomes a single '?', so the
  // three-byte euro sign gives one '?' and not three.
  const std::pair<std::string, std::string> cases[] = {
      {"\xe2\x82\xac 5", "? 5"},    // euro sign
      {"\xf0\x9f\x98\x80!", "?!"},  // four-byte emoji
      {"a\xff"
       "b",
       "a?b"},             // not UTF-8
      {"\xc3", "?"},       // cut short
      {"\xc3\x28", "?("},  // bad continuation
  };
  for (const auto& [utf8, latin1] : cases) EXPECT_EQ(utf8_to_latin1(utf8), latin1);
}

}  // namespace
}  // namespace tarnix::os::x11
