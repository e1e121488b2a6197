/*
 * Plays a user's hands on the X server. TestKeyboard fakes key events through XTest and keeps the
 * set of held keys, so that its destructor can release each one before closing its connection.
 * Free functions set the XKB layouts with setxkbmap and set the focus to PointerRoot. SilentOwner
 * takes the CLIPBOARD on a window that never reads its events.
 */
#include "test_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

#include "child_process.h"

namespace tarnix::testing {
namespace {

Display* open_display(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) throw std::runtime_error("cannot open display " + name);
  return display;
}

}  // namespace

TestKeyboard::TestKeyboard(const std::string& display) : display_(open_display(display)) {}

TestKeyboard::~TestKeyboard() {
  // Iterates a copy, because release erases each key from held_.
  for (unsigned key : std::set(held_)) release(key);
  XCloseDisplay(display_);
}

void TestKeyboard::press(unsigned key) {
  // CurrentTime sends the event with no delay, and XSync returns only after the server has
  // processed it, so a check made afterwards already sees its effect.
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XSync(display_, False);
  held_.insert(key);
}

void TestKeyboard::release(unsigned key) {
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  XSync(display_, False);
  held_.erase(key);
}

void TestKeyboard::tap(unsigned key) {
  press(key);
  release(key);
}

int TestKeyboard::layout_group() {
  XkbStateRec state;
  if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) {
    throw std::runtime_error("no keyboard state");
  }
  // group is the index into the layout list; after setting "us,ru", 0 is us and 1 is ru.
  return state.group;
}

void set_keyboard_layout(const std::string& display, const std::string& layouts,
                         const std::string& variants) {
  SpawnOptions options;
  options.env = {{"DISPLAY", display}};
  // With the default empty variants, setxkbmap gets -variant "", so each layout takes its default
  // variant.
  const auto result = run_command({"setxkbmap", "-layout", layouts, "-variant", variants}, options);
  if (result.status != 0) throw std::runtime_error("setxkbmap failed for " + layouts);
}

void focus_pointer_root(const std::string& display_name) {
  Display* display = open_display(display_name);
  // RevertToPointerRoot keeps the focus at PointerRoot even if a window that took the focus goes
  // away.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

SilentOwner::SilentOwner(const std::string& display) : display_(open_display(display)) {
  Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  // The window never reads events, so SelectionRequests pile up unanswered. The server drops this
  // ownership only when the destructor closes the connection.
  XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window, CurrentTime);
  XSync(display_, False);
}

SilentOwner::~SilentOwner() { XCloseDisplay(display_); }

}  // namespace tarnix::testing
