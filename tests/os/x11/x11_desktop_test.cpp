#include "os/x11/x11.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "clipboard_manager.h"
#include "clipboard_requestor.h"
#include "os/x11/clipboard_reader.h"
#include "os/x11/fetch_settling.h"
#include "servers.h"
#include "terminal_window.h"
#include "test_keyboard.h"
#include "text_window.h"

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ClipboardManager;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::TestKeyboard;
using testing::XServer;

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new XServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static std::unique_ptr<Os> open_desktop(std::chrono::milliseconds patience = 2s) {
    return create({server->display(), "unix:/nonexistent/pulse", patience});
  }

  tarnix::testing::SpawnOptions on_display() const {
    tarnix::testing::SpawnOptions options;
    options.env = {{"DISPLAY", server->display()}};
    return options;
  }

  // What another client reads from the CLIPBOARD; absent when it gets nothing.
  std::optional<std::string> xclip_read(const std::string& target = "UTF8_STRING") {
    auto result = tarnix::testing::run_command(
        {"xclip", "-selection", "clipboard", "-o", "-t", target}, on_display());
    if (result.status != 0) return std::nullopt;
    return result.out;
  }

  // Another client takes the CLIPBOARD with `text`; it serves until it loses the selection.
  std::unique_ptr<ChildProcess> xclip_own(const std::string& text,
                                          const std::string& target = "UTF8_STRING") {
    auto options = on_display();
    options.pipe_stdin = true;
    auto xclip = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", target},
        options);
    xclip->write(text);
    xclip->close_stdin();
    return xclip;
  }

  // The PRIMARY text as another client reads it.
  std::string primary_as_others_read() {
    return tarnix::testing::run_command({"xclip", "-selection", "primary", "-o"}, on_display()).out;
  }

  // Reads until the expected text shows up, as the other client takes the selection at its
  // own pace: the clipboard, or PRIMARY without keys.
  std::optional<std::string> read_until(const std::string& expected, bool primary = false) {
    std::optional<std::string> read;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      read = primary ? desktop->selection_read() : desktop->pasteboard_read();
    } while (read != expected && std::chrono::steady_clock::now() < deadline);
    return read;
  }

  void post_chord(KeyCode key, EventFlags flags) {
    auto source = desktop->create_event_source(SourceState::HidSystem);
    ASSERT_TRUE(source);
    for (bool down : {true, false}) {
      auto event = desktop->create_keyboard_event(&*source, key, down);
      ASSERT_TRUE(event);
      desktop->set_event_flags(*event, down ? flags : 0);
      desktop->post_event(EventTap::AnnotatedSession, *event);
    }
  }

  // The letter keys the window reported from press `from` on, once there are `count` of them
  // or 10 s have passed; the modifier keys posted around them (AltGr among them) report
  // themselves too.
  static std::vector<std::string> letters(tarnix::testing::TextWindow& window, std::size_t from,
                                          std::size_t count) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      seen.clear();
      const auto presses = window.key_presses(0);
      for (std::size_t i = from; i < presses.size(); ++i) {
        const std::string name = presses[i].substr(0, presses[i].find(' '));
        const bool modifier =
            name.ends_with("_L") || name.ends_with("_R") || name.starts_with("ISO_Level3");
        if (!modifier) seen.push_back(presses[i]);
      }
    } while (seen.size() < count && std::chrono::steady_clock::now() < deadline);
    return seen;
  }

  static XServer* server;
  std::unique_ptr<Os> desktop = open_desktop();
};

XServer* X11DesktopTest::server = nullptr;

std::string large_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "line " + std::to_string(i) + " \xc3\xa9\n";
  text.resize(size);
  return text;
}

// --- Trust, keys and modifiers ------------------------------------------------------------

TEST_F(X11DesktopTest, TrustedOnlyWithAnOpenDisplayThatHasXTest) {
  EXPECT_TRUE(desktop->accessibility_trusted());
  auto nowhere = create({":65000", "unix:/nonexistent/pulse", 200ms});
  EXPECT_FALSE(nowhere->accessibility_trusted());
  EXPECT_FALSE(nowhere->create_event_source(SourceState::HidSystem));
  EXPECT_FALSE(nowhere->pasteboard_write("x"));
  EXPECT_EQ(nowhere->pasteboard_read(), std::nullopt);
}

