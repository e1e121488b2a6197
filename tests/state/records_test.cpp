/*
 * Tests reading and writing of the state records: prompts, hotkey combos, history entries,
 * onboarding state, prompt lists, timestamps, UUIDs and enumerations. Most read checks are
 * table-driven. Each case turns JSON text into a record with a reader, writes the record back in
 * the compact page form, and then either compares the result byte for byte or checks that the
 * error contains a given fragment. Other tests fix the exact page form (serialize_*) and file form
 * (pretty_text of to_file_json), and read both back to an equal record. Timestamp tests cover
 * years 0001 to 9999 at nanosecond precision.
 */
#include "state/records.h"

#include "state/json_text.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include <gtest/gtest.h>

namespace tarnix::state {
namespace {

using namespace std::chrono;

// Reads a whole text with a value reader and writes what it read in the page form.
template <class Reader, class Writer>
std::function<Read<std::string>(std::string_view)> through(Reader read, Writer write) {
  // Reader and writer are captured by value, so the returned function outlives the arguments. A
  // parse failure and a record failure both pass their error on unchanged, so a case's expected
  // fragment may come from either stage: "parse error" comes from parse_file_text, and "missing
  // member" comes from the record reader.
  return [read, write](std::string_view text) -> Read<std::string> {
    auto value = parse_file_text(text);
    if (!value) return unexpected(value.error());
    auto record = read(*value);
    if (!record) return unexpected(record.error());
    return write(*record);
  };
}

const auto prompt = through(prompt_from_value, serialize_prompt);
const auto hotkey = through(hotkey_combo_from_value, serialize_hotkey_combo);
// An entry is written as a one-element history list, which is why entry_page builds a "[{...}]"
// array rather than a bare object.
const auto entry = through(history_entry_from_value,
                           [](const HistoryEntry& e) { return serialize_history({e}); });
// The onboarding reader takes raw text, not a parsed value, and the writer here reports only the
// completed flag, so these cases compare just "true" or "false".
const auto onboarding_round_trip = [](std::string_view text) -> Read<std::string> {
  auto state = onboarding_from_text(text);
  if (!state) return unexpected(state.error());
  return std::string(state->completed ? "true" : "false");
};
// Takes raw text like the onboarding reader, so a top-level shape error ("expected an array of
// prompts") comes from prompts_from_text itself.
const auto prompts_round_trip = [](std::string_view text) -> Read<std::string> {
  auto list = prompts_from_text(text);
  if (!list) return unexpected(list.error());
  return serialize_prompts(*list);
};

// Lower-case hyphenated form of the id that prompt_page writes. The UUID cases spell the same
// value other ways and expect this exact text back.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

using Members = std::vector<std::pair<std::string, std::string>>;

// A record's text: `base` with each change applied (a new value, "" to remove the member, or
// a key the base lacks, which goes first).
std::string object_text(Members members, const Members& changes) {
  // Changes apply in order, and each one finds its key by linear search. A key that is not found
  // is pushed to the front, so several new keys end up in reverse order: changes {extra, z} give
  // {"z":1,"extra":...,"id":...}. That also tests member order independence.
  for (const auto& [key, value] : changes) {
    const auto found = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == key; });
    if (found == members.end()) {
      // Inserted at the front rather than the back, so the first member of the result varies with
      // the changes made.
      members.insert(members.begin(), {key, value});
    } else if (value.empty()) {
      members.erase(found);
    } else {
      found->second = value;
    }
  }
  std::string text = "{";
  // A comma is added once the text holds more than "{". Members [("a","1"),("b","2")] give
  // {"a":1,"b":2}. Values are pasted in as raw JSON, so string values must carry their own quotes.
  for (const auto& [key, value] : members) text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
  return text + "}";
}

// Raw JSON values in the same order the page form writes them. None of the optional members
// (hotkey, voice ones, pasteLineByLine) are included; cases add those through changes.
const Members kPrompt = {{"id", "\"" + std::string(kId) + "\""}, {"name", R"("N")"}, {"systemPrompt", R"("S")"},
                         {"provider", R"("openai")"}, {"model", R"("m")"}, {"inputMode", R"("text")"},
                         {"outputMode", R"("paste")"}, {"isActive", "true"}, {"isDefault", "false"}};

