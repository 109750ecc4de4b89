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
  return std::nullopt;
}

namespace {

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

void CrashReporterLogHandler::log(Level level, const Message& message, const std::optional<Metadata>& metadata,
                                  std::string_view file, std::string_view /*function*/, unsigned line) const {
  const std::optional<ReporterLevel> mapped = reporterLevel(level);
  if (!mapped) return;
  auto& reporter = platform::crashreporter::CrashReporter::shared();

  platform::crashreporter::Breadcrumb breadcrumb(*mapped, categoryName(chosenMetadata(metadata, metadata_)));
  breadcrumb.timestamp = std::chrono::system_clock::now();
  breadcrumb.message = std::string(file) + ":" + std::to_string(line) + " " + message;
  reporter.addBreadcrumb(std::move(breadcrumb));

  if (level < Level::error) return;
  platform::crashreporter::Event event(*mapped);
  event.message = platform::crashreporter::ReporterMessage{message};
  if (metadata) event.extra = extraData(*metadata);
  event.timestamp = std::chrono::system_clock::now();
  event.platform = "cocoa";
  reporter.capture(event);
}

std::optional<MetadataValue> CrashReporterLogHandler::metadataValue(std::string_view key) const {
  return platform::logging::metadataValue(metadata_, key);
}

void CrashReporterLogHandler::setMetadataValue(std::string_view key, std::optional<MetadataValue> value) {
  platform::logging::setMetadataValue(metadata_, key, std::move(value));
}

}  // namespace TarvoLogging