TEST_F(X11DesktopTest, KeyEventsExistForKeysWithAnXPosition) {
  auto source = desktop->create_event_source(SourceState::HidSystem);
  ASSERT_TRUE(source);
  EXPECT_TRUE(desktop->create_keyboard_event(&*source, key::kV, true));
  EXPECT_FALSE(desktop->create_keyboard_event(&*source, 63 /* Fn */, true));
}

TEST_F(X11DesktopTest, ChordReachesTheFocusedWindowWithExactlyItsFlags) {
  tarnix::testing::TextWindow window(server->display());
  TestKeyboard hands(server->display());
  post_chord(key::kC, flag::kCommand);  // Command is the desktop's Control
  post_chord(key::kC, flag::kShift | flag::kOption);
  hands.press(TestKeyboard::kShift);  // still held by the user
  post_chord(key::kV, flag::kCommand);
  const auto letters = X11DesktopTest::letters(window, 0, 3);
  // GDK state bits: Shift 1, Control 4, Mod1 8.
  EXPECT_THAT(letters, ::testing::ElementsAre("c 4", "C 9", "v 4"));
  EXPECT_EQ(desktop->event_source_flags_state(SourceState::CombinedSession), flag::kShift);
}

// The chords take the key that types "c" and "v" in the layout in use; other keys keep their
// position, so Shift-C types what that position types.
TEST_F(X11DesktopTest, CopyAndPasteChordsTakeTheLettersOfTheLayoutInUse) {
  tarnix::testing::TextWindow window(server->display());
  TestKeyboard hands(server->display());
  const struct {
    std::string layouts, variants, shift_c;
  } cases[] = {
      {"us", "", "C"},
      {"de", "", "C"},
      {"us", "dvorak", "J"},
      {"ru,us", "", "Cyrillic_ES"},  // no "c" in the Russian layout in use: its US neighbour's
  };
  for (const auto& [layouts, variants, shift_c] : cases) {
    SCOPED_TRACE(layouts + " " + variants);
    tarnix::testing::set_keyboard_layout(server->display(), layouts, variants);
    window.set_text("hello world");
    window.select(0, 5);
    const std::size_t from = window.key_presses(0).size();
    ASSERT_TRUE(desktop->pasteboard_clear());
    post_chord(key::kC, flag::kCommand);
    EXPECT_EQ(read_until("hello"), "hello");
    ASSERT_TRUE(desktop->pasteboard_write("pasted"));
    post_chord(key::kV, flag::kCommand);
    EXPECT_EQ(window.wait_for_text([](const std::string& t) { return t == "pasted world"; }),
              "pasted world");
    post_chord(key::kC, flag::kShift);
    EXPECT_THAT(letters(window, from, 3), ::testing::ElementsAre("c 4", "v 4", shift_c + " 1"));
    EXPECT_EQ(hands.layout_group(), 0);  // the layout in use is still in use
  }
}

// A modifier the user holds that the chord does not name is lifted around it, AltGr too: under
// "de" a paste with AltGr held would otherwise be Control+AltGr+V. The keys are down again
// afterwards, as the user still holds them.
TEST_F(X11DesktopTest, HeldModifiersTheChordDoesNotNameAreLiftedAroundIt) {
  tarnix::testing::TextWindow window(server->display());
  TestKeyboard hands(server->display());
  tarnix::testing::set_keyboard_layout(server->display(), "de");
  const unsigned held_keys[] = {TestKeyboard::kRightAlt, TestKeyboard::kAlt, TestKeyboard::kShift};
  for (unsigned held : held_keys) {
    SCOPED_TRACE(held);
    const std::size_t from = window.key_presses(0).size();
    hands.press(held);
    post_chord(key::kV, flag::kCommand);
    EXPECT_TRUE(desktop->keys_held()) << "the user's key is down again";
    hands.release(held);
    post_chord(key::kC, flag::kShift);  // a marker: the chord before it has arrived
    EXPECT_THAT(letters(window, from, 2), ElementsAre("v 4", "C 1"));
  }
  tarnix::testing::set_keyboard_layout(server->display(), "us");
}

