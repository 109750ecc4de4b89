// Rendering cost of the pretty-printer: a collection of 1,000 small records and a nested
// dictionary, in both layouts.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Orvalis/PrettyDescriber.hpp"

namespace {

struct Entry {
  int identifier = 0;
  std::string title;
  double score = 0;
  bool done = false;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (identifier, title, score, done))

platform::AnyValue records() {
  std::vector<Entry> entries;
  for (int index = 0; index < 1000; ++index) {
    entries.push_back({index, "entry " + std::to_string(index), index * 0.5, index % 2 == 0});
  }
  return platform::AnyValue(std::move(entries));
}

// 20 groups of 20 keys each mapping to a small list: 400 leaves, three levels deep.
platform::AnyValue nestedDictionary() {
  std::map<std::string, std::map<std::string, std::vector<int>>> groups;
  for (int group = 0; group < 20; ++group) {
    auto& inner = groups["group " + std::to_string(group)];
    for (int key = 0; key < 20; ++key) inner["key " + std::to_string(key)] = {group, key, group * key};
  }
  return platform::AnyValue(std::move(groups));
}

Orvalis::PrettyDescriber describer(const Orvalis::PrettyFormatter& formatter) {
  return Orvalis::PrettyDescriber(formatter, Orvalis::TimeZone::utc(), std::make_shared<Orvalis::DefaultMirrorProvider>());
}

void render(benchmark::State& state, const platform::AnyValue& value, const Orvalis::PrettyFormatter& formatter) {
  const auto prettyDescriber = describer(formatter);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = prettyDescriber.describe(value, false);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["outputBytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void recordsMultiline(benchmark::State& state) { render(state, records(), Orvalis::PrettyFormatter::multiline(4)); }
void recordsSingleline(benchmark::State& state) { render(state, records(), Orvalis::PrettyFormatter::singleline()); }
void nestedDictionaryMultiline(benchmark::State& state) {
  render(state, nestedDictionary(), Orvalis::PrettyFormatter::multiline(4));
}
void nestedDictionarySingleline(benchmark::State& state) {
  render(state, nestedDictionary(), Orvalis::PrettyFormatter::singleline());
}

}  // namespace

BENCHMARK(recordsMultiline)->Unit(benchmark::kMillisecond);
BENCHMARK(recordsSingleline)->Unit(benchmark::kMillisecond);
BENCHMARK(nestedDictionaryMultiline)->Unit(benchmark::kMillisecond);
BENCHMARK(nestedDictionarySingleline)->Unit(benchmark::kMillisecond);
