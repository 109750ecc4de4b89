#include "Orvalis/Layout.hpp"

#include <typeinfo>
#include <utility>

namespace Orvalis::detail {

void TextBuffer::grow(std::size_t needed) {
  // At first the string's own inline room: a short part rendered apart allocates nothing.
  storage_.resize(std::max({2 * storage_.size(), size_ + needed, storage_.capacity()}));
}

std::optional<StreamingLayout> StreamingLayout::of(const PrettyFormatterProtocol& formatter, TextBuffer& out) {
  if (typeid(formatter) == typeid(MultilineFormatter)) {
    const auto indentSize = static_cast<const MultilineFormatter&>(formatter).indentSize();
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
    std::string text = std::move(key);
    text.reserve(text.size() + 2 + value.size());
    text.append(": ").append(value);
    texts.push_back(std::move(text));
  }
  sortTexts(texts);
  collection(texts);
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
        fields.emplace_back(frame.labels[index].value_or("-"), std::move(frame.parts[index]));
      }
      append(formatter_.formatObject(frame.typeName, fields));
      break;
    }
  }
}

}  // namespace Orvalis::detail
