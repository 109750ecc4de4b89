#include "TarvoLogging/Core/Logger+Feedback.hpp"

#include <algorithm>
#include <set>

#include "TarvoLogging/Core/LineDifference.hpp"
#include "TarvoLogging/Core/Redaction.hpp"
#include "Util/Redacted.hpp"

namespace TarvoLogging {

namespace {

// Every line feed ends a line; a trailing one leaves a final empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  result.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  result.push_back(text.substr(start));
  return result;
}

std::vector<std::string_view> trimmed(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> result;
  result.reserve(lines.size());
  for (const std::string_view line : lines) result.push_back(withoutSurroundingWhitespace(line));
  return result;
}

struct Entry {
  char mark;  // ' ' kept, '-' removed, '+' inserted
  std::string_view line;
};

}  // namespace

platform::Mirror RedactingMirrorProvider::reflect(const platform::AnyValue& value) const {
  platform::Mirror plain = value.mirror();
  const auto* redacted = value.as<Util::Redacted>();
  if (redacted == nullptr) return plain;
  const std::set<std::string> hidden = redacted->redacting();
  std::vector<platform::Mirror::Child> children;
  children.reserve(plain.children().size());
  for (const platform::Mirror::Child& child : plain.children()) {
    if (child.label == "redacting") continue;
    if (child.label && hidden.contains(*child.label)) {
      children.push_back({child.label, platform::AnyValue(Orvalis::RedactedValue())});
    } else {
      children.push_back(child);
    }
  }
  return platform::Mirror(value, std::move(children), plain.displayStyle());
}

// Never destroyed: records drained at exit are rendered after the exit-time destructors of
// everything made after the logging queue.
const Orvalis::PrettyDescriber& prettyDescriber() {
  static const Orvalis::PrettyDescriber* const describer =
      new Orvalis::PrettyDescriber(Orvalis::PrettyFormatter::multiline(4), Orvalis::TimeZone::current(),
                                   std::make_shared<const RedactingMirrorProvider>());
  return *describer;
}

std::string renderingDiff(std::string_view oldRendering, std::string_view newRendering) {
  if (oldRendering == newRendering) return "unchanged";
  const std::vector<std::string_view> oldLines = lines(oldRendering);
  const std::vector<std::string_view> newLines = lines(newRendering);

  // Lines are equal when equal without surrounding whitespace: the script is computed on the
  // trimmed views, and its offsets pick the untrimmed lines.
  const auto [removals, insertions] = shortestEditScript(trimmed(oldLines), trimmed(newLines));

  std::vector<Entry> entries;
  entries.reserve(oldLines.size() + insertions.size());
  for (const std::string_view line : oldLines) entries.push_back({' ', line});
  for (const std::size_t offset : removals) entries[offset].mark = '-';
  // An insertion goes to its new offset, moved on by the removed entries among the first
  // `offset` entries as the list stands; those it then moves past are not counted again.
  for (const std::size_t offset : insertions) {
    const auto removedBefore =
        std::count_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](const Entry& entry) { return entry.mark == '-'; });
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(offset) + removedBefore, Entry{'+', newLines[offset]});
  }

  std::size_t size = 0;
  for (const Entry& entry : entries) size += entry.line.size() + 3;
  std::string result;
  result.reserve(size);
  for (const Entry& entry : entries) {
    result += '\n';
    result += entry.mark;
    result += ' ';
    result += entry.line;
  }
  return result;
}

std::string stateDiff(const platform::AnyValue& oldState, const platform::AnyValue& newState) {
  const Orvalis::PrettyDescriber& describer = prettyDescriber();
  return renderingDiff(describer.describe(oldState, false), describer.describe(newState, false));
}

namespace details {

SourceLocation effectsLoggingLocation() {
  return SourceLocation::fromStaticTexts(__FILE__, "logging(metadata:level:_:)", 31);
}

SourceLocation reducerLoggingLocation() {
  return SourceLocation::fromStaticTexts(__FILE__, "logging(reduce:level:metadata:)", 40);
}

std::string requestMessage(const platform::AnyValue& request) {
  return "Request: " + prettyDescriber().describe(request, false);
}

std::string reductionMessage(const platform::AnyValue& event, const platform::AnyValue& oldState,
                             const platform::AnyValue& newState) {
  return "reduced: " + prettyDescriber().describe(event, false) + ",\ninto: " + stateDiff(oldState, newState);
}

}  // namespace details

}  // namespace TarvoLogging
