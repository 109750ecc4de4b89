// The crash and error reporting client: a trail of breadcrumbs and captured events.
//
//   ReporterLevel   the reporter's scale, higher is more severe: debug 1 ... fatal 5.
//   Breadcrumb      one step of the trail: level, category, timestamp, optional message.
//   Event           one report: a fresh identifier, level, optional message, optional extra
//                   data (JSON values by key), timestamp, platform text.
//   CrashReporter   the client. shared() is the process-wide one, created on first use.
//                   Breadcrumbs always go to a bounded trail (the oldest is dropped). Events
//                   are written to the outbox folder once start() was called, one JSON
//                   document per event (with the trail as it stood at capture); before that
//                   they are dropped. Nothing leaves the machine: sending the outbox is the
//                   application's business, and nothing in the libraries calls start().
//
// Thread safety: CrashReporter: every member is safe from any thread. Values: as ints.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Locks/ThreadSafety.hpp"

namespace platform::crashreporter {

enum class ReporterLevel : int { debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };

[[nodiscard]] std::string_view rawValue(ReporterLevel level);

using Timestamp = std::chrono::system_clock::time_point;

struct Breadcrumb {
  Breadcrumb(ReporterLevel breadcrumbLevel, std::string breadcrumbCategory)
      : level(breadcrumbLevel), category(std::move(breadcrumbCategory)) {}

  ReporterLevel level;
  std::string category;
  Timestamp timestamp = std::chrono::system_clock::now();
  std::optional<std::string> message;
};

struct ReporterMessage {
  std::string formatted;
};

struct Event {
  explicit Event(ReporterLevel eventLevel);  // with a fresh identifier

  std::string eventId;  // 32 lowercase hexadecimal digits (a random UUID without dashes)
  ReporterLevel level;
  std::optional<ReporterMessage> message;
  std::optional<nlohmann::json::object_t> extra;
  Timestamp timestamp = std::chrono::system_clock::now();
  std::string platform;
};

struct StartOptions {
  std::filesystem::path outbox;
  std::size_t maxBreadcrumbs = 100;
};

class CrashReporter {
 public:
  explicit CrashReporter(std::size_t maxBreadcrumbs = 100) : maxBreadcrumbs_(maxBreadcrumbs) {}
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  [[nodiscard]] static CrashReporter& shared();

  // From now on captured events are written to options.outbox; the trail keeps at most
  // options.maxBreadcrumbs (the oldest dropped at once). Calling it again replaces the options.
  // Missing folders on the way to the outbox are created for the user alone (0700) and every
  // document is written 0600, whatever the umask: events hold the unredacted trail.
  void start(StartOptions options);
  [[nodiscard]] bool isStarted() const;

  void addBreadcrumb(Breadcrumb breadcrumb);
  [[nodiscard]] std::vector<Breadcrumb> breadcrumbs() const;

  // Writes the event when started, drops it otherwise; returns its identifier either way.
  // Never throws: a document that cannot be written is dropped.
  std::string capture(const Event& event);

  // The document capture() writes: the event's fields and "breadcrumbs", the given trail.
  [[nodiscard]] static nlohmann::json document(const Event& event, const std::vector<Breadcrumb>& trail);

 private:
  mutable Mutex mutex_;
  std::size_t maxBreadcrumbs_ TARVO_GUARDED_BY(mutex_);
  std::deque<Breadcrumb> trail_ TARVO_GUARDED_BY(mutex_);
  std::optional<std::filesystem::path> outbox_ TARVO_GUARDED_BY(mutex_);
};

}  // namespace platform::crashreporter
