// prompts.json as the user's disk may hold it.

#include "state/fuzz/record_list_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  fuzzing::check_record_list<state::Prompt>(fuzzing::text_of(data, size), state::prompts_from_text,
                                            state::prompt_from_value, state::serialize_prompts);
  return 0;
}
