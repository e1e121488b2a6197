/*
 * Turns the shared records into JSON and back. Each tree builder is a template over the tree type:
 * built as OrderedJson it gives the page form, and built as Json the file form, with keys sorted.
 * Each reader names its members to RecordReader in the same order the builder writes them, and
 * passes a member count equal to its number of calls. List files are read element by element
 * through read_json_elements, so memory holds one element's tree at a time; a text that is not an
 * array is fully parsed only to report what it is.
 */
#include "state/records.h"

#include "state/json_text.h"
#include "state/record_reader.h"

namespace tarnix::state {
namespace {

using reading::RecordReader;

// One builder per record serves both forms: an ordered tree keeps the declaration order
// (page form), a plain tree sorts the keys (file form).

template <class J, class T, class Build>
void put_if(J& tree, const char* key, const std::optional<T>& value, Build build) {
  // An absent value leaves the key out entirely rather than writing null, which the readers take
  // as absent.
  if (value) tree[key] = build(*value);
}

template <class J>
J name_tree(auto value) {
  // Enumerations are written as their bare name string, one of the two forms enum_index reads.
  return J(std::string(name_of(value)));
}

template <class J>
J text_tree(const std::string& text) {
  return J(text);
}

template <class J>
J bool_tree(bool value) {
  return J(value);
}

template <class J>
J hotkey_tree(const HotkeyCombo& combo) {
  J tree = J::object();
  tree["keyCode"] = combo.key_code;
  tree["modifiers"] = combo.modifiers;
  return tree;
}

template <class J>
J prompt_tree(const Prompt& p) {
  // The order of these assignments is the page form's member order and must match the order in
  // which prompt_from_value reads, which is also the order of the array form.
  J tree = J::object();
  tree["id"] = p.id.to_string();
  tree["name"] = p.name;
  tree["systemPrompt"] = p.system_prompt;
  tree["provider"] = name_tree<J>(p.provider);
  tree["model"] = p.model;
  put_if(tree, "hotkey", p.hotkey, hotkey_tree<J>);
  put_if(tree, "voiceStartHotkey", p.voice_start_hotkey, hotkey_tree<J>);
  put_if(tree, "voiceStopHotkey", p.voice_stop_hotkey, hotkey_tree<J>);
  tree["inputMode"] = name_tree<J>(p.input_mode);
  tree["outputMode"] = name_tree<J>(p.output_mode);
  tree["isActive"] = p.is_active;
  tree["isDefault"] = p.is_default;
  put_if(tree, "voiceSystemPrompt", p.voice_system_prompt, text_tree<J>);
  put_if(tree, "pasteLineByLine", p.paste_line_by_line, bool_tree<J>);
  return tree;
}

template <class J>
J history_tree(const HistoryEntry& e) {
  J tree = J::object();
  tree["id"] = e.id.to_string();
  tree["timestamp"] = format_timestamp(e.timestamp);
  tree["promptId"] = e.prompt_id.to_string();
  tree["inputText"] = e.input_text;
  tree["outputText"] = e.output_text;
  tree["provider"] = name_tree<J>(e.provider);
  tree["model"] = e.model;
  tree["isError"] = e.is_error;
  put_if(tree, "errorMessage", e.error_message, text_tree<J>);
  // Lambdas here because name_tree has an auto parameter, so name_tree<J> alone is still a
  // template and cannot be passed as Build the way hotkey_tree<J> is.
  put_if(tree, "inputMode", e.input_mode, [](InputMode m) { return name_tree<J>(m); });
  put_if(tree, "outputMode", e.output_mode, [](OutputMode m) { return name_tree<J>(m); });
  put_if(tree, "systemPrompt", e.system_prompt, text_tree<J>);
  put_if(tree, "voiceInstruction", e.voice_instruction, text_tree<J>);
  return tree;
}

template <class T, class Build>
std::string page_list(const std::vector<T>& items, Build build) {
  // An ordered array, so each element keeps its declaration order in the page text; an empty
  // vector gives [].
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) list.push_back(build(item));
  return compact_text(list);
}

}  // namespace

std::string serialize_prompts(const std::vector<Prompt>& prompts) {
  return page_list(prompts, prompt_tree<OrderedJson>);
}
std::string serialize_prompt(const Prompt& p) { return compact_text(prompt_tree<OrderedJson>(p)); }
std::string serialize_hotkey_combo(const HotkeyCombo& c) {
  return compact_text(hotkey_tree<OrderedJson>(c));
}
std::string serialize_history(const std::vector<HistoryEntry>& entries) {
  return page_list(entries, history_tree<OrderedJson>);
}

Json to_file_json(const Prompt& p) { return prompt_tree<Json>(p); }
Json to_file_json(const HotkeyCombo& c) { return hotkey_tree<Json>(c); }
Json to_file_json(const HistoryEntry& e) { return history_tree<Json>(e); }
// Onboarding's only member is written directly, giving {"completed": true} or {"completed":
// false}.
Json to_file_json(const OnboardingState& s) { return Json{{"completed", s.completed}}; }