// In a terminal emulator Control-C would interrupt the running command: the chords there are
// Control-Shift-C and Control-Shift-V.
TEST_F(X11DesktopTest, InATerminalTheChordsCopyAndPasteWithoutInterruptingTheCommand) {
  TestKeyboard hands(server->display());
  tarnix::testing::TerminalWindow terminal(
      server->display(),
      "trap 'echo interrupted >> status' INT; echo started > status; cat > typed;"
      " echo ended >> status; cat > /dev/null");
  ASSERT_EQ(terminal.wait_for_file("status", "started\n"), "started\n");

  ASSERT_TRUE(desktop->pasteboard_write("pasted words\n"));
  post_chord(key::kV, flag::kCommand);
  EXPECT_EQ(terminal.wait_for_file("typed", "pasted words\n"), "pasted words\n");

  // The terminal echoed the pasted line on its first line: select a word of it and copy.
  ASSERT_TRUE(desktop->pasteboard_clear());
  terminal.double_click_first_line(2);
  post_chord(key::kC, flag::kCommand);
  EXPECT_EQ(read_until("pasted"), "pasted");

  hands.press(TestKeyboard::kControl);
  hands.tap(TestKeyboard::kD);  // the end of the input: cat ends as it should
  hands.release(TestKeyboard::kControl);
  EXPECT_EQ(terminal.wait_for_file("status", "started\nended\n"), "started\nended\n");

  // What the command would have seen of a plain Control-C. Under load the first one can come
  // before the shell is back in charge of the terminal; the trap ends the script, so a repeat
  // after it reaches nothing.
  const std::string interrupted = "started\nended\ninterrupted\n";
  for (int attempt = 0; attempt < 3 && terminal.file("status") != interrupted; ++attempt) {
    hands.press(TestKeyboard::kControl);
    hands.tap(TestKeyboard::kC);
    hands.release(TestKeyboard::kControl);
    terminal.wait_for_file("status", interrupted, std::chrono::seconds(3));
  }
  EXPECT_EQ(terminal.wait_for_file("status", interrupted), interrupted);
}

// The focused window's WM_CLASS picks the chord; a window that claims to be a terminal shows
// what that terminal would get. Shift-C follows as a marker: every chord before it has arrived.
TEST_F(X11DesktopTest, TheChordsFollowTheClassOfTheFocusedWindow) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Gedit", {"c 4", "v 4", "C 1"}},
      {"Lxterminal", {"C 5", "V 5", "C 1"}},  // Control-Shift
      {"URxvt", {"c 12", "v 12", "C 1"}},     // Control-Alt
      {"XTerm", {"C 1"}},                     // nothing
  };
  for (const auto& [window_class, expected] : cases) {
    SCOPED_TRACE(window_class);
    tarnix::testing::TextWindow window(server->display(), {"--class=" + window_class});
    post_chord(key::kC, flag::kCommand);
    post_chord(key::kV, flag::kCommand);
    post_chord(key::kC, flag::kShift);
    EXPECT_EQ(letters(window, 0, expected.size()), expected);
  }
}

TEST_F(X11DesktopTest, HeldModifiersComeFromTheXState) {
  TestKeyboard hands(server->display());
  const std::pair<unsigned, EventFlags> cases[] = {
      {TestKeyboard::kShift, flag::kShift},
      {TestKeyboard::kControl, flag::kControl},
      {TestKeyboard::kAlt, flag::kOption},
      {TestKeyboard::kSuper, flag::kCommand},
  };
  EXPECT_EQ(desktop->event_source_flags_state(SourceState::CombinedSession), 0u);
  for (auto [key, flags] : cases) {
    hands.press(key);
    EXPECT_EQ(desktop->event_source_flags_state(SourceState::CombinedSession), flags) << key;
    hands.release(key);
  }
  hands.tap(TestKeyboard::kCapsLock);
  EXPECT_EQ(desktop->event_source_flags_state(SourceState::CombinedSession), flag::kCapsLock);
  hands.tap(TestKeyboard::kCapsLock);
  EXPECT_EQ(desktop->event_source_flags_state(SourceState::CombinedSession), 0u);
}

