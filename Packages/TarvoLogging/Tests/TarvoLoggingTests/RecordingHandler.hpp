// Test support: a value handler that records every record it receives, tagged with a name; one
// that hands each message to a function; one that appends each message to a file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging::testing {

struct Received {
  std::string handler;
  Level level;
  std::string message;
  std::optional<Metadata> metadata;
  std::string source;
  std::string file;
  std::string function;
  unsigned line;
};

class RecordingHandler final : public LogHandler {
 public:
  RecordingHandler(std::string name, std::shared_ptr<std::vector<Received>> sink, Level level = Level::trace)
      : name_(std::move(name)), sink_(std::move(sink)), level_(level) {}

  using LogHandler::log;
  void log(Level level, const Message& message, const std::optional<Metadata>& metadata, std::string_view source,
           std::string_view file, std::string_view function, unsigned line) const override {
    sink_->push_back({name_, level, message, metadata, std::string(source), std::string(file), std::string(function),
                      line});
  }
  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view key) const override {
    return platform::logging::metadataValue(metadata_, key);
  }
  void setMetadataValue(std::string_view key, std::optional<MetadataValue> value) override {
    platform::logging::setMetadataValue(metadata_, key, std::move(value));
  }
  [[nodiscard]] Metadata metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override { metadata_ = std::move(metadata); }
  [[nodiscard]] Level logLevel() const override { return level_; }
  void setLogLevel(Level level) override { level_ = level; }
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<RecordingHandler>(*this); }

 private:
  std::string name_;
  std::shared_ptr<std::vector<Received>> sink_;
  Metadata metadata_;
  Level level_;
};

// Hands each message to a function, on the queue's thread.
class CallingHandler final : public LogHandler {
 public:
  explicit CallingHandler(std::function<void(const Message&)> call) : call_(std::move(call)) {}
  using LogHandler::log;
  void log(Level, const Message& message, const std::optional<Metadata>&, std::string_view, std::string_view,
           std::string_view, unsigned) const override {
    call_(message);
  }
  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view) const override { return std::nullopt; }
  void setMetadataValue(std::string_view, std::optional<MetadataValue>) override {}
  [[nodiscard]] Metadata metadata() const override { return {}; }
  void setMetadata(Metadata) override {}
  [[nodiscard]] Level logLevel() const override { return Level::trace; }
  void setLogLevel(Level) override {}
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<CallingHandler>(*this); }

 private:
  std::function<void(const Message&)> call_;
};

// Appends each message as one line to a file, with write(2): nothing buffered in the process.
inline std::shared_ptr<LogHandler> fileHandler(int descriptor) {
  return std::make_shared<CallingHandler>([descriptor](const Message& message) {
    const std::string line = message + "\n";
    if (::write(descriptor, line.data(), line.size()) < 0) std::abort();
  });
}

}  // namespace TarvoLogging::testing
