#include "Orvalis/Formatters.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace Orvalis {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char character) { return static_cast<unsigned char>(character) < 0x80; });
}

namespace {

// The NFC form in UTF-8: byte order of UTF-8 is the order of Unicode scalar values.
std::string composed(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

// One character break iterator per thread: creating one loads rules, cloning is cheap.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(created) : nullptr;
  }();
  return iterator.get();
}

// open, the parts joined with separator, close: built in place, without re-copying.
std::string enclosed(std::string_view open, const std::vector<std::string>& parts, std::string_view separator,
                     std::string_view close) {
  std::string text;
  std::size_t length = open.size() + close.size();
  for (const auto& part : parts) length += part.size() + separator.size();
  text.reserve(length);
  text += open;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) text += separator;
    text += parts[index];
  }
  text += close;
  return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  return enclosed({}, parts, separator, {});
}

std::vector<std::string> entryTexts(const DictionaryEntries& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const auto& [key, value] : entries) texts.push_back(key + ": " + value);
  sortTexts(texts);
  return texts;
}

std::vector<std::string> tupleTexts(const TupleElements& elements) {
  std::vector<std::string> texts;
  texts.reserve(elements.size());
  for (const auto& [label, value] : elements) texts.push_back(label ? *label + ": " + value : value);
  return texts;
}

std::vector<std::string> fieldTexts(const ObjectFields& fields) {
  std::vector<std::string> texts;
  texts.reserve(fields.size());
  for (const auto& [label, value] : fields) texts.push_back(label + ": " + value);
  return texts;
}

}  // namespace

namespace {

// Appends the lines of text, each after indentSize blanks, joined with "\n".
void appendIndented(std::string& result, std::string_view text, std::int64_t indentSize) {
  // A line feed is a character of its own unless it ends "\r\n": the grapheme cluster rules
  // GB3 to GB5 of UAX #29 join CR LF and break around every other control, whatever marks
  // follow, so this byte test gives the same lines as walking the characters.
  const std::size_t indent = static_cast<std::size_t>(std::max<std::int64_t>(indentSize, 0));
  bool firstLine = true;
  std::size_t lineStart = 0;
  auto addLine = [&](std::size_t lineEnd) {
    if (lineEnd == lineStart) return;
    if (!firstLine) result += '\n';
    firstLine = false;
    result.append(indent, ' ');
    result.append(text.substr(lineStart, lineEnd - lineStart));
  };
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\n' && (index == 0 || text[index - 1] != '\r')) {
      addLine(index);
      lineStart = index + 1;
    }
  }
  addLine(text.size());
}

// open, the parts joined with ",\n" and indented as one block, close.
std::string multilineBlock(std::string_view open, const std::vector<std::string>& parts, std::int64_t indentSize,
                           std::string_view close) {
  const std::string block = joined(parts, ",\n");
  const std::size_t lines = static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) + 1;
  std::string result;
  result.reserve(open.size() + block.size() + lines * static_cast<std::size_t>(std::max<std::int64_t>(indentSize, 0)) +
                 close.size());
  result += open;
  appendIndented(result, block, indentSize);
  result += close;
  return result;
}

}  // namespace

std::string indented(std::string_view text, std::int64_t indentSize) {
  std::string result;
  appendIndented(result, text, indentSize);
  return result;
}

std::string removingEnclosingParentheses(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::string(text);
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) return std::string(text);
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  iterator->setText(unicode);
  const int32_t firstEnd = iterator->following(0);
  const int32_t lastStart = iterator->preceding(unicode.length());
  // "(" and ")" are one UTF-16 unit each: the characters are exactly them when their
  // clusters are one unit long, and they are two characters, not one "()" cluster.
  if (firstEnd != 1 || lastStart != unicode.length() - 1 || lastStart < 1) return std::string(text);
  return std::string(text.substr(1, text.size() - 2));
}

bool comesBefore(std::string_view left, std::string_view right) {
  if (isAscii(left) && isAscii(right)) return left < right;
  return composed(left) < composed(right);
}

void sortTexts(std::vector<std::string>& texts) {
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return isAscii(text); })) {
    // Entries often come in order already (a std::map's keys): then there is nothing to move.
    if (!std::is_sorted(texts.begin(), texts.end())) std::stable_sort(texts.begin(), texts.end());
    return;
  }
  std::vector<std::string> keys;
  keys.reserve(texts.size());
  for (const auto& text : texts) keys.push_back(composed(text));
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) { return keys[left] < keys[right]; });
  std::vector<std::string> sorted;
  sorted.reserve(texts.size());
  for (const std::size_t index : order) sorted.push_back(std::move(texts[index]));
  texts = std::move(sorted);
}

std::string MultilineFormatter::formatCollection(const std::vector<std::string>& elements) const {
  return multilineBlock("[\n", elements, indentSize_, "\n]");
}

std::string MultilineFormatter::formatDictionary(const DictionaryEntries& entries) const {
  return multilineBlock("[\n", entryTexts(entries), indentSize_, "\n]");
}

std::string MultilineFormatter::formatTuple(const TupleElements& elements) const {
  return multilineBlock("(\n", tupleTexts(elements), indentSize_, "\n)");
}

std::string MultilineFormatter::formatObject(const std::string& typeName, const ObjectFields& fields) const {
  if (fields.size() == 1) return typeName + "(" + fields.front().first + ": " + fields.front().second + ")";
  return multilineBlock(typeName + "(\n", fieldTexts(fields), indentSize_, "\n)");
}

std::string SinglelineFormatter::formatCollection(const std::vector<std::string>& elements) const {
  return enclosed("[", elements, ", ", "]");
}

std::string SinglelineFormatter::formatDictionary(const DictionaryEntries& entries) const {
  return enclosed("[", entryTexts(entries), ", ", "]");
}

std::string SinglelineFormatter::formatTuple(const TupleElements& elements) const {
  return enclosed("(", tupleTexts(elements), ", ", ")");
}

std::string SinglelineFormatter::formatObject(const std::string& typeName, const ObjectFields& fields) const {
  return enclosed(typeName + "(", fieldTexts(fields), ", ", ")");
}

}  // namespace Orvalis