// A hotkey's own key counts as much as its modifiers: while it is down its grab takes every
// key event. Caps Lock's light is not a key held.
TEST_F(X11DesktopTest, KeysHeldAreAnyKeyDown) {
  TestKeyboard hands(server->display());
  EXPECT_FALSE(desktop->keys_held());
  for (unsigned key : {TestKeyboard::kControl, TestKeyboard::kD}) {
    hands.press(key);
    EXPECT_TRUE(desktop->keys_held()) << key;
    hands.release(key);
    EXPECT_FALSE(desktop->keys_held()) << key;
  }
  hands.tap(TestKeyboard::kCapsLock);
  EXPECT_FALSE(desktop->keys_held());
  hands.tap(TestKeyboard::kCapsLock);
}

// The selection without keys: PRIMARY, and only while a window of the front client owns
// it. PRIMARY stays with whichever client selected last; another's is not what the user
// means in the window in front.
TEST_F(X11DesktopTest, TheSelectionIsReadWithoutKeysOnlyFromTheFrontWindowsClient) {
  tarnix::testing::TextWindow window(server->display());
  window.set_text("hello brave w\xc3\xb6rld");
  window.select(6, 17);
  EXPECT_EQ(desktop->selection_read(), "brave w\xc3\xb6rld");
  EXPECT_EQ(desktop->pasteboard_read(), std::nullopt) << "the clipboard is not involved";

  tarnix::testing::TextWindow other(server->display());  // takes the focus
  other.set_text("nothing selected yet");
  EXPECT_EQ(desktop->selection_read(), std::nullopt) << "the first window's is not the front's";
  // The keys go to the window under the pointer, the one opened last.
  tarnix::testing::run_command({"xdotool", "mousemove", "100", "100"}, on_display());
  tarnix::testing::focus_pointer_root(server->display());
  EXPECT_EQ(desktop->selection_read(), std::nullopt) << "under PointerRoot focus";
  other.select(0, 7);
  EXPECT_EQ(read_until("nothing", /*primary=*/true), "nothing") << "the front window's own";

  auto options = on_display();
  options.pipe_stdin = true;
  ChildProcess xclip({"xclip", "-selection", "primary", "-i", "-quiet"}, options);
  xclip.write("another client's words");
  xclip.close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (primary_as_others_read() != "another client's words" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(desktop->selection_read(), std::nullopt) << "xclip has no window in front";
}

// With the focus on PointerRoot (no window manager, or focus following the mouse) the keys
// go to the window under the pointer, and its class picks the chords.
TEST_F(X11DesktopTest, UnderPointerRootFocusTheWindowUnderThePointerPicksTheChords) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Gedit", {"c 4", "C 1"}},
      {"Lxterminal", {"C 5", "C 1"}},  // Control-Shift-C: the command is not interrupted
      {"XTerm", {"C 1"}},              // no copy key: nothing
  };
  for (const auto& [window_class, expected] : cases) {
    SCOPED_TRACE(window_class);
    tarnix::testing::TextWindow window(server->display(), {"--class=" + window_class});
    tarnix::testing::run_command({"xdotool", "mousemove", "100", "100"}, on_display());
    tarnix::testing::focus_pointer_root(server->display());
    EXPECT_EQ(desktop->front_window_takes_copy_chord(), window_class != "XTerm");
    post_chord(key::kC, flag::kCommand);
    post_chord(key::kC, flag::kShift);
    EXPECT_EQ(letters(window, 0, expected.size()), expected);
  }
}

TEST_F(X11DesktopTest, MainDisplayHeightIsThePrimaryMonitors) {
  EXPECT_EQ(desktop->main_display_height(), 1024);
}

// --- Clipboard ------------------------------------------------------------------------------

