/*
 * Reads page-command arguments by key through the read template. It finds the member, runs a
 * reader for that kind and wraps any failure, with the key and command name, into the argument
 * error. Text kinds add byte bounds on top of the state readers, numbers narrow to float without
 * an undefined conversion, and prompt lists bound each prompt's texts.
 */
#include "commands/call.h"

#include <cmath>
#include <limits>
#include <optional>

#include "state/json_text.h"
#include "state/record_reader.h"

namespace tarnix::commands {
namespace {

// The result kind is whatever the reader's Result holds, so one template serves every reader. A
// missing key gives, for example, "invalid args `id` for command `x`: command x missing required
// key id".
template <class F>
auto read(const Call& call, std::string_view key, F reader)
    -> Arg<std::decay_t<decltype(*reader(call.args))>> {
  const auto argument_error = [&](const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + reason;
  };
  const auto member = call.args.find(key);
  if (member == call.args.end()) {
    return unexpected(
        argument_error("command " + call.name + " missing required key " + std::string(key)));
  }
  auto value = reader(*member);
  if (!value) return unexpected(argument_error(value.error()));
  return std::move(*value);
}

// Rounds to the nearest float as the hardware does, without the undefined conversion of a
// double outside the float range: from the midpoint between FLT_MAX and 2^128 on, the
// nearest is the infinity (ties go to the even neighbour, and FLT_MAX is odd).
float to_float(double value) {
  // Any finite double at or past this value rounds to infinity, because the tie at exactly this
  // value goes away from FLT_MAX's odd mantissa. NaN and the infinities skip this branch and go
  // through the plain cast.
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half of its last step
  if (std::isfinite(value) && std::fabs(value) >= kOverflow) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return value > 0 ? kInfinity : -kInfinity;
  }
  return static_cast<float>(value);
}

// "systemPrompt holds 52428800 bytes, at most 1048576", or nothing for a text within.
std::optional<std::string> beyond(std::string_view member, std::string_view text,
                                  std::size_t bound) {
  if (text.size() <= bound) return std::nullopt;
  return std::string(member) + " holds " + std::to_string(text.size()) + " bytes, at most " +
         std::to_string(bound);
}

std::optional<std::string> beyond_bounds(const state::Prompt& p) {
  // Only the first text over its bound is reported, checked in this order. A prompt without a
  // voice prompt skips that last check.
  if (auto e = beyond("name", p.name, kMaxShortText)) return e;
  if (auto e = beyond("model", p.model, kMaxShortText)) return e;
  if (auto e = beyond("systemPrompt", p.system_prompt, kMaxPromptText)) return e;
  if (p.voice_system_prompt)
    return beyond("voiceSystemPrompt", *p.voice_system_prompt, kMaxPromptText);
  return std::nullopt;
}

state::Read<state::Prompt> bounded_prompt_from_value(const shell::Json& value) {
  auto prompt = state::prompt_from_value(value);
  if (!prompt) return prompt;
  // A parse error comes back first; bounds are checked only on a prompt that parsed.
  if (auto e = beyond_bounds(*prompt)) return unexpected(std::move(*e));
  return prompt;
}

}  // namespace

Arg<bool> Call::boolean(std::string_view key) const {
  return read(*this, key, state::reading::boolean);
}
Arg<std::string> Call::text(std::string_view key) const {
  return read(*this, key, state::reading::text);
}
Arg<std::string> Call::short_text(std::string_view key) const {
  return read(*this, key, [](const shell::Json& v) -> state::Read<std::string> {
    auto text = state::reading::text(v);
    if (!text) return text;
    // The bound counts bytes, not characters, so at most 1365 three-byte characters fit in the
    // 4096 bytes.
    if (auto e = beyond("the text", *text, kMaxShortText)) return unexpected(std::move(*e));
    return text;
  });
}
Arg<float> Call::number(std::string_view key) const {
  return read(*this, key, [](const shell::Json& v) -> state::Read<float> {
    auto number = state::reading::number(v);
    // The error is moved into a new Result that carries a float.
    if (!number) return unexpected(std::move(number).error());
    return to_float(*number);
  });
}
Arg<state::Uuid> Call::uuid(std::string_view key) const {
  return read(*this, key, state::reading::uuid);
}
Arg<state::Provider> Call::provider(std::string_view key) const {
  return read(*this, key, state::provider_from_value);
}
Arg<state::AppSettings> Call::settings(std::string_view key) const {
  return read(*this, key, [](const shell::Json& v) -> state::Read<state::AppSettings> {
    auto settings = state::deserialize_settings_arg(v);
    if (!settings) return settings;
    if (auto e = beyond("ollamaBaseURL", settings->ollama_base_url, kMaxShortText)) {
      return unexpected(std::move(*e));
    }
    return settings;
  });
}
Arg<std::vector<state::Prompt>> Call::prompts(std::string_view key) const {
  return read(*this, key, [](const shell::Json& v) {
    return state::reading::list(v, "prompts", bounded_prompt_from_value);
  });
}

std::string json_text_of(std::string_view text) {
  // The text is wrapped as a JSON string value and serialized compactly, which leaves escaping to
  // the JSON writer.
  return state::compact_text(shell::Json(std::string(text)));
}
std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace tarnix::commands
