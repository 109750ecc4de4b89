// How the describer puts rendered parts together (internal to the module).
//
//   Layout            what the describer writes through: leaves, blocks whose parts it renders
//                     in place, and blocks of parts it had to render apart (a set's sorted
//                     elements, a dictionary's entries, which the layout orders).
//   StreamingLayout   the layouts of MultilineFormatter and SinglelineFormatter, written straight
//                     into one buffer as the parts arrive, with the indent passed down: no part
//                     is rendered, joined or re-indented twice. Byte for byte what the
//                     formatter's operations give for the same parts.
//   FormatterLayout   any other formatter: each block's parts are collected and handed to it.
//
// Thread safety: a layout belongs to one describe() call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orvalis/Formatters.hpp"

namespace Orvalis::detail {

enum class BlockKind { collection, tuple, object };

class Layout {
 public:
  virtual ~Layout() = default;

  // Text that is written as it is, line breaks included.
  virtual void leaf(std::string_view text) = 0;
  // A block whose `partCount` parts follow, each opened by beginPart; an object's block opens
  // with its type name.
  virtual void openBlock(BlockKind kind, std::string_view typeName, std::size_t partCount) = 0;
  virtual void beginPart(std::optional<std::string_view> label) = 0;
  virtual void closeBlock() = 0;
  // A collection of elements rendered apart, in the given order.
  virtual void collection(const std::vector<std::string>& elements) = 0;
  // A dictionary of entries rendered apart; the layout orders them.
  virtual void dictionary(const DictionaryEntries& entries) = 0;
  // A layout of the same kind, for a part rendered apart into `out`.
  [[nodiscard]] virtual std::unique_ptr<Layout> apart(std::string& out) const = 0;
};

// The layout for `formatter`, writing into `out`.
[[nodiscard]] std::unique_ptr<Layout> makeLayout(const PrettyFormatterProtocol& formatter, std::string& out);

}  // namespace Orvalis::detail