TEST_F(X11DesktopTest, AnotherClientReadsWhatTarnixWrote) {
  const std::string texts[] = {"hello", "h\xc3\xa9llo \xe2\x82\xac\n\tsecond line\r\n", ""};
  for (const std::string& text : texts) {
    ASSERT_TRUE(desktop->pasteboard_clear());
    ASSERT_TRUE(desktop->pasteboard_write(text));
    EXPECT_EQ(xclip_read(), text);
    EXPECT_EQ(desktop->pasteboard_read(), text);
  }
  EXPECT_EQ(xclip_read("STRING"), "");
  desktop->pasteboard_write("caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(xclip_read("STRING"), "caf\xe9 ?");
  EXPECT_THAT(*xclip_read("TARGETS"), ::testing::HasSubstr("UTF8_STRING"));
}

// Clipboard managers leave out of their history what carries the transient hint: a text put
// there only to be pasted carries it, the user's clipboard put back exactly as it was does not.
TEST_F(X11DesktopTest, OnlyATextForPasteCarriesTheClipboardManagersHint) {
  const std::string hint = "x-kde-passwordManagerHint";
  const PasteboardContents users{{{"UTF8_STRING", "the user's", "UTF8_STRING", 8},
                                  {"text/html", "<i>the user's</i>", "text/html", 8}}};
  ASSERT_TRUE(desktop->pasteboard_write_for_paste("line 1\n"));
  EXPECT_EQ(xclip_read(), "line 1\n");
  EXPECT_THAT(*xclip_read("TARGETS"), ::testing::HasSubstr(hint));
  EXPECT_EQ(xclip_read(hint), "secret");

  ASSERT_TRUE(desktop->pasteboard_restore(users));
  const std::string targets = *xclip_read("TARGETS");
  EXPECT_THAT(targets, Not(::testing::HasSubstr(hint)));
  EXPECT_EQ(xclip_read(hint), std::nullopt);
  EXPECT_EQ(xclip_read("text/html"), "<i>the user's</i>");
  EXPECT_EQ(desktop->pasteboard_save(), users) << "offered exactly as it was";

  ASSERT_TRUE(desktop->pasteboard_write("copied for the user"));
  EXPECT_THAT(*xclip_read("TARGETS"), Not(::testing::HasSubstr(hint)));
}

TEST_F(X11DesktopTest, AClearedClipboardHasNoText) {
  desktop->pasteboard_write("something");
  ASSERT_TRUE(desktop->pasteboard_clear());
  EXPECT_EQ(desktop->pasteboard_read(), std::nullopt);
  EXPECT_EQ(xclip_read(), std::nullopt);
  EXPECT_THAT(*xclip_read("TARGETS"), Not(::testing::HasSubstr("UTF8_STRING")));
}

// Applications poll the clipboard all the time; between a clear and the write that follows it
// they must never find it empty.
TEST_F(X11DesktopTest, AClearFollowedByAWriteNeverShowsAnEmptyClipboard) {
  ASSERT_TRUE(desktop->pasteboard_write("line 0"));
  std::atomic<bool> writing = true;
  auto poller = std::async(std::launch::async, [&] {
    tarnix::testing::ClipboardRequestor app(server->display());
    int empty_answers = 0;
    while (writing) {
      if (!app.request_text(0)) ++empty_answers;
    }
    return empty_answers;
  });
  for (int i = 1; i <= 200; ++i) {
    ASSERT_TRUE(desktop->pasteboard_clear());
    ASSERT_TRUE(desktop->pasteboard_write("line " + std::to_string(i)));
  }
  writing = false;
  EXPECT_EQ(poller.get(), 0);
  EXPECT_EQ(xclip_read(), "line 200");
}

// A paste keystroke's request can reach us after we have already taken the clipboard again.
TEST_F(X11DesktopTest, ARequestGetsTheTextThatWasCurrentAtItsTime) {
  tarnix::testing::ClipboardRequestor paster(server->display());
  // Server time counts milliseconds: keep each stamp in a millisecond of its own.
  const auto tick = [] { std::this_thread::sleep_for(5ms); };
  const std::uint32_t before = paster.server_time();
  tick();
  ASSERT_TRUE(desktop->pasteboard_write("first"));
  tick();
  const std::uint32_t during_first = paster.server_time();
  tick();
  ASSERT_TRUE(desktop->pasteboard_write("second"));
  tick();
  const std::uint32_t during_second = paster.server_time();

  EXPECT_EQ(paster.request_text(during_first), "first");
  EXPECT_EQ(paster.request_text(during_second), "second");
  EXPECT_EQ(paster.request_text(0), "second");
  EXPECT_EQ(paster.request_text(before), std::nullopt);

  // Once another client has owned it, our earlier texts are not ours to give.
  auto xclip = xclip_own("theirs");
  ASSERT_EQ(read_until("theirs"), "theirs");
  tick();
  ASSERT_TRUE(desktop->pasteboard_write("third"));
  EXPECT_EQ(paster.request_text(during_second), std::nullopt);
  EXPECT_EQ(paster.request_text(paster.server_time()), "third");
}

// X applications fetch a paste after the keystroke, at their own pace; the next text waits for
// that fetch, as a line-by-line paste takes the clipboard again right after each keystroke.
TEST_F(X11DesktopTest, AfterAPasteKeystrokeTheNextTextWaitsUntilTheCurrentOneIsFetched) {
  tarnix::testing::ClipboardRequestor paster(server->display());
  ASSERT_TRUE(desktop->pasteboard_write("line one"));
  post_chord(key::kV, flag::kCommand);
  auto slow_fetch = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    return paster.request_text(0);  // stamped "now": only the wait keeps "line one" current
  });
  ASSERT_TRUE(desktop->pasteboard_write("line two"));
  EXPECT_EQ(slow_fetch.get(), "line one");
  EXPECT_EQ(paster.request_text(0), "line two");

  // Nobody fetches: the next text still goes in.
  post_chord(key::kV, flag::kCommand);
  ASSERT_TRUE(desktop->pasteboard_write("line three"));
  EXPECT_EQ(paster.request_text(0), "line three");
}

