#include "Orvalis/Layout.hpp"

#include <typeinfo>
#include <utility>

namespace Orvalis::detail {

namespace {

// The multi-line layout in one pass. The formatter indents a block by splitting its joined
// parts at every line feed that does not end "\r\n", dropping the empty lines and shifting the
// others; a nested block is indented again by each enclosing one. Written as a stream that
// comes to: a line break owes the next line depth x indent blanks, paid when text arrives on
// it; a break that would end an empty line inside a block is left out; a line feed after a
// carriage return is plain text. A single-line layout has no breaks at all.
class StreamingLayout final : public Layout {
 public:
  StreamingLayout(std::string& out, std::optional<std::size_t> indentSize)
      : out_(out), multiline_(indentSize.has_value()), indentSize_(indentSize.value_or(0)) {}

  void leaf(std::string_view text) override {
    if (!multiline_) {
      out_.append(text);
      return;
    }
    for (std::size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos; lineFeed = text.find('\n')) {
      write(text.substr(0, lineFeed));
      lineBreak(depth_);
      text.remove_prefix(lineFeed + 1);
    }
    write(text);
  }

  void openBlock(BlockKind kind, std::string_view typeName, std::size_t partCount) override {
    if (kind == BlockKind::object) {
      write(typeName);
      write("(");
    } else {
      write(kind == BlockKind::collection ? "[" : "(");
    }
    // An object of one field stays on its line, its value unchanged.
    const bool indents = multiline_ && !(kind == BlockKind::object && partCount == 1);
    blocks_.push_back({kind == BlockKind::collection ? ']' : ')', indents, false});
    if (indents) {
      ++depth_;
      lineBreak(depth_ - 1);
    }
  }

  void beginPart(std::optional<std::string_view> label) override {
    Block& block = blocks_.back();
    if (block.hasParts) {
      if (block.indents) {
        write(",");
        lineBreak(depth_);
      } else {
        write(", ");
      }
    }
    block.hasParts = true;
    if (label) {
      write(*label);
      write(": ");
    }
  }

  void closeBlock() override {
    const Block block = blocks_.back();
    blocks_.pop_back();
    if (block.indents) {
      --depth_;
      lineBreak(depth_);
    }
    write(std::string_view(&block.closer, 1));
  }

  void collection(const std::vector<std::string>& elements) override {
    openBlock(BlockKind::collection, {}, elements.size());
    for (const std::string& element : elements) {
      beginPart(std::nullopt);
      leaf(element);
    }
    closeBlock();
  }

  void dictionary(const DictionaryEntries& entries) override {
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      std::string text;
      text.reserve(key.size() + 2 + value.size());
      text.append(key).append(": ").append(value);
      texts.push_back(std::move(text));
    }
    sortTexts(texts);
    collection(texts);
  }

  [[nodiscard]] std::unique_ptr<Layout> apart(std::string& out) const override {
    return std::make_unique<StreamingLayout>(out, multiline_ ? std::optional(indentSize_) : std::nullopt);
  }

 private:
  struct Block {
    char closer;
    bool indents;
    bool hasParts;
  };

  void write(std::string_view text) {
    if (text.empty()) return;
    if (owedBlanks_ > 0) {
      out_.append(owedBlanks_, ' ');
      owedBlanks_ = 0;
    }
    out_.append(text);
    lineHasText_ = true;
  }

  // A line feed that the block at `originDepth` joins parts with, or that a part of it holds;
  // every enclosing block splits its lines there too.
  void lineBreak(std::size_t originDepth) {
    if (lineHasText_ && out_.back() == '\r') {
      out_ += '\n';  // "\r\n" is one character: no line ends here
      return;
    }
    owedBlanks_ = depth_ * indentSize_;
    if (!lineHasText_ && originDepth > 0) return;  // an empty line inside a block is dropped
    out_ += '\n';
    lineHasText_ = false;
  }

  std::string& out_;
  const bool multiline_;
  const std::size_t indentSize_;
  std::vector<Block> blocks_;
  std::size_t depth_ = 0;  // indenting blocks open
  std::size_t owedBlanks_ = 0;
  bool lineHasText_ = false;
};

class FormatterLayout final : public Layout {
 public:
  FormatterLayout(std::string& out, const PrettyFormatterProtocol& formatter) : out_(out), formatter_(formatter) {}

  void leaf(std::string_view text) override { current().append(text); }

  void openBlock(BlockKind kind, std::string_view typeName, std::size_t partCount) override {
    frames_.push_back({kind, std::string(typeName), {}, {}});
    frames_.back().labels.reserve(partCount);
    frames_.back().parts.reserve(partCount);
  }

  void beginPart(std::optional<std::string_view> label) override {
    Frame& frame = frames_.back();
    frame.labels.emplace_back(label ? std::optional<std::string>(*label) : std::nullopt);
    frame.parts.emplace_back();
  }

  void closeBlock() override {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.kind) {
      case BlockKind::collection: current() += formatter_.formatCollection(frame.parts); break;
      case BlockKind::tuple: {
        TupleElements elements;
        for (std::size_t index = 0; index < frame.parts.size(); ++index) {
          elements.emplace_back(std::move(frame.labels[index]), std::move(frame.parts[index]));
        }
        current() += formatter_.formatTuple(elements);
        break;
      }
      case BlockKind::object: {
        ObjectFields fields;
        for (std::size_t index = 0; index < frame.parts.size(); ++index) {
          fields.emplace_back(frame.labels[index].value_or("-"), std::move(frame.parts[index]));
        }
        current() += formatter_.formatObject(frame.typeName, fields);
        break;
      }
    }
  }

  void collection(const std::vector<std::string>& elements) override { current() += formatter_.formatCollection(elements); }
  void dictionary(const DictionaryEntries& entries) override { current() += formatter_.formatDictionary(entries); }

  [[nodiscard]] std::unique_ptr<Layout> apart(std::string& out) const override {
    return std::make_unique<FormatterLayout>(out, formatter_);
  }

 private:
  struct Frame {
    BlockKind kind;
    std::string typeName;
    std::vector<std::optional<std::string>> labels;
    std::vector<std::string> parts;
  };

  std::string& current() { return frames_.empty() || frames_.back().parts.empty() ? out_ : frames_.back().parts.back(); }

  std::string& out_;
  const PrettyFormatterProtocol& formatter_;
  std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<Layout> makeLayout(const PrettyFormatterProtocol& formatter, std::string& out) {
  // Only the module's own formatters are known to lay out as the stream does; a subclass
  // may override any operation.
  if (typeid(formatter) == typeid(MultilineFormatter)) {
    const auto indentSize = static_cast<const MultilineFormatter&>(formatter).indentSize();
    return std::make_unique<StreamingLayout>(out, static_cast<std::size_t>(std::max<std::int64_t>(indentSize, 0)));
  }
  if (typeid(formatter) == typeid(SinglelineFormatter)) return std::make_unique<StreamingLayout>(out, std::nullopt);
  return std::make_unique<FormatterLayout>(out, formatter);
}

}  // namespace Orvalis::detail
