// The facade's terms as the logging module names them, and the category rule both handlers
// share.
//
//   Level, Metadata, MetadataValue, Message, LogHandler, LogHandlerBase, LogRecord
//                              the facade's types.
//   categoryName(metadata)     the string value under "category", else "no category set"
//                              (missing, or a convertible value, a map or a list).
//   chosenCategory(call, own)  categoryName of the call's metadata when present, else of the
//                              handler's own (never merged); own() is called only then.
//
// Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Logging/LogHandler.hpp"
#include "Logging/Logger.hpp"

namespace TarvoLogging {

using Level = platform::logging::Level;
using Metadata = platform::logging::Metadata;
using MetadataValue = platform::logging::MetadataValue;
using Message = platform::logging::Message;
using LogHandler = platform::logging::LogHandler;
using LogHandlerBase = platform::logging::LogHandlerBase;
using LogRecord = platform::logging::LogRecord;

inline constexpr const char* noCategorySet = "no category set";

[[nodiscard]] inline std::string categoryName(const Metadata& metadata) {
  const auto found = metadata.find("category");
  if (found == metadata.end() || found->second.string() == nullptr) return noCategorySet;
  return *found->second.string();
}

template <typename OwnMetadata>
[[nodiscard]] std::string chosenCategory(const std::optional<Metadata>& call, OwnMetadata&& own) {
  return call ? categoryName(*call) : categoryName(*std::forward<OwnMetadata>(own)());
}

}  // namespace TarvoLogging
