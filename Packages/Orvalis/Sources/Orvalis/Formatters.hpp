// The layout layer of the pretty-printer: joining already rendered texts into the text of a
// collection, a dictionary, a tuple or an object.
//
//   PrettyFormatterProtocol   the formatter interface; operations take rendered texts and
//                             return one text, keep no state and never fail.
//   MultilineFormatter        parts on indented lines; an object with one field stays on
//                             one line.
//   SinglelineFormatter       everything on one line.
//   PrettyFormatter           the choice of formatter a caller passes to the describer.
//   indented(text, by)        every non-empty line shifted by `by` blanks.
//   removingEnclosingParentheses(text)   one pair of enclosing parentheses removed.
//   comesBefore(left, right)  the order of dictionary entries and set elements: Unicode
//                             scalar values after canonical composition (NFC).
//
// Texts are UTF-8. "Character" means a user-perceived character (an extended grapheme
// cluster): "\r\n" is one character, "(" followed by a combining mark is not "(".
//
// Thread safety: formatters are immutable after construction; one formatter may serve any
// number of threads at once. The free functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orvalis {

using DictionaryEntries = std::vector<std::pair<std::string, std::string>>;
using TupleElements = std::vector<std::pair<std::optional<std::string>, std::string>>;
using ObjectFields = std::vector<std::pair<std::string, std::string>>;

class PrettyFormatterProtocol {
 public:
  virtual ~PrettyFormatterProtocol() = default;

  // Elements in the given order.
  [[nodiscard]] virtual std::string formatCollection(const std::vector<std::string>& elements) const = 0;
  // Entries as "key: value", sorted by that whole text (comesBefore), stable.
  [[nodiscard]] virtual std::string formatDictionary(const DictionaryEntries& entries) const = 0;
  // Elements as "label: value", or the value alone when the label is absent.
  [[nodiscard]] virtual std::string formatTuple(const TupleElements& elements) const = 0;
  // Fields as "label: value" after the type name.
  [[nodiscard]] virtual std::string formatObject(const std::string& typeName, const ObjectFields& fields) const = 0;
};

// "[\n" block "\n]", "(\n" block "\n)", "Type(\n" block "\n)"; the block is the parts joined
// with ",\n" and indented by indentSize as a whole, so nested blocks gain one level each.
// An object with exactly one field is "Type(label: value)" with the value unchanged.
// A negative indent size counts as 0.
class MultilineFormatter : public PrettyFormatterProtocol {
 public:
  explicit MultilineFormatter(std::int64_t indentSize) : indentSize_(indentSize) {}

  // Blanks added in front of every line of a nested block.
  [[nodiscard]] std::int64_t indentSize() const { return indentSize_; }

  [[nodiscard]] std::string formatCollection(const std::vector<std::string>& elements) const override;
  [[nodiscard]] std::string formatDictionary(const DictionaryEntries& entries) const override;
  [[nodiscard]] std::string formatTuple(const TupleElements& elements) const override;
  [[nodiscard]] std::string formatObject(const std::string& typeName, const ObjectFields& fields) const override;


 private:
  const std::int64_t indentSize_;
};

// "[a, b]", "(a, b)", "Type(x: 1, y: 2)".
class SinglelineFormatter : public PrettyFormatterProtocol {
 public:
  SinglelineFormatter() = default;

  [[nodiscard]] std::string formatCollection(const std::vector<std::string>& elements) const override;
  [[nodiscard]] std::string formatDictionary(const DictionaryEntries& entries) const override;
  [[nodiscard]] std::string formatTuple(const TupleElements& elements) const override;
  [[nodiscard]] std::string formatObject(const std::string& typeName, const ObjectFields& fields) const override;
};

// multiline(indentSize) or singleline(). A value type.
class PrettyFormatter {
 public:
  enum class Case { multiline, singleline };

  [[nodiscard]] static PrettyFormatter multiline(std::int64_t indentSize) {
    return PrettyFormatter(Case::multiline, indentSize);
  }
  [[nodiscard]] static PrettyFormatter singleline() { return PrettyFormatter(Case::singleline, 0); }

  [[nodiscard]] Case kind() const { return kind_; }
  // The carried indent size; absent for singleline.
  [[nodiscard]] std::optional<std::int64_t> indentSize() const {
    return kind_ == Case::multiline ? std::optional(indentSize_) : std::nullopt;
  }

  friend bool operator==(const PrettyFormatter&, const PrettyFormatter&) = default;

 private:
  PrettyFormatter(Case kind, std::int64_t indentSize) : kind_(kind), indentSize_(indentSize) {}
  Case kind_;
  std::int64_t indentSize_;
};

// Splits at every line feed that is a character of its own (not the end of "\r\n"), drops
// empty lines, puts indentSize blanks (none when negative) in front of each line and joins
// them with "\n": no leading or trailing line feed.
[[nodiscard]] std::string indented(std::string_view text, std::int64_t indentSize);

// text without its first and last character when the first is "(" and the last is ")";
// otherwise text unchanged. The two need not match each other.
[[nodiscard]] std::string removingEnclosingParentheses(std::string_view text);

// Whether every byte is ASCII: such texts order byte by byte under comesBefore.
[[nodiscard]] bool isAscii(std::string_view text);

// Strict weak order: left before right by Unicode scalar values after NFC; a prefix comes
// first. Plain ASCII compares byte by byte.
[[nodiscard]] bool comesBefore(std::string_view left, std::string_view right);

// Stable sort of texts by comesBefore; each text is normalised once.
void sortTexts(std::vector<std::string>& texts);

}  // namespace Orvalis
