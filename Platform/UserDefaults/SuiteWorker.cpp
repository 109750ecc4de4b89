#include "UserDefaults/SuiteWorker.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "UserDefaults/SuiteFile.hpp"

namespace platform {

namespace {

std::atomic<SuiteWorker*> existing{nullptr};
thread_local bool onWorkerThread = false;

// How long after a suite is opened its folder is watched: reads until then give what was
// read at the opening anyway, and a process that exits sooner never sets a watch up.
constexpr std::chrono::milliseconds kWatchDelay{20};

std::chrono::milliseconds backoff(int failures) {
  const int doublings = std::clamp(failures - 1, 0, 7);
  return std::min(std::chrono::milliseconds(50) * (1 << doublings), std::chrono::milliseconds(5000));
}

}  // namespace

SuiteWorker& SuiteWorker::instance() {
  // Never destroyed: the thread may still run while the process exits.
  static SuiteWorker* const worker = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
      for (int processor = 0; processor < CPU_SETSIZE; ++processor) CPU_SET(processor, &allowed);
    }
    auto* created = new SuiteWorker(allowed);
    existing.store(created);
    // It starts on the opening thread's processor and stays there until it first wakes: a
    // process that reads its settings and exits within that time (the launcher) never has its
    // memory map live on a second processor, which makes starting a program and exiting cost
    // more (on virtual machines most).
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    cpu_set_t here;
    CPU_ZERO(&here);
    if (const int processor = ::sched_getcpu(); processor >= 0) {
      CPU_SET(processor, &here);
      pthread_attr_setaffinity_np(&attributes, sizeof here, &here);
    }
    pthread_t thread;
    const auto start = [](void* self) -> void* {
      static_cast<SuiteWorker*>(self)->run();
      return nullptr;
    };
    if (pthread_create(&thread, &attributes, start, created) == 0) pthread_detach(thread);
    pthread_attr_destroy(&attributes);
    return created;
  }();
  return *worker;
}

SuiteWorker::SuiteWorker(const cpu_set_t& processors)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      processors_(processors) {}

void SuiteWorker::stopForExit() {
  SuiteWorker* const worker = existing.load();
  if (worker == nullptr) return;
  MutexLock lock(worker->mutex_);
  worker->stopping_ = true;
  if (onWorkerThread) return;  // exit called from a job: it cannot wait for itself
  worker->jobEnded_.wait_for(lock, std::chrono::seconds(1), [&]() TARVO_REQUIRES(worker->mutex_) { return !worker->jobRunning_; });
}

SuiteWorker::Entry* SuiteWorker::find(const Client* key) {
  for (auto& entry : entries_) {
    if (entry.key == key && !entry.client.expired()) return &entry;
  }
  return nullptr;
}

SuiteWorker::Entry& SuiteWorker::entryFor(const std::shared_ptr<Client>& client) {
  if (Entry* entry = find(client.get())) return *entry;
  std::erase_if(entries_, [](const Entry& entry) { return entry.client.expired(); });
  Entry& entry = entries_.emplace_back();
  entry.key = client.get();
  entry.client = client;
  return entry;
}

void SuiteWorker::wakeIfSleepingPast(Clock::time_point due) {
  if (!sleeping_ || wakePending_ || due >= sleepingUntil_) return;
  wakePending_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void SuiteWorker::watch(const std::shared_ptr<Client>& client, const std::filesystem::path& file,
                        const std::string& lockName) {
  MutexLock lock(mutex_);
  Entry& entry = entryFor(client);
  entry.folder = file.parent_path();
  entry.fileName = file.filename().string();
  entry.lockName = lockName;
  entry.watchAt = Clock::now() + kWatchDelay;
  wakeIfSleepingPast(*entry.watchAt);
}

void SuiteWorker::persist(const std::shared_ptr<Client>& client, Clock::time_point due) {
  MutexLock lock(mutex_);
  Entry& entry = entryFor(client);
  entry.persisting = client;  // another owner exists: the caller's
  if (entry.persistAt && *entry.persistAt <= due) return;
  entry.persistAt = due;
  wakeIfSleepingPast(due);
}

void SuiteWorker::readFileEvents() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) return;
    const auto now = Clock::now();
    MutexLock lock(mutex_);
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      for (auto& entry : entries_) {
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          entry.checkAt = now;  // events were lost: look at every file
          continue;
        }
        if (event->wd != entry.watch) continue;
        if ((event->mask & IN_IGNORED) != 0) {
          // The folder went away: another process that writes makes it again, and its write
          // must still be taken in.
          entry.watch = -1;
          entry.watchAt = now + kWatchDelay;
          continue;
        }
        if (event->len == 0) continue;
        if (entry.fileName == event->name) {
          entry.checkAt = now;
        } else if (entry.waitingForLock && entry.lockName == event->name) {
          entry.waitingForLock = false;
          entry.persistAt = now;
        }
      }
    }
  }
}

