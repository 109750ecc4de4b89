// The error report that `error` and `critical` with an error argument make, synchronously on
// the caller's thread (see ExtendedLogger.hpp for the operations themselves).
//
// details::reportError: the level test against the handler's level first (below it, nothing
// deferred is evaluated); then the message text directly followed by the error's redacted
// localized description; the error's "error" entry merged with the metadata argument, whose
// entries win (its own "error" key included); the source argument, else the folder of the
// file; then the handler's requirement (1). The error is always taken as any error
// (AnyDesensitizableError), even when its type gives descriptions of its own.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "TarvoLogging/Core/DeferredArgument.hpp"
#include "TarvoLogging/Core/DesensitizableError.hpp"
#include "TarvoLogging/Core/Facade.hpp"
#include "TarvoLogging/Core/SourceLocation.hpp"

namespace TarvoLogging::details {

template <typename MessageArgument, typename ErrorArgumentType, typename MetadataArgument, typename SourceArgument>
void reportError(const platform::logging::Logger& logger, Level level, MessageArgument&& message,
                 ErrorArgumentType&& errorArgument, MetadataArgument&& metadata, SourceArgument&& source,
                 const SourceLocation& location) {
  using platform::logging::evaluateDeferred;
  const LogHandler& handler = logger.handler();
  if (level < handler.logLevel()) return;
  std::string text(evaluateDeferred(std::forward<MessageArgument>(message)));
  const AnyDesensitizableError error(evaluateDeferred(std::forward<ErrorArgumentType>(errorArgument)));
  text += error.desensitizedLocalizedDescription();
  Metadata merged = errorMetadata(static_cast<const DesensitizableError&>(error));
  if (const std::optional<Metadata> given(evaluateDeferred(std::forward<MetadataArgument>(metadata))); given) {
    for (const auto& [key, value] : *given) merged.insert_or_assign(key, value);
  }
  const std::optional<std::string> explicitSource(evaluateDeferred(std::forward<SourceArgument>(source)));
  handler.log(level, text, merged,
              explicitSource ? std::string_view(*explicitSource) : platform::logging::sourceFromFilePath(location.file()),
              location.file(), location.function(), location.line());
}

}  // namespace TarvoLogging::details