// A paste line by line asks whether the application took each line before the next goes in:
// yes once it fetched the text, however late; no when no chord went out, or nobody fetched
// the text within the longer bound.
TEST_F(X11DesktopTest, APasteIsTakenOnceTheApplicationFetchedItsTextHoweverLate) {
  tarnix::testing::ClipboardRequestor paster(server->display());
  ASSERT_TRUE(desktop->pasteboard_write("line one"));
  EXPECT_FALSE(desktop->paste_taken());

  post_chord(key::kV, flag::kCommand);
  auto late_fetch = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(FetchSettling::kLongest + 500ms);
    return paster.request_text(0);
  });
  EXPECT_TRUE(desktop->paste_taken());
  EXPECT_EQ(late_fetch.get(), "line one");

  ASSERT_TRUE(desktop->pasteboard_write("line two"));
  const auto chord = std::chrono::steady_clock::now();
  post_chord(key::kV, flag::kCommand);
  EXPECT_FALSE(desktop->paste_taken());
  EXPECT_GE(std::chrono::steady_clock::now() - chord, FetchSettling::kLongestUnfetched - 100ms);
}

TEST_F(X11DesktopTest, ReadsTheTextAnotherClientOwns) {
  auto xclip = xclip_own("from xclip \xe2\x9c\x93");
  EXPECT_EQ(read_until("from xclip \xe2\x9c\x93"), "from xclip \xe2\x9c\x93");
  // Taking it back ends the other owner's turn.
  ASSERT_TRUE(desktop->pasteboard_write("ours again"));
  EXPECT_EQ(desktop->pasteboard_read(), "ours again");
  EXPECT_EQ(xclip_read(), "ours again");
}