void SuiteWorker::runJob(const Client* key, Job job) {
  std::shared_ptr<Client> client;
  std::filesystem::path folder;
  {
    MutexLock lock(mutex_);
    Entry* entry = find(key);
    if (entry == nullptr) return;
    client = entry->client.lock();
    folder = entry->folder;
  }
  if (!client) return;

  Client::Result result = Client::Result::done;
  int watch = -1;
  switch (job) {
    case Job::watch:
      SuiteFile::createFolder(folder);
      watch = ::inotify_add_watch(inotify_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
      break;
    case Job::check:
      result = client->checkFile();
      break;
    case Job::persist:
      result = client->persistPending();
      break;
  }

  const auto now = Clock::now();
  std::shared_ptr<Client> released;  // goes away after `lock`, outside the worker's lock
  MutexLock lock(mutex_);
  Entry* entry = find(key);
  if (entry == nullptr) return;
  switch (job) {
    case Job::watch:
      entry->watch = watch;
      entry->watchFailures = watch >= 0 ? 0 : entry->watchFailures + 1;
      if (watch < 0) entry->watchAt = now + backoff(entry->watchFailures);
      entry->checkAt = now;  // whatever changed before the watch began
      break;
    case Job::check:
      entry->checkFailures = result == Client::Result::done ? 0 : entry->checkFailures + 1;
      if (result != Client::Result::done) entry->checkAt = now + backoff(entry->checkFailures);
      break;
    case Job::persist:
      entry->persistFailures = result == Client::Result::done ? 0 : entry->persistFailures + 1;
      entry->waitingForLock = result == Client::Result::lockBusy;
      if (result != Client::Result::done) {
        const auto retry = now + backoff(entry->persistFailures);
        if (!entry->persistAt || *entry->persistAt > retry) entry->persistAt = retry;
        break;
      }
      if (!entry->persistAt) released = std::move(entry->persisting);  // unless asked again meanwhile
      if (entry->watch < 0 && !entry->folder.empty()) {
        entry->watchAt = now;  // the folder exists now (an unwatched suite has none to watch)
      }
      break;
  }
  // `client` or `released` may be the last owner: it goes away here, outside the worker's lock.
}

void SuiteWorker::park(MutexLock& lock) {
  // The process is exiting: the thread stays as it is, with nothing more to do, until the end.
  for (;;) jobEnded_.wait(lock);
}

void SuiteWorker::run() {
  onWorkerThread = true;
  bool pinned = true;
  for (;;) {
    int timeout = -1;
    {
      MutexLock lock(mutex_);
      if (stopping_) park(lock);
      auto next = Clock::time_point::max();
      for (const auto& entry : entries_) {
        if (entry.watchAt) next = std::min(next, *entry.watchAt);
        if (entry.checkAt) next = std::min(next, *entry.checkAt);
        if (entry.persistAt) next = std::min(next, *entry.persistAt);
      }
      const auto now = Clock::now();
      if (next <= now) {
        timeout = 0;
      } else if (next != Clock::time_point::max()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        timeout = static_cast<int>(std::min<std::int64_t>(wait, 60'000));
      }
      sleeping_ = true;
      sleepingUntil_ = next;
    }
    pollfd descriptors[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    ::poll(descriptors, inotify_ >= 0 ? 2 : 1, timeout);
    if (pinned) {
      // Back to what the opening thread may use: a process started on chosen processors
      // (taskset) stays on them.
      ::sched_setaffinity(0, sizeof processors_, &processors_);
      pinned = false;
    }
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
    {
      MutexLock lock(mutex_);
      sleeping_ = false;
      wakePending_ = false;
    }
    if (inotify_ >= 0) readFileEvents();

    jobs_.clear();
    {
      MutexLock lock(mutex_);
      const auto now = Clock::now();
      for (auto& entry : entries_) {
        if (entry.client.expired()) continue;
        if (entry.watchAt && *entry.watchAt <= now) {
          entry.watchAt.reset();
          jobs_.emplace_back(entry.key, Job::watch);
        }
        if (entry.persistAt && *entry.persistAt <= now) {
          entry.persistAt.reset();
          jobs_.emplace_back(entry.key, Job::persist);
        }
        if (entry.checkAt && *entry.checkAt <= now) {
          entry.checkAt.reset();
          jobs_.emplace_back(entry.key, Job::check);
        }
      }
      std::erase_if(entries_, [](const Entry& entry) { return entry.client.expired(); });
    }
    for (const auto& [key, job] : jobs_) {
      {
        MutexLock lock(mutex_);
        if (stopping_) park(lock);
        jobRunning_ = true;
      }
      runJob(key, job);
      {
        MutexLock lock(mutex_);
        jobRunning_ = false;
      }
      jobEnded_.notify_all();
    }
  }
}

}  // namespace platform
