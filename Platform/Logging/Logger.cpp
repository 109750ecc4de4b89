/*
 * Implements the logging facade: the default source taken from a file path, LogHandlerBase's
 * metadata kept as an immutable shared map swapped under a mutex, a standard-error handler used
 * until a factory is bootstrapped, and how a Logger holds and drops its handler. A Logger built by
 * label asks LoggingSystem::makeHandler, which reads the bootstrapped factory under the bootstrap
 * mutex. Changes go through modifyHandler, which copies the handler before touching it. A lent
 * handler, once dropped, goes to the installed deferred release instead of being freed on the
 * spot.
 */
#include "Logging/Logger.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Locks/ThreadSafety.hpp"

namespace platform::logging {

// Example: "src/Core/File.cpp" has its last "/" at 8 and the one before at 3, giving substr(4, 4)
// = "Core". The last == 0 test keeps last - 1 from wrapping, so "/File.cpp" gives "n/a".
std::string_view sourceFromFilePath(std::string_view file) {
  const std::size_t last = file.rfind('/');
  if (last == std::string_view::npos || last == 0) return "n/a";
  const std::size_t previous = file.rfind('/', last - 1);
  if (previous == std::string_view::npos) return "n/a";
  return file.substr(previous + 1, last - previous - 1);
}

LogHandlerBase::LogHandlerBase(Metadata metadata, Level level)
    : metadata_(std::make_shared<const Metadata>(std::move(metadata))), level_(level) {}

LogHandlerBase::LogHandlerBase(const LogHandlerBase& other)
    : LogHandler(other), metadata_(other.ownMetadata()), level_(other.logLevel()) {}

// Only the pointer copy needs the lock: the map it points to is never changed in place, so callers
// read it after the lock is gone.
std::shared_ptr<const Metadata> LogHandlerBase::ownMetadata() const {
  MutexLock lock(metadataMutex_);
  return metadata_;
}

std::optional<MetadataValue> LogHandlerBase::metadataValue(std::string_view key) const {
  return platform::logging::metadataValue(*ownMetadata(), key);
}

void LogHandlerBase::setMetadataValue(std::string_view key, std::optional<MetadataValue> value) {
  // Writers copy the map and swap it in, so a record that holds the old map is not disturbed;
  // the old map goes after the lock is released (a value's destructor is the caller's code).
  std::shared_ptr<const Metadata> previous;
  MutexLock lock(metadataMutex_);
  auto next = std::make_shared<Metadata>(*metadata_);
  platform::logging::setMetadataValue(*next, key, std::move(value));
  previous = std::exchange(metadata_, std::move(next));
}

Metadata LogHandlerBase::metadata() const { return *ownMetadata(); }

void LogHandlerBase::setMetadata(Metadata metadata) {
  // The new map is built before the lock is taken, so the lock covers only the pointer swap;
  // previous is declared before lock and so is destroyed after the lock is released.
  auto next = std::make_shared<const Metadata>(std::move(metadata));
  std::shared_ptr<const Metadata> previous;
  MutexLock lock(metadataMutex_);
  previous = std::exchange(metadata_, std::move(next));
}

namespace {

// What loggers made before the bootstrap use: one line per record on standard error.
class StandardErrorLogHandler final : public LogHandlerBase {
 public:
  explicit StandardErrorLogHandler(std::string label) : label_(std::move(label)) {}

  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override {
    return std::make_shared<StandardErrorLogHandler>(*this);
  }

 private:
  void receive(const LogRecord& record) const override {
    // Own metadata is merged with the call's, and insert skips keys already present, so on a
    // duplicate key the handler's value is printed. Example: own {"id": "7"}, source "Core",
    // message "up" at info under label "Net" prints: info Net: [Core] ["id": "7"] up
    Metadata merged = *ownMetadata();
    if (record.metadata) merged.insert(record.metadata->begin(), record.metadata->end());
    const std::string details = merged.empty() ? std::string() : MetadataValue(merged).description() + " ";
    // %.*s with the view's size is needed because source is a view that need not end in a null.
    std::fprintf(stderr, "%s %s: [%.*s] %s%s\n", std::string(rawValue(record.level)).c_str(), label_.c_str(),
                 static_cast<int>(record.source.size()), record.source.data(), details.c_str(),
                 record.message.c_str());
  }