TEST_F(X11DesktopTest, ReadsALatin1OnlyOwnerAsUtf8) {
  auto xclip = xclip_own("caf\xe9", "STRING");
  EXPECT_EQ(read_until("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST_F(X11DesktopTest, NoOwnerOrASilentOneIsAFailedRead) {
  EXPECT_EQ(desktop->pasteboard_read(), std::nullopt);  // a fresh server: nobody owns it
  EXPECT_EQ(desktop->pasteboard_save(), std::nullopt);
  tarnix::testing::SilentOwner hung(server->display());
  auto impatient = open_desktop(300ms);
  EXPECT_EQ(impatient->pasteboard_read(), std::nullopt);
  EXPECT_EQ(impatient->pasteboard_save(), std::nullopt);
}

TEST_F(X11DesktopTest, TextsOfSeveralMegabytesGoBothWays) {
  const std::string ours = large_text(6 * 1024 * 1024);
  ASSERT_TRUE(desktop->pasteboard_write(ours));
  auto read_by_other = xclip_read();
  ASSERT_TRUE(read_by_other);
  EXPECT_EQ(read_by_other->size(), ours.size());
  EXPECT_TRUE(*read_by_other == ours);
  auto read_back = desktop->pasteboard_read();
  ASSERT_TRUE(read_back);
  EXPECT_TRUE(*read_back == ours);

  const std::string theirs = large_text(5 * 1024 * 1024 + 17);
  auto xclip = xclip_own(theirs);
  auto read = read_until(theirs);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), theirs.size());
  EXPECT_TRUE(*read == theirs);
}

// Bytes of every value, NUL included, more than one chunk: an image.
std::string binary_image(std::size_t size) {
  std::string image = "\x89PNG\r\n\x1a\n";
  for (std::size_t i = 0; image.size() < size; ++i) image += static_cast<char>(i * 7 % 256);
  return image;
}

// A clipboard another client owns with an image only: saved and put back, it is the same image
// to every other client.
TEST_F(X11DesktopTest, AnImageOnTheClipboardIsSavedAndPutBackWhole) {
  const std::string image = binary_image(700 * 1024);
  auto xclip = xclip_own(image, "image/png");
  std::optional<PasteboardContents> saved;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    saved = desktop->pasteboard_save();
  } while ((!saved || saved->forms.empty()) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->forms.size(), 1u);
  EXPECT_EQ(saved->forms[0].type, "image/png");
  EXPECT_EQ(saved->forms[0].data_type, "image/png");
  EXPECT_TRUE(saved->forms[0].data == image);
  EXPECT_FALSE(saved->truncated);

  ASSERT_TRUE(desktop->pasteboard_write("the reply"));
  ASSERT_TRUE(desktop->pasteboard_restore(*saved));
  auto read = xclip_read("image/png");
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == image);
  EXPECT_THAT(*xclip_read("TARGETS"), ::testing::HasSubstr("image/png"));
  EXPECT_EQ(xclip_read(), std::nullopt) << "no text where there was none";
}

// Rich text, a file list and the text: each form comes back for its own target, text first.
TEST_F(X11DesktopTest, EveryFormOfTheClipboardComesBackAsItWasOffered) {
  const PasteboardContents offered{{
      {"text/html", "<b>caf\xc3\xa9</b>", "text/html", 8},
      {"text/uri-list", "file:///tmp/a.txt\r\n", "text/uri-list", 8},
      {"UTF8_STRING", "caf\xc3\xa9", "UTF8_STRING", 8},
  }};
  auto other = open_desktop();  // another client, serving these forms
  ASSERT_TRUE(other->pasteboard_restore(offered));
  auto saved = desktop->pasteboard_save();
  ASSERT_TRUE(saved);
  std::vector<std::string> types;
  for (const PasteboardForm& form : saved->forms) types.push_back(form.type);
  EXPECT_THAT(types, ElementsAre("UTF8_STRING", "text/html", "text/uri-list"));

  ASSERT_TRUE(desktop->pasteboard_write("the reply"));
  ASSERT_TRUE(desktop->pasteboard_restore(*saved));
  EXPECT_EQ(xclip_read("text/html"), "<b>caf\xc3\xa9</b>");
  EXPECT_EQ(xclip_read("text/uri-list"), "file:///tmp/a.txt\r\n");
  EXPECT_EQ(xclip_read(), "caf\xc3\xa9");
  EXPECT_EQ(desktop->pasteboard_read(), "caf\xc3\xa9");
}