// With no changes this is the plain prompt whose page form is prompt_page().
std::string prompt_text(const Members& changes = {}) { return object_text(kPrompt, changes); }

// The page form of kPrompt with the given provider and hotkey members.
std::string prompt_page(std::string_view provider = "openai", std::string_view hotkeys = "") {
  // The hotkeys text is spliced between model and inputMode and must end with its own comma. An
  // example is "\"hotkey\":{...}," in the "only hotkey present" case, where keyCode is written
  // before modifiers even though the input gave modifiers first.
  return R"({"id":")" + std::string(kId) + R"(","name":"N","systemPrompt":"S","provider":")" +
         std::string(provider) + R"(","model":"m",)" + std::string(hotkeys) +
         R"("inputMode":"text","outputMode":"paste","isActive":true,"isDefault":false})";
}

// The timestamp is already in the written form (whole seconds, upper-case T and Z), so
// entry_page("2024-03-01T10:00:00Z") is the plain round trip of kEntry.
const Members kEntry = {{"id", R"("00000000-0000-4000-8000-000000000001")"},
                        {"timestamp", R"("2024-03-01T10:00:00Z")"},
                        {"promptId", R"("00000000-0000-4000-8000-000000000002")"},
                        {"inputText", R"("i")"}, {"outputText", R"("o")"}, {"provider", R"("ollama")"},
                        {"model", R"("m")"}, {"isError", "false"}};

std::string entry_text(const Members& changes) { return object_text(kEntry, changes); }
// Replaces only the timestamp and adds the quotes, so a case passes the bare timestamp text.
std::string at(std::string_view timestamp) { return entry_text({{"timestamp", "\"" + std::string(timestamp) + "\""}}); }
// The page form of the history list holding kEntry with its timestamp and trailing members.
std::string entry_page(std::string_view timestamp, std::string_view extra = "") {
  // `extra` follows isError and must start with its own comma, matching the optional members the
  // writer adds after it.
  return R"([{"id":"00000000-0000-4000-8000-000000000001","timestamp":")" + std::string(timestamp) +
         R"(","promptId":"00000000-0000-4000-8000-000000000002","inputText":"i","outputText":"o",)"
         R"("provider":"ollama","model":"m","isError":false)" + std::string(extra) + "}]";
}

// Swaps in a different spelling of the id. A valid spelling must come back as kId in canonical
// form.
std::string uuid_id(std::string_view text) { return prompt_text({{"id", "\"" + std::string(text) + "\""}}); }

struct ReadCase {
  const char* what;
  std::function<Read<std::string>(std::string_view)> read;
  std::string text;
  // An empty expectation marks a failure case, so no success case can expect an empty written
  // text.
  std::string written;  // the page form after reading; empty: the read must fail
  // Matched as a substring, so a short fragment such as "RFC 3339" covers many different failures.
  std::string error;  // part of the failure's description
};

// gtest uses this overload to print the parameter in failure output, showing the description and
// input instead of raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what << ": " << c.text; }

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, GivesTheRecordOrSaysWhatIsWrong) {
  const ReadCase& c = GetParam();
  const auto got = c.read(c.text);
  if (c.written.empty()) {
    // gtest evaluates the streamed message only when the assertion fails, so *got is taken only
    // when the read unexpectedly succeeded. ASSERT stops the test before error() is called on a
    // value.
    ASSERT_FALSE(got) << "read " << *got;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
  } else {
    // Likewise, got.error() is read only when the read failed.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.written);
  }
}

