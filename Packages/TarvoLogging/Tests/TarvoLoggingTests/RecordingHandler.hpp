// Test support: a value handler that records every record it receives, tagged with a name.
#pragma once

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

}  // namespace TarvoLogging::testing
