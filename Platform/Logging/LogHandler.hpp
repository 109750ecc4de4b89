// The logging facade's handler interface, and the base every storing handler derives from.
//
//   LogHandler         what receives a logger's records; five requirements, in order:
//                      (1) log with a source, (2) log without one, (3) one metadata value by
//                      key, (4) the whole metadata map, (5) the handler's level. All are pure:
//                      a handler that implements the interface directly implements each.
//   LogHandlerBase     a LogHandler that owns its metadata and level and guards them, so they
//                      may be changed while another thread logs through the same object. Its
//                      (1) and (2) are final and hand every record to one hook, receive();
//                      (2) first takes the source from the file path. A subclass implements
//                      receive() and copy(), and overrides the level only when it keeps it
//                      elsewhere.
//   LogRecord          the arguments of one log call as the hook receives them (views).
//   NoOpLogHandler     discards every record; its level reads critical, writes are ignored.
//   sourceFromFilePath the default source of a record: the folder that holds the file.
//
// Value or reference semantics: a logger copies its handler through copy(). A value handler
// returns a fresh copy of itself; a handler meant to be shared (a reference type) returns
// itself, so every logger that holds it sees the same object.
//
// Thread safety: log() is const and may run on any thread; loggers never mutate a handler
// they share (they copy it first). A direct LogHandler: safe while no one mutates the object.
// LogHandlerBase: metadata and level may be read and written from any thread, also while
// another thread logs; its lock guards the metadata alone (the level is atomic) and is never
// held while receive() or other code of a subclass or caller runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Locks/ThreadSafety.hpp"
#include "Logging/LogLevel.hpp"
#include "Logging/Metadata.hpp"

namespace platform::logging {

using Message = std::string;

// "Core" for ".../Core/File.cpp"; "n/a" when the path holds fewer than two "/". A view into
// the given path (or of a literal).
[[nodiscard]] std::string_view sourceFromFilePath(std::string_view file);

class LogHandler {
 public:
  LogHandler() = default;
  LogHandler(const LogHandler&) = default;
  LogHandler& operator=(const LogHandler&) = default;
  virtual ~LogHandler() = default;

  // (1)
  virtual void log(Level level, const Message& message, const std::optional<Metadata>& metadata,
                   std::string_view source, std::string_view file, std::string_view function,
                   unsigned line) const = 0;
  // (2)
  virtual void log(Level level, const Message& message, const std::optional<Metadata>& metadata,
                   std::string_view file, std::string_view function, unsigned line) const = 0;

  // (3) Writing an absent value removes the key.
  [[nodiscard]] virtual std::optional<MetadataValue> metadataValue(std::string_view key) const = 0;
  virtual void setMetadataValue(std::string_view key, std::optional<MetadataValue> value) = 0;
  // (4)
  [[nodiscard]] virtual Metadata metadata() const = 0;
  virtual void setMetadata(Metadata metadata) = 0;
  // (5)
  [[nodiscard]] virtual Level logLevel() const = 0;
  virtual void setLogLevel(Level level) = 0;

  // A value handler: a new, equal object. A shared (reference) handler: itself.
  [[nodiscard]] virtual std::shared_ptr<LogHandler> copy() const = 0;

  // In-place updates: read, hand out, write back (also when the body throws).
  template <typename Body>
  void modifyMetadata(Body&& body) {
    Metadata value = metadata();
    struct WriteBack {
      LogHandler& handler;
      Metadata& value;
      ~WriteBack() { handler.setMetadata(std::move(value)); }
    } writeBack{*this, value};
    std::forward<Body>(body)(value);
  }
};

struct LogRecord {
  Level level;
  const Message& message;
  const std::optional<Metadata>& metadata;  // the call's own; absent when the call gave none
  std::string_view source;
  std::string_view file;
  std::string_view function;
  unsigned line;
};

class LogHandlerBase : public LogHandler {
 public:
  explicit LogHandlerBase(Metadata metadata = {}, Level level = Level::info);
  // Copies the metadata and level as they are now.
  LogHandlerBase(const LogHandlerBase& other);
  LogHandlerBase& operator=(const LogHandlerBase&) = delete;

  // (1): the record as given. (2): the source from the file path, then as (1).
  void log(Level level, const Message& message, const std::optional<Metadata>& metadata, std::string_view source,
           std::string_view file, std::string_view function, unsigned line) const final {
    receive(LogRecord{level, message, metadata, source, file, function, line});
  }
  void log(Level level, const Message& message, const std::optional<Metadata>& metadata, std::string_view file,
           std::string_view function, unsigned line) const final {
    receive(LogRecord{level, message, metadata, sourceFromFilePath(file), file, function, line});
  }

  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view key) const final;
  void setMetadataValue(std::string_view key, std::optional<MetadataValue> value) final;
  [[nodiscard]] Metadata metadata() const final;
  void setMetadata(Metadata metadata) final;
  // The level this object holds; a handler whose level lives elsewhere overrides both.
  [[nodiscard]] Level logLevel() const override { return level_.load(std::memory_order_relaxed); }
  void setLogLevel(Level level) override { level_.store(level, std::memory_order_relaxed); }

 protected:
  // The one hook: a record, on the thread that logs it, with no lock held. It runs for every
  // record handed to the handler: the level test is the logger's.
  virtual void receive(const LogRecord& record) const = 0;

  // The handler's own metadata as it is at the call, which later writes leave unchanged. Cost:
  // a lock and a reference count; no copy of the map.
  [[nodiscard]] std::shared_ptr<const Metadata> ownMetadata() const;

 private:
  mutable Mutex metadataMutex_;
  std::shared_ptr<const Metadata> metadata_ TARVO_GUARDED_BY(metadataMutex_);  // never null; never changed in place
  std::atomic<Level> level_;
};

class NoOpLogHandler final : public LogHandler {
 public:
  void log(Level, const Message&, const std::optional<Metadata>&, std::string_view, std::string_view,
           std::string_view, unsigned) const override {}
  void log(Level, const Message&, const std::optional<Metadata>&, std::string_view, std::string_view,
           unsigned) const override {}
  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view) const override { return std::nullopt; }
  void setMetadataValue(std::string_view, std::optional<MetadataValue>) override {}
  [[nodiscard]] Metadata metadata() const override { return {}; }
  void setMetadata(Metadata) override {}
  [[nodiscard]] Level logLevel() const override { return Level::critical; }
  void setLogLevel(Level) override {}
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<NoOpLogHandler>(); }
};

}  // namespace platform::logging
