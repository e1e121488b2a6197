#include "os/x11/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>

namespace tarnix::os::x11 {
namespace {

struct KeyboardDeleter {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The group a key takes when `group` is selected: keys with fewer groups wrap, clamp or
// redirect it as their group info says.
int group_of_key(XkbDescPtr xkb, unsigned key, int group) {
  const unsigned char info = XkbKeyGroupInfo(xkb, key);
  const int groups = XkbNumGroups(info);
  if (group < groups) return group;
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      const int target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    default:
      return group % groups;
  }
}

// The key that types `letter` on the first level when `group` is selected, `position` first.
// `own_group`: only keys that have that group themselves, not by wrapping it onto another.
std::optional<unsigned> key_in_group(XkbDescPtr xkb, KeySym letter, int group, unsigned position,
                                     bool own_group) {
  auto types = [&](unsigned key) {
    if (key < xkb->min_key_code || key > xkb->max_key_code) return false;
    const int groups = XkbKeyNumGroups(xkb, key);
    if (groups == 0 || (own_group && groups <= group)) return false;
    return XkbKeySymEntry(xkb, key, 0, group_of_key(xkb, key, group)) == letter;
  };
  if (types(position)) return position;
  for (unsigned key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
    if (types(key)) return key;
  }
  return std::nullopt;
}

}  // namespace

LetterKey find_letter_key(Display* display, unsigned long letter, unsigned position) {
  XkbStateRec state;
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return {position, std::nullopt};
  std::unique_ptr<XkbDescRec, KeyboardDeleter> xkb(
      XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd));
  if (!xkb) return {position, std::nullopt};

  const int active = state.group;
  if (auto key = key_in_group(xkb.get(), letter, active, position, false)) {
    return {*key, std::nullopt};
  }
  for (int group = 0; group < XkbNumKbdGroups; ++group) {
    if (group == active) continue;
    if (auto key = key_in_group(xkb.get(), letter, group, position, true)) return {*key, group};
  }
  return {position, std::nullopt};
}

}  // namespace tarnix::os::x11
