// How the describer puts rendered parts together (internal to the module).
//
//   TextBuffer        the text a layout writes into: appends in line, since the describer's
//                     output is built from many short pieces.
//   StreamingLayout   the layouts of MultilineFormatter and SinglelineFormatter, written straight
//                     into one buffer as the parts arrive, with the indent passed down: no part
//                     is rendered, joined or re-indented twice. Byte for byte what the
//                     formatter's operations give for the same parts.
//   FormatterLayout   any other formatter: each block's parts are collected and handed to it.
//
// Both layouts offer the same operations, which the describer is written against (a template,
// so that the streaming layout's small steps are inlined into it):
//   leaf(text)                            text written as it is, line breaks included
//   openBlock(kind, typeName, partCount)  a block whose partCount parts follow, each opened by
//                                         beginPart(label); an object's block opens with its
//                                         type name
//   beginPart(label), closeBlock()
//   collection(elements)                  elements rendered apart, in the given order
//   dictionary(entries)                   entries rendered apart; the layout orders them
//   dictionary(texts, entries, order)     the same, keys and values found by position in
//                                         `texts` (all of them, nothing else); `order` is room
//                                         for the layout's own use
//   apart(out)                            a layout of the same kind for a part rendered apart
//                                         into `out`
//   restart()                             ready for a new part, as apart() would give: a
//                                         layout for parts rendered apart is reused
//
// Thread safety: a layout belongs to one describe() call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Orvalis/Formatters.hpp"

namespace Orvalis::detail {

// A growable text whose appends are inlined: std::string::append spends more on its
// out-of-line checks than on copying a piece of a few bytes. The string underneath is kept at
// its full capacity and only the first size() bytes count.
class TextBuffer {
 public:
  [[gnu::always_inline]] void append(std::string_view text) {
    const std::size_t size = text.size();
    if (size > storage_.size() - size_) grow(size);
    char* const to = storage_.data() + size_;
    const char* const from = text.data();
    // Short pieces are copied in line, as two overlapping words (or three bytes): calling
    // memcpy costs more than the copy itself.
    if (size >= 8 && size <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0 && size < 4) {
      to[0] = from[0];
      to[size / 2] = from[size / 2];
      to[size - 1] = from[size - 1];
    } else if (size > 16) {
      std::memcpy(to, from, size);
    }
    size_ += size;
  }
  void append(std::size_t count, char character) {
    if (count > storage_.size() - size_) grow(count);
    std::memset(storage_.data() + size_, character, count);
    size_ += count;
  }
  void push_back(char character) {
    if (size_ == storage_.size()) grow(1);
    storage_[size_++] = character;
  }

  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return storage_.size(); }
  // The last character; the text must not be empty.
  [[nodiscard]] char back() const { return storage_[size_ - 1]; }
  [[nodiscard]] std::string_view view() const { return {storage_.data(), size_}; }

  // Empties the text and keeps the capacity.
  void clear() { size_ = 0; }
  // Keeps the first `size` characters (no more than there are) and the capacity.
  void truncate(std::size_t size) { size_ = std::min(size, size_); }
  // Empties the text and gives the memory back.
  void release() {
    std::string().swap(storage_);
    size_ = 0;
  }
  // The text, moved out; the buffer is left empty.
  [[nodiscard]] std::string take() {
    storage_.resize(size_);
    size_ = 0;
    return std::move(storage_);
  }

 private:
  // Room for `needed` more characters, at least doubling.
  void grow(std::size_t needed);

  std::string storage_;
  std::size_t size_ = 0;
};

enum class BlockKind { collection, tuple, object };

// Where a part is in a text that holds several.
struct TextSpan {
  std::size_t offset;
  std::size_t size;
};
// A dictionary entry rendered apart: its key and its value.
struct EntrySpans {
  TextSpan key;
  TextSpan value;
};

// The multi-line layout in one pass. The formatter indents a block by splitting its joined
// parts at every line feed that does not end "\r\n", dropping the empty lines and shifting the
// others; a nested block is indented again by each enclosing one. Written as a stream that
// comes to: a line break owes the next line depth x indent blanks, paid when text arrives on
// it; a break that would end an empty line inside a block is left out; a line feed after a
// carriage return is plain text. A single-line layout has no breaks at all.
class StreamingLayout {
 public:
  // Multi-line with the given indent, or single-line without one.
  StreamingLayout(TextBuffer& out, std::optional<std::size_t> indentSize)
      : out_(out), multiline_(indentSize.has_value()), indentSize_(indentSize.value_or(0)) {}