// Beyond the bound the forms that fit are kept, the text first, and the contents say so.
TEST_F(X11DesktopTest, ASaveKeepsTheFormsThatFitTheBound) {
  auto other = open_desktop();
  ASSERT_TRUE(other->pasteboard_restore({{
      {"image/png", binary_image(800), "image/png", 8},
      {"text/html", std::string(300, 'h'), "text/html", 8},
      {"UTF8_STRING", std::string(100, 't'), "UTF8_STRING", 8},
  }}));
  auto saved = read_clipboard_contents(server->display(), 2s, 1000);
  ASSERT_TRUE(saved);
  std::vector<std::pair<std::string, std::size_t>> kept;
  for (const PasteboardForm& form : saved->forms) kept.emplace_back(form.type, form.data.size());
  EXPECT_THAT(kept, ElementsAre(std::pair<std::string, std::size_t>{"UTF8_STRING", 100},
                                std::pair<std::string, std::size_t>{"image/png", 800}));
  EXPECT_TRUE(saved->truncated);
}

// What is offered as the selection is what a middle click or Shift-Insert pastes.
TEST_F(X11DesktopTest, ATextOfferedAsTheSelectionIsWhatOthersReadFromPrimary) {
  ASSERT_TRUE(desktop->selection_write("the reply \xe2\x9c\x93"));
  EXPECT_EQ(primary_as_others_read(), "the reply \xe2\x9c\x93");
  EXPECT_EQ(xclip_read(), std::nullopt) << "the clipboard is not involved";
}

// --- Exit -----------------------------------------------------------------------------------

// X drops a selection together with its owner; after a restore that is the user's own text.
TEST_F(X11DesktopTest, AtExitTheClipboardManagerKeepsTheText) {
  const std::string text = "the user's own text \xe2\x9c\x93\nsecond line";
  for (auto manner :
       {ClipboardManager::Manner::kFetchesText, ClipboardManager::Manner::kFetchesMultiple}) {
    ClipboardManager manager(server->display(), manner);
    auto exiting = open_desktop();
    ASSERT_TRUE(exiting->pasteboard_write(text));
    exiting.reset();
    EXPECT_EQ(manager.kept(), text);
    EXPECT_THAT(manager.targets_to_keep(), ElementsAre("UTF8_STRING", "STRING"));
    EXPECT_EQ(xclip_read(), text);  // served by the manager now
  }
}

TEST_F(X11DesktopTest, AMultipleRequestGetsEveryTargetWeHaveAndNoneForTheOthers) {
  ClipboardManager manager(server->display(), ClipboardManager::Manner::kFetchesMultiple);
  auto exiting = open_desktop();
  ASSERT_TRUE(exiting->pasteboard_write("text only"));
  exiting.reset();
  EXPECT_EQ(manager.kept(), "text only");
  EXPECT_THAT(manager.refused(), ElementsAre("TEST_MANAGER_IMAGE"));
}

TEST_F(X11DesktopTest, NothingIsHandedOverThatIsNotOurText) {
  ClipboardManager manager(server->display(), ClipboardManager::Manner::kFetchesText);
  { auto never_wrote = open_desktop(); }
  {
    auto cleared = open_desktop();
    ASSERT_TRUE(cleared->pasteboard_clear());
  }
  {
    auto lost_it = open_desktop();
    ASSERT_TRUE(lost_it->pasteboard_write("ours for a moment"));
    auto xclip = xclip_own("theirs");
    ASSERT_EQ(read_until("theirs"), "theirs");
    lost_it.reset();
  }
  EXPECT_EQ(manager.save_requests(), 0);
}

// The bound is a second, or the patience when that is shorter (300 ms here).
TEST_F(X11DesktopTest, ExitWaitsForNoManagerAndForASilentOneOnlyUpToTheBound) {
  using std::chrono::steady_clock;
  const auto exit_time = [&] {
    auto exiting = open_desktop(300ms);
    EXPECT_TRUE(exiting->pasteboard_write("soon gone"));
    const auto start = steady_clock::now();
    exiting.reset();
    return steady_clock::now() - start;
  };
  EXPECT_LT(exit_time(), 300ms);
  EXPECT_EQ(xclip_read(), std::nullopt);  // nobody kept it

  ClipboardManager silent(server->display(), ClipboardManager::Manner::kSilent);
  const auto waited = exit_time();
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2300ms);
  EXPECT_EQ(silent.save_requests(), 0);
}

}  // namespace
}  // namespace tarnix::os::x11
