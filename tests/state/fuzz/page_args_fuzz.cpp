// The readers of page arguments on any JSON value a page may send: each value that reads
// is written back as a value that reads the same (a
// timestamp to the whole second). The dispatcher's own target covers the
// commands around them.

#include "state/fuzz/record_list_check.h"
#include "state/json_text.h"
#include "state/records.h"
#include "state/settings.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using namespace tarnix;
using state::Json;
using state::Read;

template <class E>
void check_name(Read<E> (*read)(const Json&), const Json& value) {
  const auto got = read(value);
  if (!got) return;
  const auto again = read(Json(state::name_of(*got)));
  TARNIX_FUZZ_REQUIRE(again && *again == *got);
}

// A record that reads is written in its file form and read again.
template <class Record>
void check_tree(Read<Record> (*read)(const Json&), const Json& value) {
  const auto got = read(value);
  if (!got) return;
  const auto again = read(state::to_file_json(*got));
  TARNIX_FUZZ_REQUIRE(again && *again == fuzzing::as_written(*got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = state::parse_json_text(fuzzing::text_of(data, size), state::DuplicateKeys::LastWins);
  if (!value) return 0;
  const state::TreeRelease release(*value);
  check_name(state::provider_from_value, *value);
  check_name(state::input_mode_from_value, *value);
  check_name(state::output_mode_from_value, *value);
  check_name(state::sound_from_value, *value);
  check_name(state::pill_size_from_value, *value);
  check_name(state::panel_size_from_value, *value);
  check_name(state::position_from_value, *value);
  check_tree(state::hotkey_combo_from_value, *value);
  check_tree(state::history_entry_from_value, *value);
  check_tree(state::onboarding_from_value, *value);

  if (const auto prompt = state::prompt_from_value(*value)) {
    const auto page = state::parse_json_text(state::serialize_prompt(*prompt), state::DuplicateKeys::Reject);
    TARNIX_FUZZ_REQUIRE(page);
    const auto again = state::prompt_from_value(*page);
    TARNIX_FUZZ_REQUIRE(again && *again == *prompt);
  }
  if (const auto settings = state::deserialize_settings_arg(*value)) {
    const auto again = state::deserialize_settings_arg(state::to_file_json(*settings));
    TARNIX_FUZZ_REQUIRE(again && *again == *settings);
  }
  if (value->is_string()) {
    if (const auto id = state::Uuid::parse(value->get_ref<const std::string&>())) {
      TARNIX_FUZZ_REQUIRE(state::Uuid::parse(id->to_string()) == id);
    }
  }
  return 0;
}