  // The layout of `formatter` when it is exactly one of the module's own, else absent: a
  // subclass may override any operation.
  [[nodiscard]] static std::optional<StreamingLayout> of(const PrettyFormatterProtocol& formatter, TextBuffer& out);

  void leaf(std::string_view text) {
    if (!multiline_) {
      out_.append(text);
      return;
    }
    for (std::size_t lineFeed = findLineFeed(text); lineFeed != std::string_view::npos; lineFeed = findLineFeed(text)) {
      write(text.substr(0, lineFeed));
      lineBreak(depth_);
      text.remove_prefix(lineFeed + 1);
    }
    write(text);
  }

  void openBlock(BlockKind kind, std::string_view typeName, std::size_t partCount) {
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

  void beginPart(std::optional<std::string_view> label) {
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

  void closeBlock() {
    const Block block = blocks_.back();
    blocks_.pop_back();
    if (block.indents) {
      --depth_;
      lineBreak(depth_);
    }
    write(std::string_view(&block.closer, 1));
  }

  void collection(const std::vector<std::string>& elements);
  void dictionary(DictionaryEntries entries);
  void dictionary(std::string_view texts, const std::vector<EntrySpans>& entries, std::vector<std::size_t>& order);

  [[nodiscard]] StreamingLayout apart(TextBuffer& out) const {
    return StreamingLayout(out, multiline_ ? std::optional(indentSize_) : std::nullopt);
  }
  void restart() {
    blocks_.clear();
    depth_ = 0;
    owedBlanks_ = 0;
    lineHasText_ = false;
  }

 private:
  struct Block {
    char closer;
    bool indents;
    bool hasParts;
  };

  // The position of the first line feed in `text`, or npos. Most leaves are a few characters
  // long, where a loop in line beats calling memchr.
  static std::size_t findLineFeed(std::string_view text) {
    if (text.size() > 32) return text.find('\n');
    for (std::size_t index = 0; index < text.size(); ++index) {
      if (text[index] == '\n') return index;
    }
    return std::string_view::npos;
  }

  // Inlined, as TextBuffer::append: these two are most of what the layout does per part.
  [[gnu::always_inline]] void write(std::string_view text) {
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
      out_.push_back('\n');  // "\r\n" is one character: no line ends here
      return;
    }
    owedBlanks_ = depth_ * indentSize_;
    if (!lineHasText_ && originDepth > 0) return;  // an empty line inside a block is dropped
    out_.push_back('\n');
    lineHasText_ = false;
  }

  TextBuffer& out_;
  bool multiline_;
  std::size_t indentSize_;
  std::vector<Block> blocks_;
  std::size_t depth_ = 0;  // indenting blocks open
  std::size_t owedBlanks_ = 0;
  bool lineHasText_ = false;
};

class FormatterLayout {
 public:
  FormatterLayout(TextBuffer& out, const PrettyFormatterProtocol& formatter) : out_(out), formatter_(formatter) {}

  void leaf(std::string_view text) { append(text); }
  void openBlock(BlockKind kind, std::string_view typeName, std::size_t partCount);
  void beginPart(std::optional<std::string_view> label);
  void closeBlock();
  void collection(const std::vector<std::string>& elements) { append(formatter_.formatCollection(elements)); }
  void dictionary(DictionaryEntries entries) { append(formatter_.formatDictionary(entries)); }
  void dictionary(std::string_view texts, const std::vector<EntrySpans>& entries, std::vector<std::size_t>& order);

  [[nodiscard]] FormatterLayout apart(TextBuffer& out) const { return FormatterLayout(out, formatter_); }
  void restart() { frames_.clear(); }

 private:
  struct Frame {
    BlockKind kind;
    std::string typeName;
    std::vector<std::optional<std::string>> labels;
    std::vector<std::string> parts;
  };

  // Into the part under way, or the output when no block is open.
  void append(std::string_view text) {
    if (frames_.empty() || frames_.back().parts.empty()) {
      out_.append(text);
    } else {
      frames_.back().parts.back().append(text);
    }
  }

  TextBuffer& out_;
  const PrettyFormatterProtocol& formatter_;
  std::vector<Frame> frames_;
};

}  // namespace Orvalis::detail
