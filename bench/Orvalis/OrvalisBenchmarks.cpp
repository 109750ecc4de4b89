// Rendering cost of the pretty-printer beside the same text written by hand with fmt: a
// collection of 1,000 small records in both layouts, and a nested dictionary.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Harness/Harness.hpp"
#include "Orvalis/PrettyDescriber.hpp"

namespace {

// One small record per element of the benchmark; the describe list below fixes the member order
// the describer writes, and both hand writers copy that order: identifier, title, score, done.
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
    // Scores are halves from 0 to 499.5 and done is true on even indices; index 3, for example,
    // gives {3, "entry 3", 1.5, false}.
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

// A double as the describer writes the ones here (halves below 500): the shortest form that
// reads back, with ".0" when whole.
void appendDouble(fmt::memory_buffer& out, double value) {
  // Whole values go through "{:.1f}" so that a score of 2.0 (index 4) reads "2.0" rather than "2",
  // while 1.5 (index 3) takes fmt's shortest form "1.5"; the 1e16 bound keeps very large whole
  // values out of the fixed-point branch.
  if (value == std::floor(value) && std::fabs(value) < 1e16) {
    fmt::format_to(fmt::appender(out), "{:.1f}", value);
  } else {
    fmt::format_to(fmt::appender(out), "{}", value);
  }
}

std::string recordsByHand(const std::vector<Entry>& records, bool multiline) {
  fmt::memory_buffer out;
  // Multi-line layout: the list's items indented four spaces, each field on its own line indented
  // eight.
  if (multiline) {
    out.append(std::string_view("[\n"));
    for (std::size_t index = 0; index < records.size(); ++index) {
      const Entry& entry = records[index];
      fmt::format_to(fmt::appender(out), "    Entry(\n        identifier: {},\n        title: \"{}\",\n        score: ",
                     entry.identifier, entry.title);
      appendDouble(out, entry.score);
      // The trailing placeholder gets ",\n" after every record but the last, so the closing "\n]"
      // follows the last ")" directly.
      fmt::format_to(fmt::appender(out), ",\n        done: {}\n    ){}", entry.done,
                     index + 1 < records.size() ? ",\n" : "");
    }
    out.append(std::string_view("\n]"));
  } else {
    out.push_back('[');
    for (std::size_t index = 0; index < records.size(); ++index) {
      const Entry& entry = records[index];
      // A ", " goes before every record but the first, giving "[Entry(...), Entry(...)]" with no
      // trailing separator.
      fmt::format_to(fmt::appender(out), "{}Entry(identifier: {}, title: \"{}\", score: ", index ? ", " : "",
                     entry.identifier, entry.title);
      appendDouble(out, entry.score);
      fmt::format_to(fmt::appender(out), ", done: {})", entry.done);
    }
    out.push_back(']');
  }
  return fmt::to_string(out);
}

using NestedDictionary = std::map<std::string, std::map<std::string, std::vector<int>>>;

// The keys here sort as the describer sorts its entries ("\"key 1\": ..." before "\"key 10\":
// ..."), so the map's own order is the describer's.
std::string nestedByHand(const NestedDictionary& groups, bool multiline) {
  fmt::memory_buffer out;
  // Writes one leaf vector: on one line through fmt::join ({2, 3, 6} for group 2, key 3 becomes
  // "[2, 3, 6]"), or one number per line indented four past `indent` with the closing bracket at
  // `indent` itself.
  const auto list = [&](const std::vector<int>& numbers, std::string_view indent) {
    if (!multiline) {
      fmt::format_to(fmt::appender(out), "[{}]", fmt::join(numbers, ", "));
      return;
    }
    out.append(std::string_view("[\n"));
    for (std::size_t index = 0; index < numbers.size(); ++index) {
      fmt::format_to(fmt::appender(out), "{}    {}{}", indent, numbers[index], index + 1 < numbers.size() ? ",\n" : "\n");
    }
    fmt::format_to(fmt::appender(out), "{}]", indent);
  };
  // Both nesting levels open and separate with the same strings; only the closing brackets differ,
  // by their indentation.
  const std::string_view open = multiline ? "[\n" : "[";
  const std::string_view separator = multiline ? ",\n" : ", ";
  out.append(open);
  std::size_t groupIndex = 0;
  for (const auto& [group, inner] : groups) {
    // The post-increment puts the separator before every group except the first; the key loop
    // below does the same.
    if (groupIndex++ > 0) out.append(separator);
    fmt::format_to(fmt::appender(out), "{}\"{}\": ", multiline ? "    " : "", group);
    out.append(open);
    std::size_t keyIndex = 0;
    for (const auto& [key, numbers] : inner) {
      if (keyIndex++ > 0) out.append(separator);
      fmt::format_to(fmt::appender(out), "{}\"{}\": ", multiline ? "        " : "", key);
      list(numbers, multiline ? "        " : "");
    }
    out.append(multiline ? std::string_view("\n    ]") : std::string_view("]"));
  }
  out.append(multiline ? std::string_view("\n]") : std::string_view("]"));
  return fmt::to_string(out);
}

// The describer is built from the formatter each time compare runs, so each layout gets its own.
Orvalis::PrettyDescriber describer(const Orvalis::PrettyFormatter& formatter) {
  return Orvalis::PrettyDescriber(formatter, Orvalis::TimeZone::utc(), std::make_shared<Orvalis::DefaultMirrorProvider>());
}

// Times the describer against `byHand`, which must write the very same text, or the ratio
// means nothing.
template <typename Value, typename ByHand>
void compare(const char* title, const Value& subject, const Orvalis::PrettyFormatter& formatter, ByHand byHand) {
  const auto prettyDescriber = describer(formatter);
  const platform::AnyValue value(subject);
  // The two texts are checked once for exact equality before any timing; on a mismatch the program
  // stops with status 1 instead of reporting a ratio.
  if (prettyDescriber.describe(value, false) != byHand(subject)) {
    std::fprintf(stderr, "%s: the hand-written text differs from the describer's\n", title);
    std::exit(1);
  }
  bench::Comparison comparison(title);
  comparison
      .add("fmt by hand", [&](std::size_t iterations) {
        // Each result goes to bench::doNotOptimize so that the string built by every iteration
        // counts as used.
        for (std::size_t index = 0; index < iterations; ++index) bench::doNotOptimize(byHand(subject));
      })
      .add("PrettyDescriber::describe", [&](std::size_t iterations) {
        for (std::size_t index = 0; index < iterations; ++index) bench::doNotOptimize(prettyDescriber.describe(value, false));
      });
  comparison.run();
}

}  // namespace

int main() {
  const auto records = entries();
  const auto nested = nestedDictionary();
  for (const bool multiline : {true, false}) {
    // The hand writers indent by four spaces per level, so the 4 here and their space literals
    // must change together or the check in compare fails.
    const auto formatter = multiline ? Orvalis::PrettyFormatter::multiline(4) : Orvalis::PrettyFormatter::singleline();
    compare(multiline ? "Orvalis: 1,000 records, multi-line" : "Orvalis: 1,000 records, single-line", records, formatter,
            [multiline](const std::vector<Entry>& subject) { return recordsByHand(subject, multiline); });
    compare(multiline ? "Orvalis: nested 20x20 dictionary, multi-line" : "Orvalis: nested 20x20 dictionary, single-line",
            nested, formatter, [multiline](const NestedDictionary& subject) { return nestedByHand(subject, multiline); });
  }
}
