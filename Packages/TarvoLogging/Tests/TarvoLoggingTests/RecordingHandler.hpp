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

class RecordingHandler final : public LogHandlerBase {
 public:
  RecordingHandler(std::string name, std::shared_ptr<std::vector<Received>> sink, Level level = Level::trace)
      : LogHandlerBase({}, level), name_(std::move(name)), sink_(std::move(sink)) {}

  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<RecordingHandler>(*this); }

 private:
  void receive(const LogRecord& record) const override {
    sink_->push_back({name_, record.level, record.message, record.metadata, std::string(record.source),
                      std::string(record.file), std::string(record.function), record.line});
  }

  std::string name_;
  std::shared_ptr<std::vector<Received>> sink_;
};

// Hands each message to a function, on the queue's thread; its level starts at trace.
class CallingHandler final : public LogHandlerBase {
 public:
  explicit CallingHandler(std::function<void(const Message&)> call)
      : LogHandlerBase({}, Level::trace), call_(std::move(call)) {}

  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<CallingHandler>(*this); }

 private:
  void receive(const LogRecord& record) const override { call_(record.message); }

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
