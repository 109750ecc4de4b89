/*
 * Keeps a bounded, mutex-guarded breadcrumb trail and turns captured events into JSON documents in
 * an outbox folder. start() creates the outbox path and sets the trail limit, and addBreadcrumb()
 * and breadcrumbs() work on the trail. capture() copies the outbox and the trail under the lock,
 * builds the document with document(), and writes it outside the lock through a temporary file
 * that is then renamed. Until start() has run, capture() writes nothing and only returns the
 * event's identifier.
 */
#include "CrashReporter/CrashReporter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace platform::crashreporter {

namespace {

// Draws 128 random bits from a per-thread generator, so threads never share generator state, and
// prints them as 32 hexadecimal digits.
std::string randomIdentifier() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  // Bits 12 to 15 of high form the fourth digit from the right of its 16, so digit 12 of the text
  // is always '4'.
  high = (high & ~0xF000ULL) | 0x4000ULL;                       // version 4
  // The top two bits of low become 10, so digit 16 of the text is always 8, 9, a or b.
  low = (low & ~(0xC000000000000000ULL)) | 0x8000000000000000ULL;  // RFC 4122 variant
  // 32 digits plus the terminating null.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

double secondsSinceEpoch(Timestamp timestamp) {
  return std::chrono::duration<double>(timestamp.time_since_epoch()).count();
}

// Events carry the breadcrumb trail unredacted and the caller's metadata: the folders made on
// the way to the outbox and the documents in it are for the user alone, whatever the umask.
constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

// Creates each prefix in turn, for example a, then a/b, then a/b/c for "a/b/c". Folders that
// already exist keep their mode, and any other failure stops the walk silently.
void createPrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path path;
  for (const auto& component : folder) {
    path /= component;
    if (::mkdir(path.c_str(), privateFolderMode) != 0 && errno != EEXIST) return;
  }
}

// The whole text to a new file (never an existing one, never through a link), or false.
bool writeNewPrivateFile(const std::filesystem::path& path, const std::string& text) {
  // O_EXCL makes open fail if the name exists, and O_NOFOLLOW makes it fail on a symbolic link, so
  // no existing file is ever overwritten.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
  if (descriptor < 0) return false;
  std::size_t written = 0;
  // write() may take only part of the text, so it loops until every byte is written.
  while (written < text.size()) {
    const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
    // Interrupted by a signal before anything was written: try again.
    if (result < 0 && errno == EINTR) continue;
    // On an error or a zero-byte write, stop; the size check below then reports the short write.
    if (result <= 0) break;
    written += static_cast<std::size_t>(result);
  }
  // The descriptor is closed even after a short write; the result is true only if every byte went
  // out and close succeeded.
  return ::close(descriptor) == 0 && written == text.size();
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
  // Reached only for a value outside the five enumerators, such as one cast from an int.
  return "error";
}

Event::Event(ReporterLevel eventLevel) : eventId(randomIdentifier()), level(eventLevel) {}

CrashReporter& CrashReporter::shared() {
  // Never deleted, so no destructor runs at process exit.
  static CrashReporter* const reporter = new CrashReporter();  // lives for the process
  return *reporter;
}

void CrashReporter::start(StartOptions options) {
  // Runs before the lock is taken, so file-system calls never block callers adding breadcrumbs.
  createPrivateFolders(options.outbox);
  MutexLock lock(mutex_);
  outbox_ = std::move(options.outbox);
  // The loop below trims an existing trail at once: five breadcrumbs with a new limit of two leave
  // the newest two.
  maxBreadcrumbs_ = options.maxBreadcrumbs;
  while (trail_.size() > maxBreadcrumbs_) trail_.pop_front();
}

bool CrashReporter::isStarted() const {
  MutexLock lock(mutex_);
  return outbox_.has_value();
}

void CrashReporter::addBreadcrumb(Breadcrumb breadcrumb) {
  MutexLock lock(mutex_);
  // A limit of zero keeps no breadcrumbs at all.
  if (maxBreadcrumbs_ == 0) return;
  // When the trail is full the oldest goes first; with a limit of 3, adding a through e leaves c,
  // d, e.
  if (trail_.size() >= maxBreadcrumbs_) trail_.pop_front();
  trail_.push_back(std::move(breadcrumb));
}

std::vector<Breadcrumb> CrashReporter::breadcrumbs() const {
  MutexLock lock(mutex_);
  return {trail_.begin(), trail_.end()};
}

nlohmann::json CrashReporter::document(const Event& event, const std::vector<Breadcrumb>& trail) {
  nlohmann::json json = {
      {"event_id", event.eventId},
      {"level", rawValue(event.level)},
      {"timestamp", secondsSinceEpoch(event.timestamp)},
      {"platform", event.platform},
  };
  // Absent optional fields are left out of the document, not written as null.
  if (event.message) json["message"] = {{"formatted", event.message->formatted}};
  if (event.extra) json["extra"] = *event.extra;
  // Always present, as an empty array when the trail is empty.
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
    MutexLock lock(mutex_);
    // Not started: nothing is written, but the caller still gets the identifier.
    if (!outbox_) return event.eventId;
    outbox = *outbox_;
    // Copied under the lock, so the JSON and disk work below runs without it and the document
    // shows the trail as it stood at capture.
    trail.assign(trail_.begin(), trail_.end());
  }
  try {
    // Written under a temporary name and renamed, so a reader of the outbox never sees half a
    // document.
    const std::string text = document(event, trail).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::filesystem::path destination = outbox / (event.eventId + ".json");
    const std::filesystem::path temporary = outbox / ("." + event.eventId + ".json.tmp");
    // A failed write becomes an exception, so the single catch below does the cleanup.
    if (!writeNewPrivateFile(temporary, text)) throw std::runtime_error("write failed");
    // Throws std::filesystem::filesystem_error on failure, which the catch also handles.
    std::filesystem::rename(temporary, destination);
  } catch (const std::exception&) {
    std::error_code ignored;
    // The error_code overload does not throw, so the cleanup cannot escape capture().
    std::filesystem::remove(outbox / ("." + event.eventId + ".json.tmp"), ignored);
  }
  return event.eventId;
}

}  // namespace platform::crashreporter
