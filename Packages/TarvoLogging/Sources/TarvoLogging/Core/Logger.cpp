#include "TarvoLogging/Core/Logger.hpp"

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace TarvoLogging {

namespace {

constexpr auto drainAtExitTimeout = std::chrono::seconds(3);
constexpr auto lingerAfterLastRecord = std::chrono::microseconds(200);

// Records wait in one list; a single drain item on the dispatch queue hands them over in
// submission order, so a burst costs one queue submission instead of one per record.
class RecordQueue {
 public:
  platform::DispatchQueue queue{"com.vantoro.tarvo.logging", platform::QualityOfService::utility};

  void submit(details::QueuedRecord record) {
    bool scheduleDrain = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(record));
      submitted_.store(submitted_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      scheduleDrain = !std::exchange(drainScheduled_, true);
    }
    if (scheduleDrain) queue.async([this] { drain(true); });
  }

  // On the queue, never nested. `scheduled`: this is the drain item that submit() scheduled.
  // It stays a little after the list runs dry (lingerAfterLastRecord), so that a steady
  // stream of records costs their callers no queue submission and no thread wake-up each;
  // then it clears the flag. A wait's drain leaves the flag alone and returns at once.
  void drain(bool scheduled) {
    auto lastRecordSeen = std::chrono::steady_clock::now();
    std::size_t seen = submitted_.load(std::memory_order_relaxed);
    for (;;) {
      std::vector<details::QueuedRecord> batch;
      {
        std::lock_guard lock(mutex_);
        seen = submitted_.load(std::memory_order_relaxed);
        if (pending_.empty()) {
          if (!scheduled || std::chrono::steady_clock::now() - lastRecordSeen > lingerAfterLastRecord) {
            if (scheduled) drainScheduled_ = false;
            return;
          }
        } else {
          batch.swap(pending_);
          pending_.swap(spare_);  // reuse the capacity of an earlier batch
        }
      }
      if (batch.empty()) {
        // Wait for the next record without taking the lock the callers take.
        while (submitted_.load(std::memory_order_relaxed) == seen &&
               std::chrono::steady_clock::now() - lastRecordSeen <= lingerAfterLastRecord) {
          std::this_thread::yield();
        }
        continue;
      }
      for (details::QueuedRecord& record : batch) {
        try {
          record.run();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a failing record must not stop the queue
        }
      }
      batch.clear();
      lastRecordSeen = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      if (spare_.capacity() < batch.capacity()) spare_.swap(batch);
    }
  }

  bool waitUntilHandled(std::chrono::milliseconds timeout) {
    // A record cannot wait for the queue it runs on; handling later records from inside it
    // would run them before the rest of its own batch.
    if (queue.isCurrent()) return false;
    auto handled = std::make_shared<std::promise<void>>();
    std::future<void> future = handled->get_future();
    queue.async([this, handled] {
      drain(false);
      handled->set_value();
    });
    return future.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> submitted_{0};        // written under mutex_, polled without it
  std::vector<details::QueuedRecord> pending_;  // guarded by mutex_
  std::vector<details::QueuedRecord> spare_;    // guarded by mutex_
  bool drainScheduled_ = false;                 // guarded by mutex_
};

void drainAtExit();

RecordQueue& recordQueue() {
  static RecordQueue* const records = [] {
    auto* created = new RecordQueue();  // lives for the process: records may come until exit
    std::atexit(drainAtExit);
    return created;
  }();
  return *records;
}

void drainAtExit() {
  // exit() called from a record on the queue cannot wait for that queue.
  if (!recordQueue().queue.isCurrent()) recordQueue().waitUntilHandled(drainAtExitTimeout);
}

}  // namespace

platform::DispatchQueue& loggingQueue() { return recordQueue().queue; }

void details::submit(QueuedRecord record) { recordQueue().submit(std::move(record)); }

const Logger& Logger::noop() {
  static const Logger* const logger = new Logger(
      "noop", [](const std::string&) { return std::make_shared<platform::logging::NoOpLogHandler>(); });
  return *logger;
}

bool Logger::waitUntilHandled(std::chrono::milliseconds timeout) { return recordQueue().waitUntilHandled(timeout); }

}  // namespace TarvoLogging
