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
// Thread safety: as LogHandlerBase's; log() keeps no state between records.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "CrashReporter/CrashReporter.hpp"
#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

[[nodiscard]] std::optional<platform::crashreporter::ReporterLevel> reporterLevel(Level level);
[[nodiscard]] nlohmann::json::object_t extraData(const Metadata& metadata);

class CrashReporterLogHandler final : public LogHandlerBase {
 public:
  explicit CrashReporterLogHandler(Metadata metadata = {}, Level logLevel = Level::info)
      : LogHandlerBase(std::move(metadata), logLevel) {}

  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override {
    return std::make_shared<CrashReporterLogHandler>(*this);
  }

 private:
  // The source is not used.
  void receive(const LogRecord& record) const override;
};

}  // namespace TarvoLogging