// Worked examples from the table. "offset west across the new year": 20:30 at -05:30 is 02:00 UTC
// the next day, 2025-01-01. "year 0000": 00:30 at +00:30 is 00:00 UTC. The same instant at +00:01
// falls before year 0000 and is rejected. In "prompt as an array" the positions follow the page
// form's member order: the object in position 7 comes back as voiceStartHotkey, and the final
// false comes back as pasteLineByLine.
const ReadCase kReadCases[] = {
    // Members, unknown keys, absent optionals.
    {"plain prompt", prompt, prompt_text(), prompt_page()},
    {"members in another order", prompt,
     R"({"isDefault":false,"isActive":true,"outputMode":"paste","inputMode":"text","model":"m",)"
     R"("provider":"openai","systemPrompt":"S","name":"N","id":")" + std::string(kId) + "\"}",
     prompt_page()},
    {"unknown members are skipped", prompt, prompt_text({{"extra", R"({"deep":[1,{"x":null}]})"}, {"z", "1"}}),
     prompt_page()},
    {"null optional is absent", prompt, prompt_text({{"hotkey", "null"}, {"pasteLineByLine", "null"}}), prompt_page()},
    {"only hotkey present", prompt, prompt_text({{"hotkey", R"({"modifiers":786432,"keyCode":17})"}}),
     prompt_page("openai", R"("hotkey":{"keyCode":17,"modifiers":786432},)")},
    {"missing required member", prompt, prompt_text({{"isDefault", ""}}), "", "missing member `isDefault`"},
    {"required member null", prompt, prompt_text({{"model", "null"}}), "", "member `model`: expected a string, found null"},
    {"text of another type", prompt, prompt_text({{"name", "7"}}), "", "member `name`: expected a string, found an integer"},
    {"bool as a number", prompt, prompt_text({{"isActive", "1"}}), "", "member `isActive`: expected true or false"},
    // Enumerations.
    {"provider names are case-sensitive", prompt, prompt_text({{"provider", R"("Google")"}}), "",
     "unknown provider \"Google\", expected one of \"openai\", \"anthropic\", \"ollama\", \"google\""},
    {"provider as one-member object", prompt, prompt_text({{"provider", R"({"google":null})"}}), prompt_page("google")},
    {"provider object with a value", prompt, prompt_text({{"provider", R"({"google":[{"x":1}]})"}}), "",
     "member `provider`: expected a provider name or an object {\"name\": null}, found an object whose member "
     "\"google\" is an array"},
    {"provider object with two members", prompt, prompt_text({{"provider", R"({"google":null,"openai":null})"}}), "",
     "member `provider`: expected a provider name or an object {\"name\": null}, found an object with 2 members"},
    {"a long unknown name is cut in the message", prompt,
     prompt_text({{"provider", "\"" + std::string(100000, 'g') + "\""}}), "",
     "unknown provider \"" + std::string(kExcerptBytes, 'g') + "\u2026\", expected one of"},
    {"provider empty object", prompt, prompt_text({{"provider", "{}"}}), "", "member `provider`"},
    {"provider as a number", prompt, prompt_text({{"provider", "3"}}), "", "found an integer"},
    {"unknown input mode", prompt, prompt_text({{"inputMode", R"("speech")"}}), "", "unknown input mode \"speech\""},
    // Array form.
    {"prompt as an array", prompt,
     "[\"" + std::string(kId) +
         R"(","N","S","openai","m",null,{"keyCode":1,"modifiers":0},null,"text","paste",true,false,null,false])",
     R"({"id":")" + std::string(kId) +
         R"(","name":"N","systemPrompt":"S","provider":"openai","model":"m","voiceStartHotkey":{"keyCode":1,"modifiers":0},"inputMode":"text","outputMode":"paste","isActive":true,"isDefault":false,"pasteLineByLine":false})"},
    {"prompt array too short", prompt,
     "[\"" + std::string(kId) + R"(","N","S","openai","m",null,null,null,"text","paste",true,false,null])", "",
     "13 members, expected 14"},
    {"prompt array too long", prompt,
     "[\"" + std::string(kId) + R"(","N","S","openai","m",null,null,null,"text","paste",true,false,null,null,1])",
     "", "15 members, expected 14"},
    {"hotkey array form", hotkey, "[17, 1966080]", R"({"keyCode":17,"modifiers":1966080})"},
    {"record of another JSON type", hotkey, "17", "", "expected an object or an array"},
    // Duplicates and trailing text.
    {"duplicate member", prompt, prompt_text().insert(1, R"("name":"A",)"), "", "duplicate member \"name\""},
    {"duplicate inside a nested record", prompt,
     prompt_text({{"hotkey", R"({"keyCode":1,"keyCode":2,"modifiers":0})"}}), "", "duplicate member \"keyCode\""},
    {"duplicate inside an unknown member", prompt, prompt_text({{"x", R"({"a":1,"a":1})"}}), "", "duplicate member \"a\""},
    {"trailing white space", prompt, prompt_text() + " \n\t", prompt_page()},
    {"trailing characters", prompt, prompt_text() + " x", "", "parse error"},
    // UUIDs.
    {"UUID in braces, upper case", prompt, uuid_id("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), prompt_page()},
    {"UUID as 32 digits", prompt, uuid_id("0f8fad5bd9cb469fa16570867728950e"), prompt_page()},
    {"UUID as URN", prompt, uuid_id("urn:uuid:0f8fad5b-d9cb-469f-A165-70867728950e"), prompt_page()},
    {"UUID with 31 digits", prompt, uuid_id("0f8fad5bd9cb469fa16570867728950"), "", "not a UUID"},
    {"UUID with a misplaced hyphen", prompt, uuid_id("0f8fad5bd-9cb-469f-a165-70867728950e"), "", "not a UUID"},
    {"UUID with a non-hex digit", prompt, uuid_id("0f8fad5b-d9cb-469f-a165-70867728950g"), "", "not a UUID"},
    {"UUID in braces without hyphens", prompt, uuid_id("{0f8fad5bd9cb469fa16570867728950e}"), "", "not a UUID"},
    {"URN prefix in upper case", prompt, uuid_id("URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"), "", "not a UUID"},
    // Integers.
    {"keyCode -1", hotkey, R"({"keyCode":-1,"modifiers":0})", "", "out of range 0..4294967295"},
    {"keyCode 2^32", hotkey, R"({"keyCode":4294967296,"modifiers":0})", "", "out of range"},
    {"keyCode 2^32-1 and all four flags", hotkey, R"({"keyCode":4294967295,"modifiers":1966080})",
     R"({"keyCode":4294967295,"modifiers":1966080})"},
    {"keyCode in fraction form", hotkey, R"({"keyCode":17.0,"modifiers":0})", "", "found a fractional number"},
    {"keyCode as a string", hotkey, R"({"keyCode":"17","modifiers":0})", "", "found a string"},
    // Timestamps.
    {"space, offset east", entry, at("2024-03-01 12:00:00+02:00"), entry_page("2024-03-01T10:00:00Z")},
    {"lower-case t and z, fraction dropped", entry, at("2024-03-01t10:00:00.999999999999z"),
     entry_page("2024-03-01T10:00:00Z")},
    {"offset west across the new year", entry, at("2024-12-31T20:30:00-05:30"), entry_page("2025-01-01T02:00:00Z")},
    {"leap day", entry, at("2024-02-29T00:00:00Z"), entry_page("2024-02-29T00:00:00Z")},
    {"leap second folds into the next second", entry, at("2016-12-31T23:59:60Z"), entry_page("2017-01-01T00:00:00Z")},
    {"no leap day in 2023", entry, at("2023-02-29T00:00:00Z"), "", "RFC 3339"},
    {"no offset", entry, at("2024-03-01T10:00:00"), "", "RFC 3339"},
    {"offset without minutes", entry, at("2024-03-01T10:00:00+02"), "", "RFC 3339"},
    {"hour 24", entry, at("2024-03-01T24:00:00Z"), "", "RFC 3339"},
    {"one-digit month", entry, at("2024-3-01T10:00:00Z"), "", "RFC 3339"},
    {"point without digits", entry, at("2024-03-01T10:00:00.Z"), "", "RFC 3339"},
    {"text after the timestamp", entry, at("2024-03-01T10:00:00Z "), "", "RFC 3339"},
    {"date only", entry, at("2024-03-01"), "", "RFC 3339"},
    // Every year the text form writes, far outside the range of a 64-bit nanosecond count.
    {"year 0001", entry, at("0001-01-01T00:00:00Z"), entry_page("0001-01-01T00:00:00Z")},
    {"year 1600, leap day", entry, at("1600-02-29T12:34:56.123456789Z"), entry_page("1600-02-29T12:34:56Z")},
    {"year 2300", entry, at("2300-01-01T00:00:00+01:00"), entry_page("2299-12-31T23:00:00Z")},
    {"year 9999, last second", entry, at("9999-12-31T23:59:59.999999999Z"), entry_page("9999-12-31T23:59:59Z")},
    {"year 0000", entry, at("0000-01-01T00:30:00+00:30"), entry_page("0000-01-01T00:00:00Z")},
    {"offset carries it before year 0000", entry, at("0000-01-01T00:00:00+00:01"), "", "RFC 3339"},
    {"offset carries it past year 9999", entry, at("9999-12-31T23:59:59-00:01"), "", "RFC 3339"},
    {"timestamp as a number", entry, entry_text({{"timestamp", "1709287200"}}), "", "found an integer"},
    {"history entry optionals", entry,
     entry_text({{"inputMode", R"({"voice":null})"}, {"outputMode", "null"}, {"errorMessage", R"("e")"}}),
     entry_page("2024-03-01T10:00:00Z", R"(,"errorMessage":"e","inputMode":"voice")")},
    {"history entry without isError", entry, entry_text({{"isError", ""}}), "", "missing member `isError`"},
    // Onboarding state.
    {"completed", onboarding_round_trip, R"({"completed": true})", "true"},
    {"empty object", onboarding_round_trip, "{}", "false"},
    {"empty array", onboarding_round_trip, "[]", "false"},
    {"array of one bool", onboarding_round_trip, "[true]", "true"},
    {"completed null", onboarding_round_trip, R"({"completed":null})", "", "expected true or false, found null"},
    {"array of two", onboarding_round_trip, "[true,false]", "", "2 members, expected 1"},
    {"a second object after it", onboarding_round_trip, R"({"completed":true} {"completed":false})", "", "parse error"},
    // Lists.
    {"empty list", prompts_round_trip, "[]", "[]"},
    {"list of one", prompts_round_trip, "[" + prompt_text() + "]", "[" + prompt_page() + "]"},
    {"one bad element fails the list", prompts_round_trip, "[" + prompt_text() + "," + prompt_text({{"provider", "\"x\""}}) + "]",
     "", "element 1: prompt: member `provider`"},
    {"top-level object", prompts_round_trip, R"({"prompts":[]})", "", "expected an array of prompts"},
};

// Each case's description becomes its test name. gtest accepts only letters, digits and
// underscores in a name and needs names to be unique, so "keyCode 2^32" becomes "keyCode_2_32".
// Two descriptions differing only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Records, Reading, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c) {
                             // The cast keeps isalnum away from negative char values, which are
                             // undefined behaviour for it.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// Both written forms, byte for byte, and back.

Prompt full_prompt() {
  Prompt p;
  p.id = *Uuid::parse(kId);
  p.name = "Ünïcode ✓ \"quoted\"";
  p.system_prompt = "line\nbreak\ttab\\ \x01";
  p.provider = Provider::Google;
  p.model = "gemini";
  p.hotkey = HotkeyCombo{17, kControlFlag | kOptionFlag};
  p.voice_start_hotkey = HotkeyCombo{15, kCommandFlag};
  p.voice_stop_hotkey = HotkeyCombo{59, 0};
  p.input_mode = InputMode::SmartVoice;
  p.output_mode = OutputMode::Clipboard;
  p.is_active = false;
  p.is_default = true;
  // An empty string is present, not absent, so "voiceSystemPrompt":"" must still appear in both
  // forms.
  p.voice_system_prompt = "";
  p.paste_line_by_line = false;
  return p;
}

// Shows that the page form keeps a fixed member order, while the file form lists keys
// alphabetically with two-space indentation.
TEST(RecordForms, FullPromptPageAndFileForms) {
  const Prompt p = full_prompt();
  const std::string page =
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Ünïcode ✓ \"quoted\"",)"
      R"("systemPrompt":"line\nbreak\ttab\\ \u0001","provider":"google","model":"gemini",)"
      R"("hotkey":{"keyCode":17,"modifiers":786432},"voiceStartHotkey":{"keyCode":15,"modifiers":1048576},)"
      R"("voiceStopHotkey":{"keyCode":59,"modifiers":0},"inputMode":"smartVoice","outputMode":"clipboard",)"
      R"("isActive":false,"isDefault":true,"voiceSystemPrompt":"","pasteLineByLine":false})";
  EXPECT_EQ(serialize_prompt(p), page);
  // A list is its elements' page forms joined by commas, and the same record may appear twice.
  EXPECT_EQ(serialize_prompts({p, p}), "[" + page + "," + page + "]");
  EXPECT_EQ(serialize_prompts({}), "[]");

  const std::string file = pretty_text(to_file_json(p));
  EXPECT_EQ(file, R"({
  "hotkey": {
    "keyCode": 17,
    "modifiers": 786432
  },
  "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "inputMode": "smartVoice",
  "isActive": false,
  "isDefault": true,
  "model": "gemini",
  "name": "Ünïcode ✓ \"quoted\"",
  "outputMode": "clipboard",
  "pasteLineByLine": false,
  "provider": "google",
  "systemPrompt": "line\nbreak\ttab\\ \u0001",
  "voiceStartHotkey": {
    "keyCode": 15,
    "modifiers": 1048576
  },
  "voiceStopHotkey": {
    "keyCode": 59,
    "modifiers": 0
  },
  "voiceSystemPrompt": ""
})");

  // parse_file_text reads both the compact and the indented text, and each must give back a record
  // equal to p.
  for (const auto& text : {page, file}) {
    const auto back = prompt_from_value(*parse_file_text(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
  }
}

TEST(RecordForms, AbsentOptionalsAreLeftOutOfBothForms) {
  Prompt p = full_prompt();
  // Only optionals are reset; the hotkey stays, to show that leaving members out is decided member
  // by member.
  p.voice_start_hotkey.reset();
  p.voice_stop_hotkey.reset();
  p.voice_system_prompt.reset();
  p.paste_line_by_line.reset();
  const std::string page = serialize_prompt(p);
  // This one search covers voiceStartHotkey, voiceStopHotkey and voiceSystemPrompt.
  EXPECT_EQ(page.find("voice"), std::string::npos);
  // full_prompt's output mode is clipboard, so "paste" could only come from pasteLineByLine.
  EXPECT_EQ(page.find("paste"), std::string::npos);
  EXPECT_NE(page.find("\"hotkey\""), std::string::npos);
  const Json file = to_file_json(p);
  EXPECT_FALSE(file.contains("voiceStartHotkey") || file.contains("pasteLineByLine"));
  // Reading absent members back leaves them empty, so the record is equal again.
  EXPECT_EQ(*prompt_from_value(file), p);
}

HistoryEntry full_entry() {
  HistoryEntry e;
  e.id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  // Whole seconds, so the file round trip below can compare the entry exactly.
  e.timestamp = Timestamp{sys_days{2024y / 3 / 1} + 10h + 5min + 7s};
  e.prompt_id = *Uuid::parse("00000000-0000-4000-8000-000000000002");
  e.input_text = "in";
  e.output_text = "out";
  e.provider = Provider::Anthropic;
  e.model = "claude";
  e.is_error = true;
  e.error_message = "Anthropic 500: boom";
  e.input_mode = InputMode::TextVoice;
  e.output_mode = OutputMode::Overlay;
  e.system_prompt = "sys";
  e.voice_instruction = "make it short";
  return e;
}

// As with prompts, the page form writes optional members after isError in a fixed order, while the
// file form sorts keys alphabetically.
TEST(RecordForms, FullHistoryEntryPageAndFileForms) {
  const HistoryEntry e = full_entry();
  const std::string page =
      R"({"id":"00000000-0000-4000-8000-000000000001","timestamp":"2024-03-01T10:05:07Z",)"
      R"("promptId":"00000000-0000-4000-8000-000000000002","inputText":"in","outputText":"out",)"
      R"("provider":"anthropic","model":"claude","isError":true,"errorMessage":"Anthropic 500: boom",)"
      R"("inputMode":"textVoice","outputMode":"overlay","systemPrompt":"sys","voiceInstruction":"make it short"})";
  EXPECT_EQ(serialize_history({e}), "[" + page + "]");
  EXPECT_EQ(serialize_history({}), "[]");
  EXPECT_EQ(pretty_text(to_file_json(e)), R"({
  "errorMessage": "Anthropic 500: boom",
  "id": "00000000-0000-4000-8000-000000000001",
  "inputMode": "textVoice",
  "inputText": "in",
  "isError": true,
  "model": "claude",
  "outputMode": "overlay",
  "outputText": "out",
  "promptId": "00000000-0000-4000-8000-000000000002",
  "provider": "anthropic",
  "systemPrompt": "sys",
  "timestamp": "2024-03-01T10:05:07Z",
  "voiceInstruction": "make it short"
})");
  const auto back = history_entry_from_value(to_file_json(e));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, e);
}

