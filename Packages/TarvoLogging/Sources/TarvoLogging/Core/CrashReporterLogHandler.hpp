// CrashReporterLogHandler: feeds the crash and error reporting client.
//
//   CrashReporterLogHandler  a value handler. Records at info and above (a fixed threshold;
//                            logLevel is stored, never consulted) become breadcrumbs of the
//                            process-wide trail; error and critical records are also captured
//                            as events, with the call's metadata alone as extra data.
//   reporterLevel(level)     the reporter's level: info and notice 2, warning 3, error 4,
//                            critical 5 (fatal); absent below info.
//   extraData(metadata)      metadata as the reporter's extra data (JSON values by key).
//
// Thread safety: as a value; log() is const and keeps no state between records.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "CrashReporter/CrashReporter.hpp"
#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

[[nodiscard]] std::optional<platform::crashreporter::ReporterLevel> reporterLevel(Level level);
[[nodiscard]] nlohmann::json::object_t extraData(const Metadata& metadata);

class CrashReporterLogHandler final : public LogHandler {
 public:
  explicit CrashReporterLogHandler(Metadata metadata = {}, Level logLevel = Level::info)
      : metadata_(std::move(metadata)), logLevel_(logLevel) {}

  using LogHandler::log;
  void log(Level level, const Message& message, const std::optional<Metadata>& metadata, std::string_view file,
           std::string_view function, unsigned line) const override;

  [[nodiscard]] std::optional<MetadataValue> metadataValue(std::string_view key) const override;
  void setMetadataValue(std::string_view key, std::optional<MetadataValue> value) override;
  [[nodiscard]] Metadata metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override { metadata_ = std::move(metadata); }
  [[nodiscard]] Level logLevel() const override { return logLevel_; }
  void setLogLevel(Level level) override { logLevel_ = level; }
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override {
    return std::make_shared<CrashReporterLogHandler>(*this);
  }

 private:
  Metadata metadata_;
  Level logLevel_;
};

}  // namespace TarvoLogging
