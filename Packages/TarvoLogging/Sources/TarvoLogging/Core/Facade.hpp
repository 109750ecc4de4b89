// The facade's terms as the logging module names them, and the category rule both handlers
// share.
//
//   Level, Metadata, MetadataValue, Message, LogHandler   the facade's types.
//   chosenMetadata(call, own)  the call's metadata when present, else the handler's own
//                              (never merged).
//   categoryName(metadata)     the string value under "category", else "no category set"
//                              (missing, or a convertible value, a map or a list).
//
// Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "Logging/LogHandler.hpp"
#include "Logging/Logger.hpp"

namespace TarvoLogging {

using Level = platform::logging::Level;
using Metadata = platform::logging::Metadata;
using MetadataValue = platform::logging::MetadataValue;
using Message = platform::logging::Message;
using LogHandler = platform::logging::LogHandler;

inline constexpr const char* noCategorySet = "no category set";

[[nodiscard]] inline const Metadata& chosenMetadata(const std::optional<Metadata>& call, const Metadata& own) {
  return call ? *call : own;
}

[[nodiscard]] inline std::string categoryName(const Metadata& metadata) {
  const auto found = metadata.find("category");
  if (found == metadata.end() || found->second.string() == nullptr) return noCategorySet;
  return *found->second.string();
}

}  // namespace TarvoLogging
