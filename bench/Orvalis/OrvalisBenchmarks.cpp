// Rendering cost of the pretty-printer beside the same text written by hand with fmt: a
// collection of 1,000 small records in both layouts, and a nested dictionary.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Harness/Harness.hpp"
#include "Orvalis/PrettyDescriber.hpp"

namespace {

struct Entry {
  int identifier = 0;
  std::string title;
  double score = 0;
  bool done = false;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (identifier, title, score, done))

std::vector<Entry> entries() {
  std::vector<Entry> result;
  for (int index = 0; index < 1000; ++index) {
    result.push_back({index, "entry " + std::to_string(index), index * 0.5, index % 2 == 0});
  }
  return result;
}

// 20 groups of 20 keys each mapping to a small list: 400 leaves, three levels deep.
std::map<std::string, std::map<std::string, std::vector<int>>> nestedDictionary() {
  std::map<std::string, std::map<std::string, std::vector<int>>> groups;
  for (int group = 0; group < 20; ++group) {
    auto& inner = groups["group " + std::to_string(group)];
    for (int key = 0; key < 20; ++key) inner["key " + std::to_string(key)] = {group, key, group * key};
  }
  return groups;
}

// A double as the describer writes it: the shortest form that reads back, with ".0" when whole.
void appendDouble(fmt::memory_buffer& out, double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e16) {
    fmt::format_to(fmt::appender(out), "{:.1f}", value);
  } else {
    fmt::format_to(fmt::appender(out), "{}", value);
  }
}

std::string recordsByHand(const std::vector<Entry>& records, bool multiline) {
  fmt::memory_buffer out;
  if (multiline) {
    out.append(std::string_view("[\n"));
    for (std::size_t index = 0; index < records.size(); ++index) {
      const Entry& entry = records[index];
      fmt::format_to(fmt::appender(out), "    Entry(\n        identifier: {},\n        title: \"{}\",\n        score: ",
                     entry.identifier, entry.title);
      appendDouble(out, entry.score);
      fmt::format_to(fmt::appender(out), ",\n        done: {}\n    ){}", entry.done,
                     index + 1 < records.size() ? ",\n" : "");
    }
    out.append(std::string_view("\n]"));
  } else {
    out.push_back('[');
    for (std::size_t index = 0; index < records.size(); ++index) {
      const Entry& entry = records[index];
      fmt::format_to(fmt::appender(out), "{}Entry(identifier: {}, title: \"{}\", score: ", index ? ", " : "",
                     entry.identifier, entry.title);
      appendDouble(out, entry.score);
      fmt::format_to(fmt::appender(out), ", done: {})", entry.done);
    }
    out.push_back(']');
  }
  return fmt::to_string(out);
}

Orvalis::PrettyDescriber describer(const Orvalis::PrettyFormatter& formatter) {
  return Orvalis::PrettyDescriber(formatter, Orvalis::TimeZone::utc(), std::make_shared<Orvalis::DefaultMirrorProvider>());
}

void compare(const char* title, const std::vector<Entry>& records, const Orvalis::PrettyFormatter& formatter, bool multiline) {
  const auto prettyDescriber = describer(formatter);
  const platform::AnyValue value(records);
  // The reference must write the very same text, or the ratio means nothing.
  if (prettyDescriber.describe(value, false) != recordsByHand(records, multiline)) {
    std::fprintf(stderr, "%s: the hand-written text differs from the describer's\n", title);
    std::exit(1);
  }
  bench::Comparison comparison(title);
  comparison
      .add("fmt by hand", [&](std::size_t iterations) {
        for (std::size_t index = 0; index < iterations; ++index) bench::doNotOptimize(recordsByHand(records, multiline));
      })
      .add("PrettyDescriber::describe", [&](std::size_t iterations) {
        for (std::size_t index = 0; index < iterations; ++index) bench::doNotOptimize(prettyDescriber.describe(value, false));
      });
  comparison.run();
}

}  // namespace

int main() {
  const auto records = entries();
  compare("Orvalis: 1,000 records, multi-line", records, Orvalis::PrettyFormatter::multiline(4), true);
  compare("Orvalis: 1,000 records, single-line", records, Orvalis::PrettyFormatter::singleline(), false);

  const platform::AnyValue nested(nestedDictionary());
  for (const auto& formatter : {Orvalis::PrettyFormatter::multiline(4), Orvalis::PrettyFormatter::singleline()}) {
    const auto prettyDescriber = describer(formatter);
    bench::Comparison comparison(formatter.indentSize() ? "Orvalis: nested 20x20 dictionary, multi-line"
                                                        : "Orvalis: nested 20x20 dictionary, single-line");
    comparison.add("PrettyDescriber::describe", [&](std::size_t iterations) {
      for (std::size_t index = 0; index < iterations; ++index) bench::doNotOptimize(prettyDescriber.describe(nested, false));
    });
    comparison.run();
  }
}
