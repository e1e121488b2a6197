#pragma once

// One page command as the commands see it: its arguments, read by key and kind, and the
// answer it gives.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "state/records.h"
#include "state/settings.h"

namespace tarnix::commands {

// The most a page may store in one text: far beyond any real value, small enough that what
// is stored stays far within what a state file may hold. Longer is an argument error.
inline constexpr std::size_t kMaxShortText = std::size_t{4} << 10;   // a key, an address, a name
inline constexpr std::size_t kMaxPromptText = std::size_t{1} << 20;  // a system prompt

// An argument, or the argument error that rejects the call.
template <class T>
using Arg = Result<T, std::string>;

struct Call {
  shell::App app;
  std::string name;
  shell::Json args;  // an object; members that are not the command's keys are ignored

  Arg<bool> boolean(std::string_view key) const;
  Arg<std::string> text(std::string_view key) const;
  // A text of at most kMaxShortText bytes.
  Arg<std::string> short_text(std::string_view key) const;
  // Any JSON number, as a 32-bit float: beyond its range it is an infinity.
  Arg<float> number(std::string_view key) const;
  Arg<state::Uuid> uuid(std::string_view key) const;
  Arg<state::Provider> provider(std::string_view key) const;
  // Texts within the bounds above.
  Arg<state::AppSettings> settings(std::string_view key) const;
  Arg<std::vector<state::Prompt>> prompts(std::string_view key) const;
};

// What a command answers: a JSON value, a failure text, or nothing at all (the
// application restarts).
struct Answer {
  enum class Kind { Value, Failure, Nothing };
  Kind kind;
  std::string text;  // compact JSON text, or the failure text

  static Answer json(std::string json_text) { return {Kind::Value, std::move(json_text)}; }
  static Answer null() { return {Kind::Value, "null"}; }
  static Answer failure(std::string text) { return {Kind::Failure, std::move(text)}; }
  static Answer nothing() { return {Kind::Nothing, {}}; }
};

// A text or a bool as its JSON value.
std::string json_text_of(std::string_view text);
std::string json_bool(bool value);

using SyncCommand = Answer (*)(const Call&);
using AsyncCommand = runtime::Task<Answer> (*)(Call);

}  // namespace tarnix::commands
