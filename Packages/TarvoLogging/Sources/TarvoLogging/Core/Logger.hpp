// The logging module's logger: records go through one process-wide serial queue.
//
//   Logger          a value around the facade's logger. Its level methods (trace ... critical,
//                   and log) take the logger's handler and the deferred arguments into one
//                   record and hand it to the logging queue; there, in submission order, the
//                   facade tests the level, evaluates message, metadata and source, and calls
//                   the handler.
//                   metadataValue and logLevel act at once, on the caller's thread.
//   loggingQueue()  the queue: "com.vantoro.tarvo.logging", utility quality of service,
//                   created on first use and kept for the process.
//   Logger::noop()  a process-wide logger labelled "noop" whose handler discards everything.
//   Logger::waitUntilHandled()  returns once every record submitted before the call has
//                   been handled (bounded by a timeout).
//   fork(): a child process has the queue but not its thread: records it logs are never
//                   handled, and neither waitUntilHandled() nor its exit waits for them.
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
// Work that throws: a record whose callable throws is dropped, standard error says so, and the
// records behind it still run. Records and work submitted
// with loggingQueue().async() take turns on the queue's thread without an order between them,
// but for this: a record submitted while such work runs is handled after it.
//
// Costs to the caller: one fetch_add, a move of the record (its callables, a copy of a short
// literal message) into a slot of the queue, and one publishing store; no lock, no allocation
// (but for a record over 112 bytes), no reference count (the logger lends its handler and
// lets it go only after the records it queued have run). The drain thread is woken only when
// it sleeps; while records keep coming it lingers between passes (up to 200 ms) instead.
// Memory: 128 bytes a record, in blocks of 2 MiB that go back to the system once the queue
// runs dry (one is kept), so memory returns after a burst.
//
// Exit: once the queue exists, normal process exit (return from main, exit()) waits until
// the records submitted so far are handled, for at most 3 seconds, so records are not lost at
// exit (draining runs at the queue's full rate: only a slow handler reaches the bound) and exit
// never hangs. After that wait no record starts, so no handler runs while static objects are
// destroyed: records still queued then, and records logged later, are dropped (a handler
// still running at the bound is not interrupted).
//
// Thread safety: Logger: distinct objects safe; a shared object safe for const members.
// The queue: safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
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

// What the queue knows of a record: how to run it in place, after which it is destroyed (also
// when running it throws).
struct RecordOperations {
  void (*runAndDestroy)(void* record);
};

// One place in the queue, two cache lines. A record up to `capacity` bytes lives in it (the
// usual ones: a handler, a callable with a few captures or a short text, the source location);
// a larger one (or one whose move may throw) lives on the heap and the place holds the pointer.
struct alignas(64) RecordSlot {
  static constexpr std::size_t capacity = 112;

  std::atomic<std::uint64_t> sequence;  // the record's position + 1 once it is published
  const RecordOperations* operations;
  alignas(std::max_align_t) std::byte storage[capacity];
};
static_assert(sizeof(RecordSlot) == 128);

struct ClaimedSlot {
  RecordSlot* slot;
  std::uint64_t position;
};

// The queue's two steps for a record: claim the next position (never waits for another
// thread, never fails but for want of memory, which stops the process), then publish what was
// placed in it. Every claimed slot must be published: the queue runs its records in position
// order and waits at an unpublished one.
[[nodiscard]] ClaimedSlot claimSlot() noexcept;
void publish(ClaimedSlot claimed) noexcept;

// The drain at exit runs once, before every exit handler registered so far (atexit runs the
// latest first). A handler that hands records to a component with an exit-time stop of its
// own calls this once that component exists, so that records drained at exit still reach it.
void drainAtExitBeforeEarlierExitHandlers();

template <typename Record>
inline constexpr RecordOperations inlineRecord{[](void* storage) {
  Record* record = std::launder(static_cast<Record*>(storage));
  struct Destroy {
    Record* record;
    ~Destroy() { std::destroy_at(record); }
  } destroy{record};
  (*record)();
}};

template <typename Record>
inline constexpr RecordOperations heapRecord{[](void* storage) {
  const std::unique_ptr<Record> record(*std::launder(static_cast<Record**>(storage)));
  (*record)();
}};

// Moves the record into the queue. Whatever may throw (a heap copy) happens before the claim.
template <typename Record>
void submit(Record&& record) {
  using Type = std::decay_t<Record>;
  if constexpr (sizeof(Type) <= RecordSlot::capacity && alignof(Type) <= alignof(std::max_align_t) &&
                std::is_nothrow_move_constructible_v<Type>) {
    const ClaimedSlot claimed = claimSlot();
    ::new (static_cast<void*>(claimed.slot->storage)) Type(std::forward<Record>(record));
    claimed.slot->operations = &inlineRecord<Type>;
    publish(claimed);
  } else {
    auto owned = std::make_unique<Type>(std::forward<Record>(record));
    const ClaimedSlot claimed = claimSlot();
    ::new (static_cast<void*>(claimed.slot->storage)) Type*(owned.release());
    claimed.slot->operations = &heapRecord<Type>;
    publish(claimed);
  }
}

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
  // it returns false at once: a record cannot wait for the queue it runs on. So it does in a
  // child process made by fork(), where no thread runs the queue.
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
    // it as it is now, lent without a reference count (the logger lets it go only after the
    // records it queued have run) and without a label copy.
    struct Record {
      const LogHandler* handler;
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
    details::submit(Record{&logger.lendHandler(), MessageFunction(std::forward<MessageArgument>(message)),
                           MetadataFunction(std::forward<MetadataArgument>(metadata)),
                           SourceFunction(std::forward<SourceArgument>(source)), std::move(location), level});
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
