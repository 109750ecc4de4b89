// The logging facade: loggers by label and the one process-wide bootstrap.
//
//   Logger          a value: a label and one handler. Copies share the handler until one of
//                   them changes it (then that copy gets its own, see LogHandler::copy), so a
//                   copy is cheap and a queued copy keeps the handler as it was.
//                   lendHandler() hands the handler to work queued elsewhere without a counted
//                   reference; a logger that lent its handler gives it up through the deferred
//                   release that the queue installs (setDeferredRelease), after that work.
//   LoggingSystem   bootstrap(factory) installs the factory that makes the handler of every
//                   logger created by label afterwards; a second bootstrap stops the process.
//                   Before the bootstrap, loggers write info and above to standard error.
//   evaluateDeferred(argument)  a deferred argument's value: calls it when it is callable,
//                   else takes it as it is (so callers may pass "text" or a lambda).
//
// Thread safety: Logger: distinct objects safe; a shared object safe for const members only.
// LoggingSystem: safe from any thread.
#pragma once

#include <atomic>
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
  // Receives the reference of a logger that lent its handler and now drops it; lets it go
  // once the work queued with the handler so far has run.
  using DeferredRelease = void (*)(std::shared_ptr<LogHandler> handler);

  // The handler from the bootstrapped factory (or the standard-error default).
  explicit Logger(std::string label);
  // The handler from the given factory; the bootstrap plays no part.
  Logger(std::string label, const Factory& factory);
  // A copy shares the handler and has lent nothing; a move takes over what was lent.
  Logger(const Logger& other);
  Logger(Logger&& other) noexcept;
  Logger& operator=(const Logger& other);
  Logger& operator=(Logger&& other) noexcept;
  ~Logger();

  [[nodiscard]] const std::string& label() const { return *label_; }
  [[nodiscard]] const LogHandler& handler() const { return *handler_; }
  void setHandler(std::shared_ptr<LogHandler> handler);
  // Changes this logger's handler only: a handler shared with copies is copied first.
  template <typename Body>
  void modifyHandler(Body&& body) {
    replaceHandler(handler_->copy());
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
  // The handler as it is now, for work queued to run later, without a counted reference. It
  // stays valid until the deferred release lets it go: from this call on, this logger hands its
  // reference to that release whenever it drops it (destroyed, assigned, handler replaced or
  // modified). Cost: one relaxed load, and one store the first time. Safe from any thread.
  [[nodiscard]] const LogHandler& lendHandler() const {
    if (!lent_.load(std::memory_order_relaxed)) lent_.store(true, std::memory_order_relaxed);
    return *handler_;
  }
  // Installed by the queue that runs work with lent handlers, before it lends any; by default
  // a dropped reference goes at once.
  static void setDeferredRelease(DeferredRelease release);

  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view key) const {
    return handler_->metadataValue(key);
  }
  void setMetadataValue(std::string_view key, std::optional<MetadataValue> value);
  [[nodiscard]] Level logLevel() const { return handler_->logLevel(); }
  void setLogLevel(Level level);

 private:
  // Drops the current handler (through the deferred release when it was lent) for `next`.
  void replaceHandler(std::shared_ptr<LogHandler> next);

  std::shared_ptr<const std::string> label_;
  std::shared_ptr<LogHandler> handler_;
  mutable std::atomic<bool> lent_{false};  // handler_ was lent since it became this logger's
};

class LoggingSystem {
 public:
  // Once per process; a second call writes a message to standard error and aborts.
  static void bootstrap(Logger::Factory factory);
  // What Logger(label) uses: the bootstrapped factory's handler, else the default one.
  [[nodiscard]] static std::shared_ptr<LogHandler> makeHandler(const std::string& label);
};

}  // namespace platform::logging
