// history.json as the user's disk may hold it.

#include "state/fuzz/record_list_check.h"

// Reads the fuzz bytes as a history file and runs the shared record-list round-trip check with the
// history readers and page writer. It returns 0 on every input that does not fail a check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  fuzzing::check_record_list<state::HistoryEntry>(fuzzing::text_of(data, size),
                                                  state::history_from_text,
                                                  state::history_entry_from_value,
                                                  state::serialize_history);
  return 0;
}