TEST(RecordForms, TimestampsAreWrittenInWholeSecondsWithTheFractionDropped) {
  const auto second = sys_days{2024y / 3 / 1} + 10h + 5min + 7s;
  HistoryEntry e = full_entry();
  // Just under the next second: 10:05:07.999999999 must still be written as :07, not rounded up to
  // :08.
  e.timestamp = second + 999'999'999ns;
  EXPECT_EQ(format_timestamp(e.timestamp), "2024-03-01T10:05:07Z");
  // The file form stores whole seconds, so reading it back gives the second the instant lies in,
  // not the original instant.
  EXPECT_EQ(history_entry_from_value(to_file_json(e))->timestamp, Timestamp(second));
  // Before 1970 the second is still the one the instant lies in.
  EXPECT_EQ(format_timestamp(Timestamp{sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms}),
            "1969-12-31T23:59:59Z");
  // Reading, unlike writing, keeps the fraction: ".25" becomes 250 ms.
  EXPECT_EQ(parse_timestamp("2024-03-01T10:05:07.25Z"), Timestamp(second + 250ms));
}

// Instants of the years 0001 to 9999, far outside what one 64-bit count of nanoseconds holds
// (1677 to 2262), keep their nanoseconds and their order.
TEST(Timestamps, EveryYearOfTheTextFormRoundTripsAtFullPrecisionAndInOrder) {
  // text is what is read, instant is the exact value expected, and written is the whole-second
  // text expected back.
  const struct {
    const char* text;
    Timestamp instant;
    const char* written;
  } cases[] = {
      {"0001-01-01T00:00:00Z", Timestamp{sys_days{1y / 1 / 1}}, "0001-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00.000000001Z", Timestamp{sys_days{1y / 1 / 1}, 1ns}, "0001-01-01T00:00:00Z"},
      {"1600-02-29T23:59:59.999999999Z", Timestamp{sys_days{1600y / 2 / 29} + 23h + 59min + 59s, 999'999'999ns},
       "1600-02-29T23:59:59Z"},
      {"1600-03-01T01:00:00+01:00", Timestamp{sys_days{1600y / 3 / 1}}, "1600-03-01T00:00:00Z"},
      {"1677-09-21T00:12:43.145224191Z", Timestamp{sys_days{1677y / 9 / 21} + 12min + 43s, 145'224'191ns},
       "1677-09-21T00:12:43Z"},  // one nanosecond before a 64-bit count's first instant
      {"2262-04-11T23:47:16.854775808Z", Timestamp{sys_days{2262y / 4 / 11} + 23h + 47min + 16s, 854'775'808ns},
       "2262-04-11T23:47:16Z"},  // one nanosecond after its last
      {"2300-01-01T00:00:00.5Z", Timestamp{sys_days{2300y / 1 / 1} + 500ms}, "2300-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999998Z", Timestamp{sys_days{9999y / 12 / 31} + 23h + 59min + 59s, 999'999'998ns},
       "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999Z", Timestamp{sys_days{9999y / 12 / 31} + 23h + 59min + 59s, 999'999'999ns},
       "9999-12-31T23:59:59Z"},
  };
  // The cases are listed in ascending time, so comparing each with the one before checks ordering
  // across the 1677 and 2262 bounds.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    const auto read = parse_timestamp(cases[i].text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, cases[i].instant);
    EXPECT_EQ(format_timestamp(*read), cases[i].written);
    // Reading the written form gives the instant cut to its second. For example,
    // 2300-01-01T00:00:00.5Z comes back as 2300-01-01T00:00:00.
    EXPECT_EQ(parse_timestamp(cases[i].written), Timestamp(read->second()));
    if (i > 0) {
      EXPECT_LT(*parse_timestamp(cases[i - 1].text), *read);
    }
  }
  // A timestamp keeps the second and the nanoseconds into it apart, whatever it was made from.
  const Timestamp before_epoch{sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 250ms};
  // Before 1970 the second is the earlier one and the subsecond stays positive, 250 ms, never -750
  // ms.
  EXPECT_EQ(before_epoch.second(), sys_days{1969y / 12 / 31} + 23h + 59min + 59s);
  EXPECT_EQ(before_epoch.subsecond(), 250ms);
  // Negative nanoseconds borrow from the second: 2300-01-01 minus 1 ns becomes 2299-12-31T23:59:59
  // plus 999,999,999 ns.
  EXPECT_EQ(Timestamp(sys_days{2300y / 1 / 1}, -1ns),
            Timestamp(sys_days{2299y / 12 / 31} + 23h + 59min + 59s, 999'999'999ns));
  // Nanoseconds of a second or more carry into the second: 2500 ms becomes 2 s plus 500 ms.
  EXPECT_EQ(Timestamp(sys_days{2300y / 1 / 1}, 2500ms), Timestamp(sys_days{2300y / 1 / 1} + 2s, 500ms));
}

