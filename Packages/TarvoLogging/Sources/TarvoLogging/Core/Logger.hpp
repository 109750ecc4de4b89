// The logging module's logger: records go through one process-wide serial queue.
//
//   Logger          a value around the facade's logger. Its level methods (trace ... critical,
//                   and log) copy the logger and the deferred arguments into one record and
//                   hand it to the logging queue; there, in submission order, the facade tests
//                   the level, evaluates message, metadata and source, and calls the handler.
//                   metadataValue and logLevel act at once, on the caller's thread.
//   loggingQueue()  the queue: "com.vantoro.tarvo.logging", utility quality of service,
//                   created on first use and kept for the process.
//   Logger::noop()  a process-wide logger labelled "noop" whose handler discards everything.
//   Logger::waitUntilHandled()  returns once every record submitted before the call has
//                   been handled (bounded by a timeout).
//   HasLogger       what a component offers to provide its logger.
//   SourceLocation  file, function and line of a record: the caller's position by default.
//
// Deferred arguments: message, metadata and source may each be a callable (evaluated later,
// on the queue, and only for a record that passes the level) or a plain value (taken now):
// "text", a std::string, a Metadata map, std::nullopt. Values a callable captures must stay
// valid and safe to read on the queue's thread.
//
// Ordering: record A is handled before record B when A was submitted before B (from any
// threads, as long as the two submissions are ordered). A record never runs inside the call.
// A record whose callable throws is dropped; the queue goes on.
//
// Exit: once the queue exists, normal process exit (return from main, exit()) waits until
// the records submitted so far are handled, for at most a few seconds, so records are not
// lost at exit and exit never hangs.
//
// Thread safety: Logger: distinct objects safe; a shared object safe for const members.
// The queue: safe from any thread.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Dispatch/DispatchQueue.hpp"
#include "TarvoLogging/Core/DeferredArgument.hpp"
#include "TarvoLogging/Core/ErrorReport.hpp"
#include "TarvoLogging/Core/Facade.hpp"
#include "TarvoLogging/Core/SourceLocation.hpp"

namespace TarvoLogging {

[[nodiscard]] platform::DispatchQueue& loggingQueue();

namespace details {

// One queued record, type-erased without an allocation when it fits a slot.
class QueuedRecord {
 public:
  static constexpr std::size_t inlineSize = 160;

  template <typename Record>
  explicit QueuedRecord(Record&& record) {
    using Type = std::decay_t<Record>;
    if constexpr (sizeof(Type) <= inlineSize && alignof(Type) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Type>) {
      ::new (static_cast<void*>(storage_)) Type(std::forward<Record>(record));
      operations_ = &inlineOperations<Type>;
    } else {
      ::new (static_cast<void*>(storage_)) Type*(new Type(std::forward<Record>(record)));
      operations_ = &heapOperations<Type>;
    }
  }
  QueuedRecord(QueuedRecord&& other) noexcept : operations_(other.operations_) {
    if (operations_) operations_->relocate(other.storage_, storage_);
    other.operations_ = nullptr;
  }
  QueuedRecord(const QueuedRecord&) = delete;
  QueuedRecord& operator=(const QueuedRecord&) = delete;
  QueuedRecord& operator=(QueuedRecord&&) = delete;
  ~QueuedRecord() {
    if (operations_) operations_->destroy(storage_);
  }

  // Runs the record once and releases what it holds.
  void run() {
    const Operations* operations = std::exchange(operations_, nullptr);
    operations->runAndDestroy(storage_);
  }

 private:
  struct Operations {
    void (*runAndDestroy)(void*);
    void (*destroy)(void*);
    void (*relocate)(void* from, void* to);
  };
  template <typename Type>
  static constexpr Operations inlineOperations{
      [](void* storage) {
        Type* record = std::launder(static_cast<Type*>(storage));
        struct Destroy {
          Type* record;
          ~Destroy() { std::destroy_at(record); }
        } destroy{record};
        (*record)();
      },
      [](void* storage) { std::destroy_at(std::launder(static_cast<Type*>(storage))); },
      [](void* from, void* to) {
        Type* source = std::launder(static_cast<Type*>(from));
        ::new (to) Type(std::move(*source));
        std::destroy_at(source);
      }};
  template <typename Type>
  static constexpr Operations heapOperations{
      [](void* storage) {
        std::unique_ptr<Type> record(*std::launder(static_cast<Type**>(storage)));
        (*record)();
      },
      [](void* storage) { delete *std::launder(static_cast<Type**>(storage)); },
      [](void* from, void* to) { ::new (to) Type*(*std::launder(static_cast<Type**>(from))); }};

