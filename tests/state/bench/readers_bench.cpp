// What reading prompts.json and history.json costs as the lists grow, beside a plain parse
// of the same text by the JSON library, which is the floor: each reader's time divided by the
// plain parse's at the same size shows whether the checks on top grow with the list.
//
//   build/default/tests/state/bench/state_readers_bench --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true   (one line)

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "state/json_text.h"
#include "state/prompts.h"
#include "state/records.h"

namespace tarnix::state {
namespace {

// Builds the text of a prompts list of `count` records by cycling through the built-in prompts.
// Each copy gets a fresh random id and has its index appended to its name, so no two records are
// alike. For example, with 3 built-ins, record 4 copies built-in 1 and is named "<name> 4".
std::string prompts_text(std::size_t count) {
  Json list = Json::array();
  const auto built_in = default_prompts();
  for (std::size_t i = 0; i < count; ++i) {
    Prompt p = built_in[i % built_in.size()];
    p.id = Uuid::random_v4();
    p.name += " " + std::to_string(i);
    list.push_back(to_file_json(p));
  }
  return pretty_text(list);
}

std::string history_text(std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    HistoryEntry e;
    e.id = Uuid::random_v4();
    // Each entry's time is one whole second after the previous one, counted from a fixed second,
    // so every timestamp in the list differs.
    e.timestamp = std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000 + static_cast<long>(i)}};
    // The entry's own id doubles as its prompt id, which is enough to give each record a
    // well-formed promptId.
    e.prompt_id = e.id;
    e.input_text = "the selected text of run " + std::to_string(i);
    e.output_text = "what the model answered to run " + std::to_string(i);
    e.model = "gpt-5.4-mini";
    e.input_mode = InputMode::Text;
    e.output_mode = OutputMode::Paste;
    list.push_back(to_file_json(e));
  }
  return pretty_text(list);
}

enum class File { Prompts, History };

// Builds the text for each (file, size) pair once and keeps it in a function-local map. The plain
// parse and both readers of that file therefore time exactly the same bytes. An empty cached
// string means the text has not been built yet.
const std::string& text_of(File file, std::size_t count) {
  static std::map<std::pair<File, std::size_t>, std::string> texts;
  auto& text = texts[{file, count}];
  if (text.empty()) text = file == File::Prompts ? prompts_text(count) : history_text(count);
  return text;
}

template <class Read>
void run(benchmark::State& state, File file, Read read) {
  // The text is fetched before the timed loop, so building it on the first call is never counted
  // in the timings.
  const std::string& text = text_of(file, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = read(text);
    // Keeps the parsed result alive, so the compiler cannot drop the read as unused work.
    benchmark::DoNotOptimize(value);
  }
  // Reporting bytes per run lets the output show throughput, which stays flat as the size grows
  // when the cost is linear.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void PlainParsePrompts(benchmark::State& s) { run(s, File::Prompts, [](const std::string& t) { return Json::parse(t); }); }
void ParseJsonTextPrompts(benchmark::State& s) {
  run(s, File::Prompts, [](const std::string& t) { return parse_json_text(t, DuplicateKeys::Reject); });
}
void PromptsFromText(benchmark::State& s) { run(s, File::Prompts, [](const std::string& t) { return prompts_from_text(t); }); }
void PlainParseHistory(benchmark::State& s) { run(s, File::History, [](const std::string& t) { return Json::parse(t); }); }
void ParseJsonTextHistory(benchmark::State& s) {
  run(s, File::History, [](const std::string& t) { return parse_json_text(t, DuplicateKeys::Reject); });
}
void HistoryFromText(benchmark::State& s) { run(s, File::History, [](const std::string& t) { return history_from_text(t); }); }

// Each benchmark runs on lists of 1,000, 10,000 and 100,000 records, and its times are reported in
// milliseconds.
#define SIZES ->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
BENCHMARK(PlainParsePrompts) SIZES;
BENCHMARK(ParseJsonTextPrompts) SIZES;
BENCHMARK(PromptsFromText) SIZES;
BENCHMARK(PlainParseHistory) SIZES;
BENCHMARK(ParseJsonTextHistory) SIZES;
BENCHMARK(HistoryFromText) SIZES;

}  // namespace
}  // namespace tarnix::state

BENCHMARK_MAIN();