TEST(RecordForms, EnumerationsWriteTheirNames) {
  // serialize gives a quoted JSON string, while name_of below gives the bare name.
  EXPECT_EQ(serialize(Provider::Google), "\"google\"");
  EXPECT_EQ(serialize(InputMode::TextVoice), "\"textVoice\"");
  EXPECT_EQ(serialize(OutputMode::Clipboard), "\"clipboard\"");
  EXPECT_EQ(serialize(Sound::Whistle), "\"whistle\"");
  EXPECT_EQ(serialize(Sound::None), "\"none\"");
  EXPECT_EQ(name_of(Position::BottomCenter), "bottomCenter");
  EXPECT_EQ(name_of(PillSize::Basic), "basic");
  EXPECT_EQ(name_of(PanelSize::Large), "large");
  EXPECT_EQ(*sound_from_value("sosumi"), Sound::Sosumi);
  // The one-member object form accepted for providers also works for pill sizes.
  EXPECT_EQ(*pill_size_from_value(Json{{"large", nullptr}}), PillSize::Large);
  // "basic" is a pill size name but not a panel size name, so each reader accepts only its own
  // enumeration's names.
  EXPECT_FALSE(panel_size_from_value("basic"));
  // A one-element array is not an accepted form for an enumeration value.
  EXPECT_FALSE(position_from_value(Json::array({"center"})));
}

TEST(Uuids, FreshOnesAreVersionFourVariantOneAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid id = Uuid::random_v4();
    const std::string text = id.to_string();
    // 32 hex digits and 4 hyphens in the canonical form.
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group, which holds the version.
    EXPECT_EQ(text[14], '4');
    // Index 19 is the first digit of the fourth group; its top bits make it one of 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    // The written text parses back to the same value.
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(text);
  }
  // Across 1000 draws, any repeat would shrink the set.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tarnix::state
