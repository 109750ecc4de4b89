// Tracing a stream of events in the log.
//
//   LogOutputStream   a text output stream whose every written text becomes one queued record
//                     of a fixed level and metadata, through a Logger. Empty text and a lone
//                     line feed (what print writes after each line) make no record.
//   print(prefix, logger, level, metadata)   for any publisher of the stream library: the
//                     library's print operator writing into a new LogOutputStream, so every
//                     line print writes about the publisher's events is one record.
//
// Records come from the function "write(_:)", line 21 of this stream's own source file, so
// their source is "Core". They are handled on the logging queue in the order of the writes.
//
// Thread safety: a value type; write() is const and may be called from any thread.
// Cost per written line: what Logger::log costs (one copy of the text and of the metadata, one
// submission); nothing for the empty text and "\n".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Streams/Print.hpp"
#include "TarvoLogging/Core/Facade.hpp"
#include "TarvoLogging/Core/Logger.hpp"

namespace TarvoLogging {

// Made as LogOutputStream{logger, level, metadata}.
struct LogOutputStream {
  // Queues the text as one record, unless it is empty or exactly "\n".
  void write(std::string_view text) const;

  Logger logger;
  Level level;
  std::optional<Metadata> metadata;
};

// publisher | print("prefix", logger, Level::debug, metadata)
[[nodiscard]] inline auto print(std::string prefix, Logger logger, Level level, std::optional<Metadata> metadata) {
  return platform::print(std::move(prefix), LogOutputStream{std::move(logger), level, std::move(metadata)});
}

}  // namespace TarvoLogging
