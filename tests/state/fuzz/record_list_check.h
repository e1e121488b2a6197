#pragma once

// The invariant of a file that holds a list of records: what reads writes back, in the file
// form and in the page form, as text that reads as the same records (timestamps to the
// whole second: the fraction is not written).

#include <string>
#include <string_view>
#include <vector>

#include "state/json_text.h"
#include "state/records.h"
#include "testing/fuzz/fuzz_support.h"

namespace tarnix::fuzzing {

// A record as its written form reads back.
template <class Record>
Record as_written(Record r) {
  return r;
}
inline state::HistoryEntry as_written(state::HistoryEntry e) {
  e.timestamp = state::Timestamp(e.timestamp.second(), {});
  return e;
}

template <class Record>
void check_record_list(std::string_view text,
                       state::Read<std::vector<Record>> (*from_text)(std::string_view),
                       state::Read<Record> (*from_value)(const state::Json&),
                       std::string (*page_text)(const std::vector<Record>&)) {
  const auto read = from_text(text);
  if (!read) {
    TARNIX_FUZZ_REQUIRE(!read.error().empty());
    return;
  }
  std::vector<Record> written;
  state::Json file = state::Json::array();
  for (const Record& record : *read) {
    written.push_back(as_written(record));
    file.push_back(state::to_file_json(record));
  }
  const auto again = from_text(state::pretty_text(file));
  TARNIX_FUZZ_REQUIRE(again && *again == written);

  const auto page = state::parse_json_text(page_text(*read), state::DuplicateKeys::Reject);
  TARNIX_FUZZ_REQUIRE(page && page->is_array() && page->size() == read->size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    const auto element = from_value((*page)[i]);
    TARNIX_FUZZ_REQUIRE(element && *element == written[i]);
  }
}

}  // namespace tarnix::fuzzing
