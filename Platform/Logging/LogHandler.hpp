// The logging facade's handler interface.
//
//   LogHandler         what receives a logger's records; five requirements, in order:
//                      (1) log with a source, (2) log without one, (3) one metadata value by
//                      key, (4) the whole metadata map, (5) the handler's level. (1) and (2)
//                      have defaults that call each other: a handler overrides at least one.
//   NoOpLogHandler     discards every record; its level reads critical, writes are ignored.
//   sourceFromFilePath the default source of a record: the folder that holds the file.
//
// Value or reference semantics: a logger copies its handler through copy(). A value handler
// returns a fresh copy of itself; a handler meant to be shared (a reference type) returns
// itself, so every logger that holds it sees the same object and the handler must then
// guard its own fields.
//
// Thread safety: log() is const and may run on any thread while no one mutates the same
// object; loggers never mutate a handler they share (they copy it first).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  // (1) Default: drops the source and calls (2).
  virtual void log(Level level, const Message& message, const std::optional<Metadata>& metadata,
                   std::string_view source, std::string_view file, std::string_view function,
                   unsigned line) const;
  // (2) Default: the source from the file path, then (1).
  virtual void log(Level level, const Message& message, const std::optional<Metadata>& metadata,
                   std::string_view file, std::string_view function, unsigned line) const;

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

class NoOpLogHandler final : public LogHandler {
 public:
  using LogHandler::log;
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