  alignas(std::max_align_t) std::byte storage_[inlineSize];
  const Operations* operations_ = nullptr;
};

void submit(QueuedRecord record);

}  // namespace details

class Logger {
 public:
  using FacadeLogger = platform::logging::Logger;

  // The facade's logger for the label, with the handler of the bootstrapped factory.
  explicit Logger(std::string label) : logger(std::move(label)) {}
  // The same with the given factory instead.
  Logger(std::string label, const FacadeLogger::Factory& factory) : logger(std::move(label), factory) {}
  explicit Logger(FacadeLogger facadeLogger) : logger(std::move(facadeLogger)) {}

  [[nodiscard]] static const Logger& noop();

  // Waits until every record submitted before the call has been handled, or the timeout
  // passed; returns whether they were. Called on the logging queue itself (from a record),
  // it returns false at once: a record cannot wait for the queue it runs on.
  static bool waitUntilHandled(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  FacadeLogger logger;

  template <typename MessageArgument, typename MetadataArgument = NoMetadata, typename SourceArgument = NoSource>
    requires details::DeferredArgument<MessageArgument, std::string> &&
             details::DeferredArgument<MetadataArgument, std::optional<Metadata>> &&
             details::DeferredArgument<SourceArgument, std::optional<std::string>>
  void log(Level level, MessageArgument&& message, MetadataArgument&& metadata = {}, SourceArgument&& source = {},
           SourceLocation location = TARVO_LOGGING_CALLER_LOCATION) const {
    using MessageFunction = details::Stored<MessageArgument, std::string>;
    using MetadataFunction = details::Stored<MetadataArgument, std::optional<Metadata>>;
    using SourceFunction = details::Stored<SourceArgument, std::optional<std::string>>;
    // The logger's handler is all of the logger that the facade's log reads: the record keeps
    // it as it is now (one reference count, no label copy).
    struct Record {
      std::shared_ptr<const LogHandler> handler;
      MessageFunction message;
      MetadataFunction metadata;
      SourceFunction source;
      SourceLocation location;
      Level level;
      void operator()() {
        FacadeLogger::logThrough(*handler, level, message, metadata, source, location.file(), location.function(),
                                 location.line());
      }
    };
    details::submit(details::QueuedRecord(Record{logger.handlerSnapshot(),
                                                 MessageFunction(std::forward<MessageArgument>(message)),
                                                 MetadataFunction(std::forward<MetadataArgument>(metadata)),
                                                 SourceFunction(std::forward<SourceArgument>(source)),
                                                 std::move(location), level}));
  }
  // The form without a source, with an explicit position.
  template <typename MessageArgument, typename MetadataArgument>
  void log(Level level, MessageArgument&& message, MetadataArgument&& metadata, SourceLocation location) const {
    log(level, std::forward<MessageArgument>(message), std::forward<MetadataArgument>(metadata), NoSource{},
        std::move(location));
  }

  // The 14 level methods: each level with and without a source, as log() above.
#define TARVO_LOGGING_LEVEL_METHOD(name)                                                                       \
  template <typename MessageArgument, typename MetadataArgument = NoMetadata, typename SourceArgument = NoSource> \
    requires details::DeferredArgument<MetadataArgument, std::optional<Metadata>> &&                            \
             details::DeferredArgument<SourceArgument, std::optional<std::string>>                              \
  void name(MessageArgument&& message, MetadataArgument&& metadata = {}, SourceArgument&& source = {},           \
            SourceLocation location = TARVO_LOGGING_CALLER_LOCATION) const {                                 \
    log(Level::name, std::forward<MessageArgument>(message), std::forward<MetadataArgument>(metadata),           \
        std::forward<SourceArgument>(source), std::move(location));                                             \
  }                                                                                                             \
  template <typename MessageArgument, typename MetadataArgument>                                                \
    requires details::DeferredArgument<MetadataArgument, std::optional<Metadata>>                               \
  void name(MessageArgument&& message, MetadataArgument&& metadata, SourceLocation location) const {            \
    log(Level::name, std::forward<MessageArgument>(message), std::forward<MetadataArgument>(metadata), NoSource{}, \
        std::move(location));                                                                                   \
  }
  TARVO_LOGGING_LEVEL_METHOD(trace)
  TARVO_LOGGING_LEVEL_METHOD(debug)
  TARVO_LOGGING_LEVEL_METHOD(info)
  TARVO_LOGGING_LEVEL_METHOD(notice)
  TARVO_LOGGING_LEVEL_METHOD(warning)
  TARVO_LOGGING_LEVEL_METHOD(error)
  TARVO_LOGGING_LEVEL_METHOD(critical)
#undef TARVO_LOGGING_LEVEL_METHOD

  // error and critical with an error argument: reported at once, on the caller's thread,
  // not through the queue (ErrorReport.hpp), so such a report may reach the handlers before
  // records queued earlier.
#define TARVO_LOGGING_ERROR_REPORT(name)                                                                        \
  template <typename MessageArgument, typename ErrorArgumentType, typename MetadataArgument = NoMetadata,       \
            typename SourceArgument = NoSource>                                                                 \
    requires details::ErrorArgument<ErrorArgumentType> &&                                                       \
             details::DeferredArgument<MetadataArgument, std::optional<Metadata>> &&                            \
             details::DeferredArgument<SourceArgument, std::optional<std::string>>                              \
  void name(MessageArgument&& message, ErrorArgumentType&& errorArgument, MetadataArgument&& metadata = {},      \
            SourceArgument&& source = {}, SourceLocation location = TARVO_LOGGING_CALLER_LOCATION) const {   \
    details::reportError(logger, Level::name, std::forward<MessageArgument>(message),                           \
                         std::forward<ErrorArgumentType>(errorArgument), std::forward<MetadataArgument>(metadata), \
                         std::forward<SourceArgument>(source), location);                                       \
  }                                                                                                             \
  template <typename MessageArgument, typename ErrorArgumentType, typename MetadataArgument>                    \
    requires details::ErrorArgument<ErrorArgumentType> &&                                                       \
             details::DeferredArgument<MetadataArgument, std::optional<Metadata>>                               \
  void name(MessageArgument&& message, ErrorArgumentType&& errorArgument, MetadataArgument&& metadata,           \
            SourceLocation location) const {                                                                    \
    details::reportError(logger, Level::name, std::forward<MessageArgument>(message),                           \
                         std::forward<ErrorArgumentType>(errorArgument), std::forward<MetadataArgument>(metadata), \
                         NoSource{}, location);                                                                 \
  }
  TARVO_LOGGING_ERROR_REPORT(error)
  TARVO_LOGGING_ERROR_REPORT(critical)
#undef TARVO_LOGGING_ERROR_REPORT

  // At once, on the caller's thread, through the handler's requirements (3) and (5).
  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view key) const {
    return logger.metadataValue(key);
  }
  void setMetadataValue(std::string_view key, std::optional<MetadataValue> value) {
    logger.setMetadataValue(key, std::move(value));
  }
  template <typename Body>
  void modifyMetadataValue(std::string_view key, Body&& body) {
    std::optional<MetadataValue> value = metadataValue(key);
    std::forward<Body>(body)(value);
    setMetadataValue(key, std::move(value));
  }
  [[nodiscard]] Level logLevel() const { return logger.logLevel(); }
  void setLogLevel(Level level) { logger.setLogLevel(level); }
  template <typename Body>
  void modifyLogLevel(Body&& body) {
    Level level = logLevel();
    std::forward<Body>(body)(level);
    setLogLevel(level);
  }
};

class HasLogger {
 public:
  HasLogger() = default;
  HasLogger(const HasLogger&) = default;
  HasLogger& operator=(const HasLogger&) = default;
  virtual ~HasLogger() = default;
  [[nodiscard]] virtual const Logger& logger() const = 0;
};

}  // namespace TarvoLogging
