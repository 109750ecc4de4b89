#include "CrashReporter/CrashReporter.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

namespace platform::crashreporter {

namespace {

std::string randomIdentifier() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  high = (high & ~0xF000ULL) | 0x4000ULL;                       // version 4
  low = (low & ~(0xC000000000000000ULL)) | 0x8000000000000000ULL;  // RFC 4122 variant
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

double secondsSinceEpoch(Timestamp timestamp) {
  return std::chrono::duration<double>(timestamp.time_since_epoch()).count();
}

}  // namespace

std::string_view rawValue(ReporterLevel level) {
  switch (level) {
    case ReporterLevel::debug: return "debug";
    case ReporterLevel::info: return "info";
    case ReporterLevel::warning: return "warning";
    case ReporterLevel::error: return "error";
    case ReporterLevel::fatal: return "fatal";
  }
  return "error";
}

Event::Event(ReporterLevel eventLevel) : eventId(randomIdentifier()), level(eventLevel) {}

CrashReporter& CrashReporter::shared() {
  static CrashReporter* const reporter = new CrashReporter();  // lives for the process
  return *reporter;
}

void CrashReporter::start(StartOptions options) {
  std::error_code ignored;
  std::filesystem::create_directories(options.outbox, ignored);
  std::lock_guard lock(mutex_);
  outbox_ = std::move(options.outbox);
  maxBreadcrumbs_ = options.maxBreadcrumbs;
  while (trail_.size() > maxBreadcrumbs_) trail_.pop_front();
}

bool CrashReporter::isStarted() const {
  std::lock_guard lock(mutex_);
  return outbox_.has_value();
}

void CrashReporter::addBreadcrumb(Breadcrumb breadcrumb) {
  std::lock_guard lock(mutex_);
  if (maxBreadcrumbs_ == 0) return;
  if (trail_.size() >= maxBreadcrumbs_) trail_.pop_front();
  trail_.push_back(std::move(breadcrumb));
}

std::vector<Breadcrumb> CrashReporter::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return {trail_.begin(), trail_.end()};
}

nlohmann::json CrashReporter::document(const Event& event, const std::vector<Breadcrumb>& trail) {
  nlohmann::json json = {
      {"event_id", event.eventId},
      {"level", rawValue(event.level)},
      {"timestamp", secondsSinceEpoch(event.timestamp)},
      {"platform", event.platform},
  };
  if (event.message) json["message"] = {{"formatted", event.message->formatted}};
  if (event.extra) json["extra"] = *event.extra;
  json["breadcrumbs"] = nlohmann::json::array();
  for (const Breadcrumb& breadcrumb : trail) {
    nlohmann::json entry = {{"level", rawValue(breadcrumb.level)},
                            {"category", breadcrumb.category},
                            {"timestamp", secondsSinceEpoch(breadcrumb.timestamp)}};
    if (breadcrumb.message) entry["message"] = *breadcrumb.message;
    json["breadcrumbs"].push_back(std::move(entry));
  }
  return json;
}

std::string CrashReporter::capture(const Event& event) {
  std::filesystem::path outbox;
  std::vector<Breadcrumb> trail;
  {
    std::lock_guard lock(mutex_);
    if (!outbox_) return event.eventId;
    outbox = *outbox_;
    trail.assign(trail_.begin(), trail_.end());
  }
  try {
    // Written under a temporary name and renamed, so a reader of the outbox never sees half a
    // document.
    const std::string text = document(event, trail).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::filesystem::path destination = outbox / (event.eventId + ".json");
    const std::filesystem::path temporary = outbox / ("." + event.eventId + ".json.tmp");
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file.flush()) throw std::runtime_error("write failed");
    }
    std::filesystem::rename(temporary, destination);
  } catch (const std::exception&) {
    std::error_code ignored;
    std::filesystem::remove(outbox / ("." + event.eventId + ".json.tmp"), ignored);
  }
  return event.eventId;
}

}  // namespace platform::crashreporter
