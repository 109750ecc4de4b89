// The one thread per process that keeps the open suites in step with their files (internal
// to the user defaults).
//
//   watch(client, file)   20 ms later (reads give what was read at the opening until then
//                         anyway), a replacement or rewrite of `file` by anyone starts to make
//                         the worker call client.checkFile(); it calls it once after the watch
//                         is set up, so a change made before is not missed. The folder is made
//                         (0700) if it is missing; when it goes away, it is made and watched
//                         again 20 ms later, and a watch that cannot be set up is tried again
//                         (50 ms doubling to 5 s).
//   persist(client, due)  the worker calls client.persistPending() at `due`; of several
//                         requests not yet served the earliest counts.
//   stopForExit()         no job starts afterwards; waits at most a second for the running
//                         one. For the process's exit, before its pending writes are flushed.
//
// A job that reports `retry` runs again after a backoff (50 ms doubling to 5 s); one that
// found the suite's lock busy also runs again as soon as the lock file is closed. Jobs run
// one at a time on the worker thread, never under the worker's own lock, so a client may call
// back in. Clients are held weakly, except from a persist request until a persist job of
// theirs is done: writes that are still to be made keep their client, so that they are never
// dropped because its last owner let go while the disk or the lock was not to be had. The
// client then goes away on the worker thread.
//
// Costs: the first use makes an eventfd and an inotify descriptor and starts the thread, on
// the caller's processor until it first wakes, then on the processors the caller may use; the
// folder watches are set up on the thread. A request writes the eventfd only when the worker
// sleeps and the request moves its next deadline earlier.
#pragma once

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Locks/ThreadSafety.hpp"

namespace platform {

class SuiteWorker {
 public:
  using Clock = std::chrono::steady_clock;

  class Client {
   public:
    enum class Result { done, retry, lockBusy };
    virtual ~Client() = default;
    virtual Result persistPending() = 0;
    virtual Result checkFile() = 0;
  };

  [[nodiscard]] static SuiteWorker& instance();
  static void stopForExit();

  void watch(const std::shared_ptr<Client>& client, const std::filesystem::path& file, const std::string& lockName);
  void persist(const std::shared_ptr<Client>& client, Clock::time_point due);

  SuiteWorker(const SuiteWorker&) = delete;
  SuiteWorker& operator=(const SuiteWorker&) = delete;

 private:
  struct Entry {
    const Client* key = nullptr;
    std::weak_ptr<Client> client;
    std::filesystem::path folder;
    std::string fileName;
    std::string lockName;
    int watch = -1;
    std::optional<Clock::time_point> watchAt;  // when the watch is to be set up (none: not wanted)
    bool waitingForLock = false;
    std::optional<Clock::time_point> persistAt;
    std::shared_ptr<Client> persisting;  // set from a persist request until a persist job is done
    std::optional<Clock::time_point> checkAt;
    int watchFailures = 0;
    int persistFailures = 0;
    int checkFailures = 0;
  };
  enum class Job { watch, check, persist };

  explicit SuiteWorker(const cpu_set_t& processors);
  void run();
  Entry& entryFor(const std::shared_ptr<Client>& client) TARVO_REQUIRES(mutex_);
  Entry* find(const Client* key) TARVO_REQUIRES(mutex_);
  void wakeIfSleepingPast(Clock::time_point due) TARVO_REQUIRES(mutex_);
  void readFileEvents();
  void runJob(const Client* key, Job job);
  [[noreturn]] void park(MutexLock& lock) TARVO_REQUIRES(mutex_);

  const int wake_;
  const int inotify_;
  const cpu_set_t processors_;  // the opening thread's, which the worker keeps once it first woke
  Mutex mutex_;
  std::condition_variable_any jobEnded_;  // any: it waits on the annotated Mutex
  bool stopping_ TARVO_GUARDED_BY(mutex_) = false;  // no job starts once set
  bool jobRunning_ TARVO_GUARDED_BY(mutex_) = false;
  std::vector<Entry> entries_ TARVO_GUARDED_BY(mutex_);
  bool sleeping_ TARVO_GUARDED_BY(mutex_) = false;
  Clock::time_point sleepingUntil_ TARVO_GUARDED_BY(mutex_){};  // max: no deadline
  std::vector<std::pair<const Client*, Job>> jobs_;  // the worker thread's own
  bool wakePending_ TARVO_GUARDED_BY(mutex_) = false;
};

}  // namespace platform
