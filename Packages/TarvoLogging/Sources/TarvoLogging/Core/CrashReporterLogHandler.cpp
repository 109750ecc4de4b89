/*
 * Forwards log records to the crash reporter. reporterLevel maps logging levels to reporter levels
 * and drops trace and debug. receive turns each mapped record into a timestamped breadcrumb on the
 * shared reporter; for error and above it also captures an event whose extra data is the record's
 * metadata converted to JSON by extraData.
 */
#include "TarvoLogging/Core/CrashReporterLogHandler.hpp"

namespace TarvoLogging {

using platform::crashreporter::ReporterLevel;

std::optional<ReporterLevel> reporterLevel(Level level) {
  switch (level) {
    case Level::trace:
    case Level::debug: return std::nullopt;
    case Level::info:
    case Level::notice: return ReporterLevel::info;
    case Level::warning: return ReporterLevel::warning;
    case Level::error: return ReporterLevel::error;
    case Level::critical: return ReporterLevel::fatal;
  }
  // Reached only for a value outside the listed cases, which then gets no reporter level.
  return std::nullopt;
}

namespace {

// Converts recursively: a dictionary goes back through extraData and an array through jsonValue
// element by element, so nested metadata keeps its shape.
nlohmann::json jsonValue(const MetadataValue& value) {
  switch (value.kind()) {
    case MetadataValue::Kind::string: return *value.string();
    case MetadataValue::Kind::stringConvertible: return value.description();
    case MetadataValue::Kind::dictionary: return extraData(*value.dictionary());
    case MetadataValue::Kind::array: {
      nlohmann::json list = nlohmann::json::array();
      for (const MetadataValue& element : *value.array()) list.push_back(jsonValue(element));
      return list;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json::object_t extraData(const Metadata& metadata) {
  nlohmann::json::object_t object;
  for (const auto& [key, value] : metadata) object.emplace(key, jsonValue(value));
  return object;
}

void CrashReporterLogHandler::receive(const LogRecord& record) const {
  const std::optional<ReporterLevel> mapped = reporterLevel(record.level);
  if (!mapped) return;
  auto& reporter = platform::crashreporter::CrashReporter::shared();

  platform::crashreporter::Breadcrumb breadcrumb(*mapped,
                                                 chosenCategory(record.metadata, [this] { return ownMetadata(); }));
  breadcrumb.timestamp = std::chrono::system_clock::now();
  // The breadcrumb message is file, line and message: "main.cpp", 42 and "started" give
  // "main.cpp:42 started".
  breadcrumb.message = std::string(record.file) + ":" + std::to_string(record.line) + " " + record.message;
  reporter.addBreadcrumb(std::move(breadcrumb));

  // Relies on Level's ordering: error and critical go on to an event, while info through warning
  // stop after the breadcrumb.
  if (record.level < Level::error) return;
  platform::crashreporter::Event event(*mapped);
  event.message = platform::crashreporter::ReporterMessage{record.message};
  if (record.metadata) event.extra = extraData(*record.metadata);
  event.timestamp = std::chrono::system_clock::now();
  event.platform = "cocoa";
  reporter.capture(event);
}

}  // namespace TarvoLogging