Read<HotkeyCombo> hotkey_combo_from_value(const Json& value) {
  HotkeyCombo c;
  // The count 2 matches the two calls below; finish() checks this with TARNIX_CHECK.
  RecordReader r(value, "hotkey combination", 2);
  r.required("keyCode", c.key_code, reading::uint32);
  r.required("modifiers", c.modifiers, reading::uint32);
  return r.finish(c);
}

Read<Prompt> prompt_from_value(const Json& value) {
  Prompt p;
  // 14 is the number of member calls below; adding a member to Prompt needs a call here, a line in
  // prompt_tree at the same position, and this count raised.
  RecordReader r(value, "prompt", 14);
  r.required("id", p.id, reading::uuid);
  r.required("name", p.name, reading::text);
  r.required("systemPrompt", p.system_prompt, reading::text);
  r.required("provider", p.provider, reading::enumeration<Provider>);
  r.required("model", p.model, reading::text);
  // A hotkey is itself a record read by its own RecordReader, so it may be an object or a
  // two-element array, and its errors nest, e.g. prompt: member `hotkey`: hotkey combination:
  // missing member `modifiers`.
  r.optional("hotkey", p.hotkey, hotkey_combo_from_value);
  r.optional("voiceStartHotkey", p.voice_start_hotkey, hotkey_combo_from_value);
  r.optional("voiceStopHotkey", p.voice_stop_hotkey, hotkey_combo_from_value);
  r.required("inputMode", p.input_mode, reading::enumeration<InputMode>);
  r.required("outputMode", p.output_mode, reading::enumeration<OutputMode>);
  r.required("isActive", p.is_active, reading::boolean);
  r.required("isDefault", p.is_default, reading::boolean);
  r.optional("voiceSystemPrompt", p.voice_system_prompt, reading::text);
  r.optional("pasteLineByLine", p.paste_line_by_line, reading::boolean);
  return r.finish(std::move(p));
}

Read<HistoryEntry> history_entry_from_value(const Json& value) {
  HistoryEntry e;
  // Thirteen members: the first eight are required, and the last five are optional, so an entry
  // lacking any of those five still reads.
  RecordReader r(value, "history entry", 13);
  r.required("id", e.id, reading::uuid);
  r.required("timestamp", e.timestamp, reading::timestamp);
  r.required("promptId", e.prompt_id, reading::uuid);
  r.required("inputText", e.input_text, reading::text);
  r.required("outputText", e.output_text, reading::text);
  r.required("provider", e.provider, reading::enumeration<Provider>);
  r.required("model", e.model, reading::text);
  r.required("isError", e.is_error, reading::boolean);
  r.optional("errorMessage", e.error_message, reading::text);
  r.optional("inputMode", e.input_mode, reading::enumeration<InputMode>);
  r.optional("outputMode", e.output_mode, reading::enumeration<OutputMode>);
  r.optional("systemPrompt", e.system_prompt, reading::text);
  r.optional("voiceInstruction", e.voice_instruction, reading::text);
  return r.finish(std::move(e));
}

Read<OnboardingState> onboarding_from_value(const Json& value) {
  OnboardingState s;
  RecordReader r(value, "onboarding state", 1);
  // Defaulted: a missing completed keeps false, so {} or an empty array reads as not completed,
  // while a null completed is rejected by reading::boolean.
  r.defaulted("completed", s.completed, reading::boolean);
  return r.finish(s);
}

Read<Json> parse_file_text(std::string_view text) {
  // File texts always reject duplicate keys, unlike callers of parse_json_text that may choose
  // LastWins.
  return parse_json_text(text, DuplicateKeys::Reject);
}

namespace {

// A file's list read one element at a time: the records, never the tree of the whole file.
template <class F,
          class Record = std::decay_t<decltype(*std::declval<F>()(std::declval<const Json&>()))>>
Read<std::vector<Record>> list_from_text(std::string_view text, std::string_view what,
                                         F read_element) {
  // Looks at the first non-space byte only to choose the path; the four characters skipped are
  // JSON's white space.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[') {  // not a list: says what it is
    // Not an array, or only white space: the full parse reports a parse error, or reading::list
    // reports e.g. "expected an array of prompts, found an object".
    return reading::from_text(text,
                              [&](const Json& v) { return reading::list(v, what, read_element); });
  }
  std::vector<Record> records;
  // Each element becomes a record while its tree is alive; returning the record's error text ends
  // the reading at that element.
  const auto wrong = read_json_elements(text, DuplicateKeys::Reject,
                                        [&](const Json& value) -> std::optional<std::string> {
                                          auto record = read_element(value);
                                          if (!record) return std::move(record).error();
                                          records.push_back(std::move(*record));
                                          return std::nullopt;
                                        });
  // The records read before a bad element are dropped: one bad element fails the whole list, as in
  // reading::list.
  if (wrong) return unexpected(*wrong);
  return records;
}

}  // namespace

Read<std::vector<Prompt>> prompts_from_text(std::string_view text) {
  return list_from_text(text, "prompts", prompt_from_value);
}

Read<std::vector<HistoryEntry>> history_from_text(std::string_view text) {
  return list_from_text(text, "history entries", history_entry_from_value);
}

Read<OnboardingState> onboarding_from_text(std::string_view text) {
  // Onboarding is a single object, so it takes the full parse rather than the element-by-element
  // path.
  return reading::from_text(text, onboarding_from_value);
}

}  // namespace tarnix::state
