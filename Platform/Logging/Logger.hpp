// The logging facade: loggers by label and the one process-wide bootstrap.
//
//   Logger          a value: a label and one handler. Copies share the handler until one of
//                   them changes it (then that copy gets its own, see LogHandler::copy), so a
//                   copy is cheap and a queued copy keeps the handler as it was.
//   LoggingSystem   bootstrap(factory) installs the factory that makes the handler of every
//                   logger created by label afterwards; a second bootstrap stops the process.
//                   Before the bootstrap, loggers write info and above to standard error.
//   evaluateDeferred(argument)  a deferred argument's value: calls it when it is callable,
//                   else takes it as it is (so callers may pass "text" or a lambda).
//
// Thread safety: Logger: distinct objects safe; a shared object safe for const members only.
// LoggingSystem: safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Logging/LogHandler.hpp"

namespace platform::logging {

template <typename Argument>
decltype(auto) evaluateDeferred(Argument&& argument) {
  if constexpr (std::is_invocable_v<Argument&>) {
    return std::invoke(argument);
  } else {
    return std::forward<Argument>(argument);
  }
}

class Logger {
 public:
  using Factory = std::function<std::shared_ptr<LogHandler>(const std::string& label)>;

  // The handler from the bootstrapped factory (or the standard-error default).
  explicit Logger(std::string label);
  // The handler from the given factory; the bootstrap plays no part.
  Logger(std::string label, const Factory& factory);

  [[nodiscard]] const std::string& label() const { return *label_; }
  [[nodiscard]] const LogHandler& handler() const { return *handler_; }
  void setHandler(std::shared_ptr<LogHandler> handler);
  // Changes this logger's handler only: a handler shared with copies is copied first.
  template <typename Body>
  void modifyHandler(Body&& body) {
    handler_ = handler_->copy();
    std::forward<Body>(body)(*handler_);
  }

  // The level test against the handler's level comes first; only a record that passes has
  // its message, metadata and source evaluated (in that order). An absent source becomes
  // the folder that holds the file. Then the handler's requirement (1).
  template <typename MessageArgument, typename MetadataArgument, typename SourceArgument>
  void log(Level level, MessageArgument&& message, MetadataArgument&& metadata, SourceArgument&& source,
           std::string_view file, std::string_view function, unsigned line) const {
    logThrough(*handler_, level, std::forward<MessageArgument>(message), std::forward<MetadataArgument>(metadata),
               std::forward<SourceArgument>(source), file, function, line);
  }
  // What log() does, for a handler held elsewhere (a queued copy of a logger's handler).
  template <typename MessageArgument, typename MetadataArgument, typename SourceArgument>
  static void logThrough(const LogHandler& handler, Level level, MessageArgument&& message,
                         MetadataArgument&& metadata, SourceArgument&& source, std::string_view file,
                         std::string_view function, unsigned line) {
    if (level < handler.logLevel()) return;
    const Message text(evaluateDeferred(std::forward<MessageArgument>(message)));
    const std::optional<Metadata> map(evaluateDeferred(std::forward<MetadataArgument>(metadata)));
    const std::optional<std::string> explicitSource(evaluateDeferred(std::forward<SourceArgument>(source)));
    handler.log(level, text, map, explicitSource ? std::string_view(*explicitSource) : sourceFromFilePath(file),
                file, function, line);
  }
  // The handler as it is now, shared: it stays unchanged whatever this logger does later.
  [[nodiscard]] std::shared_ptr<const LogHandler> handlerSnapshot() const { return handler_; }

  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view key) const {
    return handler_->metadataValue(key);
  }
  void setMetadataValue(std::string_view key, std::optional<MetadataValue> value);
  [[nodiscard]] Level logLevel() const { return handler_->logLevel(); }
  void setLogLevel(Level level);

 private:
  std::shared_ptr<const std::string> label_;
  std::shared_ptr<LogHandler> handler_;
};

class LoggingSystem {
 public:
  // Once per process; a second call writes a message to standard error and aborts.
  static void bootstrap(Logger::Factory factory);
  // What Logger(label) uses: the bootstrapped factory's handler, else the default one.
  [[nodiscard]] static std::shared_ptr<LogHandler> makeHandler(const std::string& label);
};

}  // namespace platform::logging
