// ExtendedLogger: what offers the error-reporting operations `error` and `critical`.
//
//   facadeLogger(x)      the facade's logger of x: the facade's logger itself, or the field
//                        `logger` of a TarvoLogging::Logger.
//   ExtendedLogger       a type facadeLogger() accepts.
//   error(l, message, error, metadata, source, location)     reports at level error,
//   critical(l, ...)     at level critical: synchronously, on the caller's thread, as
//                        ErrorReport.hpp describes. TarvoLogging::Logger offers the same two
//                        as members (logger.error(message, error, ...)).
#pragma once

#include <concepts>

#include "TarvoLogging/Core/ErrorReport.hpp"
#include "TarvoLogging/Core/Logger.hpp"

namespace TarvoLogging {

[[nodiscard]] inline const platform::logging::Logger& facadeLogger(const platform::logging::Logger& logger) {
  return logger;
}
[[nodiscard]] inline const platform::logging::Logger& facadeLogger(const Logger& logger) { return logger.logger; }

template <typename Type>
concept ExtendedLogger = requires(const Type& value) {
  { facadeLogger(value) } -> std::same_as<const platform::logging::Logger&>;
};

template <ExtendedLogger Receiver, typename MessageArgument, typename ErrorArgumentType,
          typename MetadataArgument = NoMetadata, typename SourceArgument = NoSource>
  requires details::ErrorArgument<ErrorArgumentType> &&
           details::DeferredArgument<MetadataArgument, std::optional<Metadata>> &&
           details::DeferredArgument<SourceArgument, std::optional<std::string>>
void error(const Receiver& receiver, MessageArgument&& message, ErrorArgumentType&& errorArgument,
           MetadataArgument&& metadata = {}, SourceArgument&& source = {},
           SourceLocation location = TARVO_LOGGING_CALLER_LOCATION) {
  details::reportError(facadeLogger(receiver), Level::error, std::forward<MessageArgument>(message),
                       std::forward<ErrorArgumentType>(errorArgument), std::forward<MetadataArgument>(metadata),
                       std::forward<SourceArgument>(source), location);
}

template <ExtendedLogger Receiver, typename MessageArgument, typename ErrorArgumentType,
          typename MetadataArgument = NoMetadata, typename SourceArgument = NoSource>
  requires details::ErrorArgument<ErrorArgumentType> &&
           details::DeferredArgument<MetadataArgument, std::optional<Metadata>> &&
           details::DeferredArgument<SourceArgument, std::optional<std::string>>
void critical(const Receiver& receiver, MessageArgument&& message, ErrorArgumentType&& errorArgument,
              MetadataArgument&& metadata = {}, SourceArgument&& source = {},
              SourceLocation location = TARVO_LOGGING_CALLER_LOCATION) {
  details::reportError(facadeLogger(receiver), Level::critical, std::forward<MessageArgument>(message),
                       std::forward<ErrorArgumentType>(errorArgument), std::forward<MetadataArgument>(metadata),
                       std::forward<SourceArgument>(source), location);
}

}  // namespace TarvoLogging
