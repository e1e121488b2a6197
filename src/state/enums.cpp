/*
 * Gives each enumeration its text forms from the shared name tables: name_of returns the bare
 * name, serialize the name as a JSON string, and each *_from_value hands the value to
 * reading::enumeration for that type.
 */
#include "state/enum_names.h"
#include "state/record_reader.h"
#include "state/records.h"

namespace tarnix::state {
namespace {

template <class E>
std::string quoted_name(E value) {
  // Every name in the tables is letters only, so quotes alone make a valid JSON string; example:
  // the provider at index 2 gives "ollama" with its quotes.
  return '"' + std::string(enum_name(value)) + '"';  // names need no escaping
}

}  // namespace

std::string_view name_of(InputMode v) { return enum_name(v); }
std::string_view name_of(OutputMode v) { return enum_name(v); }
std::string_view name_of(Provider v) { return enum_name(v); }
std::string_view name_of(Position v) { return enum_name(v); }
std::string_view name_of(PillSize v) { return enum_name(v); }
std::string_view name_of(PanelSize v) { return enum_name(v); }
std::string_view name_of(Sound v) { return enum_name(v); }

// Only these four types have serialize.
std::string serialize(Provider v) { return quoted_name(v); }
std::string serialize(InputMode v) { return quoted_name(v); }
std::string serialize(OutputMode v) { return quoted_name(v); }
std::string serialize(Sound v) { return quoted_name(v); }

Read<Provider> provider_from_value(const Json& v) { return reading::enumeration<Provider>(v); }
Read<InputMode> input_mode_from_value(const Json& v) { return reading::enumeration<InputMode>(v); }
Read<OutputMode> output_mode_from_value(const Json& v) { return reading::enumeration<OutputMode>(v); }
Read<Sound> sound_from_value(const Json& v) { return reading::enumeration<Sound>(v); }
Read<PillSize> pill_size_from_value(const Json& v) { return reading::enumeration<PillSize>(v); }
Read<PanelSize> panel_size_from_value(const Json& v) { return reading::enumeration<PanelSize>(v); }
Read<Position> position_from_value(const Json& v) { return reading::enumeration<Position>(v); }

}  // namespace tarnix::state
