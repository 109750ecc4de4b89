#include "TarvoLogging/Core/LogOutputStream.hpp"

#include "Util/Combinators.hpp"

namespace TarvoLogging {

void LogOutputStream::write(std::string_view text) const {
  if (!Util::isNotEmpty(text)) return;
  if (text == "\n") return;  // print ends every line with a write of its own
  logger.log(level, std::string(text), metadata, NoSource{}, SourceLocation::fromStaticTexts(__FILE__, "write(_:)", 21));
}

}  // namespace TarvoLogging