  std::string label_;
};

struct Bootstrap {
  Mutex mutex;
  Logger::Factory factory TARVO_GUARDED_BY(mutex);
  bool done TARVO_GUARDED_BY(mutex) = false;
};

Bootstrap& bootstrapState() {
  static Bootstrap* const state = new Bootstrap();  // lives for the process
  return *state;
}

}  // namespace

void LoggingSystem::bootstrap(Logger::Factory factory) {
  Bootstrap& state = bootstrapState();
  MutexLock lock(state.mutex);
  // A second call aborts even when the first installed an empty factory.
  if (state.done) {
    std::fputs("logging system can only be initialized once per process.\n", stderr);
    std::abort();
  }
  state.factory = std::move(factory);
  state.done = true;
}

std::shared_ptr<LogHandler> LoggingSystem::makeHandler(const std::string& label) {
  Logger::Factory factory;
  {
    Bootstrap& state = bootstrapState();
    MutexLock lock(state.mutex);
    // The factory is copied out and called after the lock is released, so a factory that itself
    // creates a Logger by label does not block on this mutex.
    factory = state.factory;
  }
  // An empty factory, before or after the bootstrap, gives the standard-error handler at its
  // default level, info.
  if (!factory) return std::make_shared<StandardErrorLogHandler>(label);
  return factory(label);
}

namespace {

// Null until a queue installs one; replaceHandler then lets a lent handler go at once.
std::atomic<Logger::DeferredRelease> deferredRelease{nullptr};

}  // namespace

void Logger::setDeferredRelease(DeferredRelease release) { deferredRelease.store(release); }

Logger::Logger(std::string label) : Logger(std::move(label), &LoggingSystem::makeHandler) {}

Logger::Logger(const Logger& other) : label_(other.label_), handler_(other.handler_) {}

Logger::Logger(Logger&& other) noexcept
    : label_(std::move(other.label_)),
      handler_(std::move(other.handler_)),
      lent_(other.lent_.exchange(false, std::memory_order_relaxed)) {}

Logger& Logger::operator=(const Logger& other) {
  if (this != &other) {
    label_ = other.label_;
    replaceHandler(other.handler_);
  }
  return *this;
}

Logger& Logger::operator=(Logger&& other) noexcept {
  if (this != &other) {
    label_ = std::move(other.label_);
    replaceHandler(std::move(other.handler_));
    // replaceHandler has already settled the old handler by this logger's own flag and cleared it;
    // the flag then takes over other's, since the handler now held is the one other may have lent.
    lent_.store(other.lent_.exchange(false, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

// Passing null routes a lent handler through the deferred release before the logger is gone.
Logger::~Logger() { replaceHandler(nullptr); }

void Logger::replaceHandler(std::shared_ptr<LogHandler> next) {
  std::shared_ptr<LogHandler> previous = std::exchange(handler_, std::move(next));
  // The exchange clears the flag, so the incoming handler starts unlent; a null previous, as after
  // a move, has nothing to release.
  if (!lent_.exchange(false, std::memory_order_relaxed) || !previous) return;
  // With no release installed, previous is freed when this function returns.
  if (const DeferredRelease release = deferredRelease.load()) release(std::move(previous));
}

Logger::Logger(std::string label, const Factory& factory)
    : label_(std::make_shared<const std::string>(std::move(label))), handler_(factory(*label_)) {
  if (!handler_) handler_ = std::make_shared<NoOpLogHandler>();  // a factory that made none
}

void Logger::setHandler(std::shared_ptr<LogHandler> handler) { replaceHandler(std::move(handler)); }

// Through modifyHandler: a value handler is copied first, so copies of this logger keep the old
// metadata; a shared handler's copy() returns itself, so every logger holding it sees the change.
void Logger::setMetadataValue(std::string_view key, std::optional<MetadataValue> value) {
  modifyHandler([&](LogHandler& handler) { handler.setMetadataValue(key, std::move(value)); });
}

void Logger::setLogLevel(Level level) {
  modifyHandler([level](LogHandler& handler) { handler.setLogLevel(level); });
}

}  // namespace platform::logging
