/*
 * Ties each enumeration to its JSON names through a specialization of EnumNames: names holds the
 * spellings indexed by ordinal and what names the kind of value in words, while enum_name looks a
 * value up by its ordinal.
 */
#pragma once

// The JSON names of every enumeration, in declaration order: a value's ordinal is its index.

#include <array>
#include <cstddef>
#include <string_view>

#include "state/records.h"

namespace tarnix::state {

// Only declared, so enum_name on an enumeration without a specialization does not compile.
template <class E>
struct EnumNames;

template <>
struct EnumNames<InputMode> {
  static constexpr std::string_view what = "input mode";
  // The position in the array is the ordinal, so reordering these names or the enumerators changes
  // which name a value gets.
  static constexpr std::array<std::string_view, 4> names{"text", "voice", "textVoice", "smartVoice"};
};

template <>
struct EnumNames<OutputMode> {
  static constexpr std::string_view what = "output mode";
  static constexpr std::array<std::string_view, 3> names{"paste", "overlay", "clipboard"};
};

template <>
struct EnumNames<Provider> {
  static constexpr std::string_view what = "provider";
  static constexpr std::array<std::string_view, 4> names{"openai", "anthropic", "ollama", "google"};
};

template <>
struct EnumNames<Position> {
  static constexpr std::string_view what = "position";
  static constexpr std::array<std::string_view, 7> names{
      "topLeft", "topCenter", "topRight", "center", "bottomLeft", "bottomCenter", "bottomRight"};
};

template <>
struct EnumNames<PillSize> {
  static constexpr std::string_view what = "pill size";
  static constexpr std::array<std::string_view, 4> names{"basic", "small", "medium", "large"};
};

template <>
struct EnumNames<PanelSize> {
  static constexpr std::string_view what = "panel size";
  // Shares three spellings with pill size; each table is looked up only through its own type.
  static constexpr std::array<std::string_view, 3> names{"small", "medium", "large"};
};

template <>
struct EnumNames<Sound> {
  static constexpr std::string_view what = "sound";
  static constexpr std::array<std::string_view, 25> names{
      "none",  "pop",  "tink",   "glass", "hero",  "submarine", "basso", "funk",   "sosumi",
      "ping",  "morse", "blow",  "bottle", "frog", "purr",      "bell",  "bubble", "chime",
      "chirp", "click", "drop",  "knock", "marimba", "pluck",   "whistle"};
};

template <class E>
constexpr std::string_view enum_name(E value) {
  // The value must be a declared enumerator; example: static_cast<OutputMode>(1) reads names[1],
  // "overlay".
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace tarnix::state
