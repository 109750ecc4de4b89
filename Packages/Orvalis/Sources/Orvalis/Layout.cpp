/*
 * Implements the layouts' out-of-line steps: buffer growth, the choice of a streaming layout for a
 * formatter, dictionary ordering, and the collecting layout's blocks. StreamingLayout::of gives a
 * streaming layout only when the formatter's dynamic type is exactly MultilineFormatter or
 * SinglelineFormatter; otherwise the caller falls back to FormatterLayout. For all-ASCII
 * dictionaries the streaming layout sorts entry indices by comparing the pieces of each "key:
 * value", with no joined strings built, and writes each entry as three leaves. FormatterLayout
 * keeps a stack of frames, one per open block, and hands each frame to the formatter when it
 * closes.
 */
#include "Orvalis/Layout.hpp"

#include <array>
#include <numeric>
#include <typeinfo>
#include <utility>

namespace Orvalis::detail {

namespace {

// Whether the text the pieces of `left` make comes before the one of `right`, byte by byte:
// the order of the joined texts, without joining them.
bool joinedBefore(const std::array<std::string_view, 3>& left, const std::array<std::string_view, 3>& right) {
  std::size_t leftPiece = 0;
  std::size_t rightPiece = 0;
  std::string_view leftRest = left[0];
  std::string_view rightRest = right[0];
  while (true) {
    while (leftRest.empty() && leftPiece + 1 < left.size()) leftRest = left[++leftPiece];
    while (rightRest.empty() && rightPiece + 1 < right.size()) rightRest = right[++rightPiece];
    // Once either side runs out, left comes first only if left ended and right did not: a prefix
    // comes first, and equal texts give false, as a strict order needs. For example, "ab: 1"
    // against "a: 1": "a" matches, then "b" meets ":" from the next piece, and ":" is the smaller
    // byte, so "a: 1" comes first.
    if (leftRest.empty() || rightRest.empty()) return leftRest.empty() && !rightRest.empty();
    const std::size_t common = std::min(leftRest.size(), rightRest.size());
    if (const int order = leftRest.substr(0, common).compare(rightRest.substr(0, common)); order != 0) return order < 0;
    leftRest.remove_prefix(common);
    rightRest.remove_prefix(common);
  }
}

DictionaryEntries entryTexts(std::string_view texts, const std::vector<EntrySpans>& entries) {
  DictionaryEntries result;
  result.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    result.emplace_back(texts.substr(key.offset, key.size), texts.substr(value.offset, value.size));
  }
  return result;
}

}  // namespace

void TextBuffer::grow(std::size_t needed) {
  // At first the string's own inline room: a short part rendered apart allocates nothing.
  storage_.resize(std::max({2 * storage_.size(), size_ + needed, storage_.capacity()}));
}

std::optional<StreamingLayout> StreamingLayout::of(const PrettyFormatterProtocol& formatter, TextBuffer& out) {
  // typeid matches the exact type, so a subclass gets no streaming layout and its overrides still
  // run.
  if (typeid(formatter) == typeid(MultilineFormatter)) {
    const auto indentSize = static_cast<const MultilineFormatter&>(formatter).indentSize();
    // A negative indent counts as 0, as in MultilineFormatter.
    return StreamingLayout(out, static_cast<std::size_t>(std::max<std::int64_t>(indentSize, 0)));
  }
  if (typeid(formatter) == typeid(SinglelineFormatter)) return StreamingLayout(out, std::nullopt);
  return std::nullopt;
}

void StreamingLayout::collection(const std::vector<std::string>& elements) {
  openBlock(BlockKind::collection, {}, elements.size());
  for (const std::string& element : elements) {
    beginPart(std::nullopt);
    leaf(element);
  }
  closeBlock();
}

void StreamingLayout::dictionary(DictionaryEntries entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (auto& [key, value] : entries) {
    // Entries are taken by value, so each key's buffer is reused for its text instead of copied.
    std::string text = std::move(key);
    text.reserve(text.size() + 2 + value.size());
    text.append(": ").append(value);
    texts.push_back(std::move(text));
  }
  sortTexts(texts);
  collection(texts);
}

void StreamingLayout::dictionary(std::string_view texts, const std::vector<EntrySpans>& entries,
                                 std::vector<std::size_t>& order) {
  // Only ASCII texts order byte by byte (as sortTexts orders them); the others take the
  // general way.
  if (!isAscii(texts)) return dictionary(entryTexts(texts, entries));
  const auto pieces = [&](std::size_t index) {
    const EntrySpans& entry = entries[index];
    return std::array<std::string_view, 3>{texts.substr(entry.key.offset, entry.key.size), ": ",
                                           texts.substr(entry.value.offset, entry.value.size)};
  };
  const auto before = [&](std::size_t left, std::size_t right) { return joinedBefore(pieces(left), pieces(right)); };
  // The caller's vector is reused across calls; it is resized and refilled, so its old contents
  // never matter.
  order.resize(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Entries often come in order already (a std::map's keys): then there is nothing to move.
  if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
  // Each entry as the leaf "key: value", written in its three pieces.
  openBlock(BlockKind::collection, {}, entries.size());
  for (const std::size_t index : order) {
    const auto [key, separator, value] = pieces(index);
    beginPart(std::nullopt);
    // Key and value go through leaf, so line feeds inside them are indented like any other part's.
    leaf(key);
    leaf(separator);
    leaf(value);
  }
  closeBlock();
}

void FormatterLayout::dictionary(std::string_view texts, const std::vector<EntrySpans>& entries, std::vector<std::size_t>&) {
  dictionary(entryTexts(texts, entries));
}

void FormatterLayout::openBlock(BlockKind kind, std::string_view typeName, std::size_t partCount) {
  frames_.push_back({kind, std::string(typeName), {}, {}});
  frames_.back().labels.reserve(partCount);
  frames_.back().parts.reserve(partCount);
}

void FormatterLayout::beginPart(std::optional<std::string_view> label) {
  Frame& frame = frames_.back();
  frame.labels.emplace_back(label ? std::optional<std::string>(*label) : std::nullopt);
  frame.parts.emplace_back();
}

void FormatterLayout::closeBlock() {
  // The frame is popped before append, so the formatted block lands in the enclosing frame's
  // current part, or in the output at top level.
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  switch (frame.kind) {
    case BlockKind::collection: append(formatter_.formatCollection(frame.parts)); break;
    case BlockKind::tuple: {
      TupleElements elements;
      for (std::size_t index = 0; index < frame.parts.size(); ++index) {
        elements.emplace_back(std::move(frame.labels[index]), std::move(frame.parts[index]));
      }
      append(formatter_.formatTuple(elements));
      break;
    }
    case BlockKind::object: {
      ObjectFields fields;
      for (std::size_t index = 0; index < frame.parts.size(); ++index) {
        // A field with no label is given "-" as its label.
        fields.emplace_back(frame.labels[index].value_or("-"), std::move(frame.parts[index]));
      }
      append(formatter_.formatObject(frame.typeName, fields));
      break;
    }
  }
}

}  // namespace Orvalis::detail
