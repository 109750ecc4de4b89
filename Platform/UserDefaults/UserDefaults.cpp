#include "UserDefaults/UserDefaults.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "Locks/ThreadSafety.hpp"
#include "UserDefaults/SuiteFile.hpp"
#include "UserDefaults/SuiteWorker.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

using Clock = SuiteWorker::Clock;
using Delay = std::optional<std::chrono::milliseconds>;  // none: no background persist is asked for

// The change groups open on this thread, one per suite.
struct OpenGroup {
  const void* storage;
  int depth;
  bool synchronizeRequested;
  bool joined;  // the group wrote, so the storage counts it among its open groups
  Delay backgroundPersistenceDelay;  // of the object the group was made with
};
thread_local std::vector<OpenGroup> openGroups;

OpenGroup* openGroupOnThisThread(const void* storage) {
  for (auto& group : openGroups) {
    if (group.storage == storage) return &group;
  }
  return nullptr;
}

}  // namespace

// The stored domain of one suite file, shared by every object of that suite in the process.
// Memory steps hold `mutex_` only; file steps hold `synchronizeMutex_`, never `mutex_`.
class UserDefaults::Storage final : public SuiteWorker::Client, public std::enable_shared_from_this<Storage> {
 public:
  Storage(fs::path file, std::string suiteName) : file_(std::move(file), std::move(suiteName)) {
    // The identity first: a replacement between the two is read again by the worker.
    known_ = file_.identity();
    auto contents = file_.read();
    values_ = std::move(contents.values);
    if (contents.status == SuiteFile::Status::unreadable) known_.reset();  // the worker tries again
  }

  ~Storage() override {
    if (hasPendingWrites()) (void)synchronize();
  }

  // From the first call on, other processes' changes are taken in.
  void watch() {
    if (watched_.exchange(true, std::memory_order_relaxed)) return;
    SuiteWorker::instance().watch(shared_from_this(), file_.file(), file_.lockName());
  }

  [[nodiscard]] const fs::path& path() const { return file_.file(); }

  [[nodiscard]] std::optional<plist::Value> find(std::string_view key) const {
    MutexLock lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  [[nodiscard]] const std::atomic<std::uint64_t>& generation() const noexcept { return generation_; }
  void bumpGeneration() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }

  void set(std::string_view key, std::optional<plist::Value> value, Delay backgroundPersistenceDelay) {
    std::optional<Clock::time_point> due;
    OpenGroup* const group = openGroupOnThisThread(this);
    {
      MutexLock lock(mutex_);
      if (group != nullptr && !group->joined) {
        group->joined = true;  // from now on the background leaves the suite alone until it closes
        ++groupThreads_;
      }
      if (value) {
        values_.insert_or_assign(std::string(key), *value);
      } else if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
      }
      auto& pending = pending_[std::string(key)];
      pending.value = std::move(value);
      pending.version = ++version_;
      generation_.fetch_add(1, std::memory_order_release);
      due = persistenceDue(false, backgroundPersistenceDelay);
    }
    if (due) SuiteWorker::instance().persist(shared_from_this(), *due);
    if (observers_.load(std::memory_order_acquire) > 0) report({std::string(key)});
  }

  // A group that wrote closes: the last one to close asks for its writes to be persisted.
  void endGroup(const OpenGroup& group) {
    if (!group.joined) return;
    std::optional<Clock::time_point> due;
    bool someoneWaits = false;
    {
      MutexLock lock(mutex_);
      synchronizeRequestedInGroups_ = synchronizeRequestedInGroups_ || group.synchronizeRequested;
      if (--groupThreads_ > 0) return;
      due = persistenceDue(std::exchange(synchronizeRequestedInGroups_, false), group.backgroundPersistenceDelay);
      someoneWaits = groupWaiters_ > 0;
    }
    if (someoneWaits) groupsClosed_.notify_all();
    if (due) SuiteWorker::instance().persist(shared_from_this(), *due);
  }

  void observerAdded() { observers_.fetch_add(1, std::memory_order_acq_rel); }
  void observerRemoved() { observers_.fetch_sub(1, std::memory_order_acq_rel); }

  bool synchronize() {
    std::vector<std::string> changed;
    const Outcome outcome = synchronizeOnce(SuiteFile::LockWait::bounded, changed);
    report(changed);
    if (outcome == Outcome::done) return true;
    // Not written now: the background keeps trying (not from the destructor, which is the last chance).
    if (auto self = weak_from_this().lock()) {
      {
        MutexLock lock(mutex_);
        persistScheduled_ = true;
      }
      SuiteWorker::instance().persist(self, Clock::now() + std::chrono::milliseconds(100));
    }
    return false;
  }

  [[nodiscard]] bool hasPendingWrites() const {
    MutexLock lock(mutex_);
    return !pending_.empty();
  }

  void attach(const std::shared_ptr<Domain>& domain) {
    MutexLock lock(domainsMutex_);
    std::erase_if(domains_, [](const auto& weak) { return weak.expired(); });
    domains_.push_back(domain);
  }

  // The last object of the suite going away writes what is pending on its own thread, after
  // any write the background is making, so that nothing of the suite is written later.
  void detach() {
    {
      MutexLock lock(domainsMutex_);
      std::erase_if(domains_, [](const auto& weak) { return weak.expired(); });
      if (!domains_.empty()) return;
    }
    if (hasPendingWrites()) (void)synchronize();
  }

  // On the suite thread.
  Result persistPending() override {
    {
      MutexLock lock(mutex_);
      persistScheduled_ = false;  // writes from now on ask again
      if (groupThreads_ > 0 || pending_.empty()) return Result::done;  // a closing group asks again
    }
    std::vector<std::string> changed;
    const Outcome outcome = synchronizeOnce(SuiteFile::LockWait::none, changed);
    report(changed);
    switch (outcome) {
      case Outcome::done:
        return Result::done;
      case Outcome::busy:
        return Result::lockBusy;
      case Outcome::failed:
        break;
    }
    return Result::retry;
  }

  // On the suite thread: the file may have been replaced or rewritten by someone.
  Result checkFile() override {
    std::vector<std::string> changed;
    {
      MutexLock synchronizing(synchronizeMutex_);
      const FileIdentity identity = file_.identity();
      if (known_ && *known_ == identity) return Result::done;  // our own write, or nothing new
      auto contents = file_.read();
      switch (contents.status) {
        case SuiteFile::Status::ok:
          changed = adopt(std::move(contents.values), 0, identity);  // pending writes are newer: kept
          break;
        case SuiteFile::Status::corrupt:
        case SuiteFile::Status::refused:
          known_ = identity;  // read again only once it changes
          break;
        case SuiteFile::Status::unreadable:
          return Result::retry;
      }
    }
    report(changed);
    return Result::done;
  }

 private:
  struct Pending {
    std::optional<plist::Value> value;  // none: removed
    std::uint64_t version = 0;
  };
  enum class Outcome { done, busy, failed };

  // When the background should persist the pending writes, if it should be asked now.
  std::optional<Clock::time_point> persistenceDue(bool urgent, Delay delay) TARVO_REQUIRES(mutex_) {
    if (groupThreads_ > 0 || pending_.empty()) return std::nullopt;
    if (urgent) {
      persistScheduled_ = true;
      return Clock::now();
    }
    if (persistScheduled_ || !delay) return std::nullopt;
    persistScheduled_ = true;
    return Clock::now() + *delay;
  }

  Outcome synchronizeOnce(SuiteFile::LockWait wait, std::vector<std::string>& changed) {
    // One synchronization of this suite at a time in the process; the suite file's own lock
    // orders us against other processes. Readers and writers only wait for the memory steps.
    MutexLock synchronizing(synchronizeMutex_);
    std::map<std::string, Pending, std::less<>> snapshot;
    std::uint64_t snapshotVersion = 0;
    {
      MutexLock lock(mutex_);
      // A change group of another thread is one change: not half of it. The background
      // leaves it to the group's closing, which asks again; it may have found no group open
      // before it waited for synchronizeMutex_.
      if (wait == SuiteFile::LockWait::none && groupThreads_ > 0) return Outcome::done;
      if (wait == SuiteFile::LockWait::bounded) {
        ++groupWaiters_;
        groupsClosed_.wait_for(lock, SuiteFile::kLockWaitBound, [&]() TARVO_REQUIRES(mutex_) { return groupThreads_ == 0; });
        --groupWaiters_;
      }
      snapshot = pending_;
      snapshotVersion = version_;
    }
    if (snapshot.empty()) {
      if (wait == SuiteFile::LockWait::none) return Outcome::done;
      const FileIdentity identity = file_.identity();
      auto contents = file_.read();
      switch (contents.status) {
        case SuiteFile::Status::ok:
          changed = adopt(std::move(contents.values), snapshotVersion, identity);
          return Outcome::done;
        case SuiteFile::Status::corrupt:
          return Outcome::done;  // nothing to write; the file is moved aside on the next write
        case SuiteFile::Status::refused:
        case SuiteFile::Status::unreadable:
          return Outcome::failed;
      }
    }
    auto result = file_.update(
        [&](plist::Dictionary& values) {
          for (const auto& [key, change] : snapshot) {
            if (change.value) {
              values.insert_or_assign(key, *change.value);
            } else {
              values.erase(key);
            }
          }
        },
        wait);
    if (!result.written) return result.failure == SuiteFile::Failure::busy ? Outcome::busy : Outcome::failed;
    changed = adopt(std::move(result.written->values), snapshotVersion, result.written->identity);
    return Outcome::done;
  }

  // Makes `onDisk` plus this process's writes newer than `writtenVersion` the stored domain;
  // returns the keys whose value changed.
  std::vector<std::string> adopt(plist::Dictionary onDisk, std::uint64_t writtenVersion, const FileIdentity& identity)
      TARVO_REQUIRES(synchronizeMutex_) {
    known_ = identity;
    MutexLock lock(mutex_);
    for (auto entry = pending_.begin(); entry != pending_.end();) {
      if (entry->second.version <= writtenVersion) {
        entry = pending_.erase(entry);
        continue;
      }
      if (entry->second.value) {
        onDisk.insert_or_assign(entry->first, *entry->second.value);
      } else {
        onDisk.erase(entry->first);
      }
      ++entry;
    }
    std::vector<std::string> changed;
    for (const auto& [key, value] : onDisk) {
      const auto old = values_.find(key);
      if (old == values_.end() || !(old->second == value)) changed.push_back(key);
    }
    for (const auto& [key, value] : values_) {
      if (onDisk.find(key) == onDisk.end()) changed.push_back(key);
    }
    values_ = std::move(onDisk);
    if (!changed.empty()) generation_.fetch_add(1, std::memory_order_release);
    return changed;
  }

  void report(const std::vector<std::string>& keys) const;

  SuiteFile file_;
  Mutex synchronizeMutex_;
  std::optional<FileIdentity> known_ TARVO_GUARDED_BY(synchronizeMutex_);  // the file values_ came from
  mutable Mutex mutex_;
  std::condition_variable_any groupsClosed_;  // any: it waits on the annotated Mutex
  plist::Dictionary values_ TARVO_GUARDED_BY(mutex_);
  std::map<std::string, Pending, std::less<>> pending_ TARVO_GUARDED_BY(mutex_);
  std::uint64_t version_ TARVO_GUARDED_BY(mutex_) = 0;
  int groupThreads_ TARVO_GUARDED_BY(mutex_) = 0;  // groups that wrote
  int groupWaiters_ TARVO_GUARDED_BY(mutex_) = 0;
  bool synchronizeRequestedInGroups_ TARVO_GUARDED_BY(mutex_) = false;
  bool persistScheduled_ TARVO_GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<int> observers_{0};  // of every object of the suite: none, and nobody is told
  std::atomic<bool> watched_{false};
  mutable Mutex domainsMutex_;
  std::vector<std::weak_ptr<Domain>> domains_ TARVO_GUARDED_BY(domainsMutex_);
};

// What one UserDefaults object adds to its suite: its registered values and its observers.
// The suite's storage reaches it weakly to report changes.
class UserDefaults::Domain {
 public:
  explicit Domain(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

  [[nodiscard]] std::optional<plist::Value> value(std::string_view key) const {
    if (auto stored = storage_->find(key)) return stored;
    return registered(key);
  }

  void registerValues(const plist::Dictionary& defaults) {
    {
      MutexLock lock(mutex_);
      for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
    }
    storage_->bumpGeneration();
    for (const auto& [key, value] : defaults) report(key);
  }

  [[nodiscard]] std::optional<plist::Value> registered(std::string_view key) const {
    MutexLock lock(mutex_);
    const auto found = registered_.find(key);
    if (found == registered_.end()) return std::nullopt;
    return found->second;
  }

  std::uint64_t addObserver(std::string key, ChangeHandler onChange, FinishHandler onFinish) {
    MutexLock lock(mutex_);
    const std::uint64_t identifier = ++lastObserver_;
    observers_.emplace(identifier, Observer{std::move(key), std::move(onChange), std::move(onFinish)});
    storage_->observerAdded();
    return identifier;
  }

  void removeObserver(std::uint64_t identifier) {
    MutexLock lock(mutex_);
    if (observers_.erase(identifier) > 0) storage_->observerRemoved();
  }

  // Tells the observers of `key` its value now; called with no lock of the store held.
  void report(std::string_view key) const {
    std::vector<ChangeHandler> handlers;
    {
      MutexLock lock(mutex_);
      for (const auto& [identifier, observer] : observers_) {
        if (observer.key == key) handlers.push_back(observer.onChange);
      }
    }
    if (handlers.empty()) return;
    const auto current = value(key);
    for (const auto& handler : handlers) handler(current);
  }

  // The object went away: a last absent value, then finished, to every observer.
  void finish() {
    std::map<std::uint64_t, Observer> observers;
    {
      MutexLock lock(mutex_);
      observers.swap(observers_);
      for (std::size_t count = 0; count < observers.size(); ++count) storage_->observerRemoved();
    }
    for (const auto& [identifier, observer] : observers) {
      if (observer.onChange) observer.onChange(std::nullopt);
      if (observer.onFinish) observer.onFinish();
    }
  }

 private:
  struct Observer {
    std::string key;
    ChangeHandler onChange;
    FinishHandler onFinish;
  };

  std::shared_ptr<Storage> storage_;
  mutable Mutex mutex_;
  plist::Dictionary registered_ TARVO_GUARDED_BY(mutex_);
  std::map<std::uint64_t, Observer> observers_ TARVO_GUARDED_BY(mutex_);
  std::uint64_t lastObserver_ TARVO_GUARDED_BY(mutex_) = 0;
};

void UserDefaults::Storage::report(const std::vector<std::string>& keys) const {
  if (keys.empty() || observers_.load(std::memory_order_acquire) == 0) return;
  std::vector<std::shared_ptr<Domain>> domains;
  {
    MutexLock lock(domainsMutex_);
    for (const auto& weak : domains_) {
      if (auto domain = weak.lock()) domains.push_back(std::move(domain));
    }
  }
  for (const auto& domain : domains) {
    for (const auto& key : keys) domain->report(key);
  }
}

namespace {

// Every suite open in the process, so that objects of one suite share their storage and
// pending writes reach the disk at exit. Never destroyed: it must outlive static objects
// that hold user defaults.
class SuiteRegistry {
 public:
  static SuiteRegistry& instance() {
    static SuiteRegistry* const registry = [] {
      auto* created = new SuiteRegistry();
      std::atexit([] {
        SuiteWorker::stopForExit();
        instance().synchronizeAll();
      });
      return created;
    }();
    return *registry;
  }

  std::shared_ptr<UserDefaults::Storage> storage(const fs::path& file, std::string_view suiteName, bool watched) {
    MutexLock lock(mutex_);
    auto& slot = suites_[file];
    auto storage = slot.lock();
    if (!storage) {
      storage = std::make_shared<UserDefaults::Storage>(file, std::string(suiteName));
      slot = storage;
    }
    if (watched) storage->watch();
    return storage;
  }

  void synchronizeAll() {
    std::vector<std::shared_ptr<UserDefaults::Storage>> open;
    {
      MutexLock lock(mutex_);
      for (const auto& [file, storage] : suites_) {
        if (auto live = storage.lock()) open.push_back(std::move(live));
      }
    }
    for (const auto& storage : open) {
      if (storage->hasPendingWrites()) storage->synchronize();
    }
  }

 private:
  Mutex mutex_;
  std::map<fs::path, std::weak_ptr<UserDefaults::Storage>> suites_ TARVO_GUARDED_BY(mutex_);
};

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view suiteName) { return suite(suiteName, Options{}); }

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view suiteName, const Options& options) {
  const auto file = SuiteFile::path(suiteName);
  if (!file) return nullptr;
  auto storage = SuiteRegistry::instance().storage(*file, suiteName, options.watchOtherProcesses);
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::string(suiteName), std::move(storage), options));
}

UserDefaults::UserDefaults(std::string suiteName, std::shared_ptr<Storage> storage, const Options& options)
    : suiteName_(std::move(suiteName)),
      backgroundPersistenceDelay_(options.backgroundPersistenceDelay),
      storage_(std::move(storage)),
      domain_(std::make_shared<Domain>(storage_)),
      generation_(&storage_->generation()) {
  storage_->attach(domain_);
}

UserDefaults::~UserDefaults() {
  domain_->finish();
  domain_.reset();
  storage_->detach();
}

const fs::path& UserDefaults::filePath() const { return storage_->path(); }

std::optional<plist::Value> UserDefaults::objectForKey(std::string_view key) const { return domain_->value(key); }

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->integerValue().value_or(0) : 0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value && value->booleanValue().value_or(false);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (auto* text = value ? value->get<std::string>() : nullptr) return std::move(*text);
  return std::nullopt;
}

std::optional<plist::Data> UserDefaults::dataForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (auto* data = value ? value->get<plist::Data>() : nullptr) return std::move(*data);
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->stringListValue() : std::nullopt;
}

void UserDefaults::setObject(std::string_view key, std::optional<plist::Value> value) {
  storage_->set(key, std::move(value), backgroundPersistenceDelay_);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  storage_->set(key, plist::Value(value), backgroundPersistenceDelay_);
}

void UserDefaults::setBool(std::string_view key, bool value) {
  storage_->set(key, plist::Value(value), backgroundPersistenceDelay_);
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  storage_->set(key, std::nullopt, backgroundPersistenceDelay_);
}

void UserDefaults::registerDefaults(const plist::Dictionary& defaults) { domain_->registerValues(defaults); }

bool UserDefaults::synchronize() {
  if (OpenGroup* group = openGroupOnThisThread(storage_.get())) {
    group->synchronizeRequested = true;
    return true;
  }
  return storage_->synchronize();
}

bool UserDefaults::hasPendingWrites() const { return storage_->hasPendingWrites(); }

UserDefaults::ChangeGroup::ChangeGroup(UserDefaults& defaults) : storage_(defaults.storage_.get()) {
  if (OpenGroup* group = openGroupOnThisThread(storage_)) {
    ++group->depth;
    return;
  }
  openGroups.push_back({storage_, 1, false, false, defaults.backgroundPersistenceDelay_});
}

UserDefaults::ChangeGroup::~ChangeGroup() {
  const auto group = std::find_if(openGroups.begin(), openGroups.end(),
                                  [&](const OpenGroup& open) { return open.storage == storage_; });
  if (--group->depth > 0) return;
  const OpenGroup closed = *group;
  openGroups.erase(group);
  storage_->endGroup(closed);
}

UserDefaults::Observation UserDefaults::observe(std::string_view key, ChangeHandler onChange, FinishHandler onFinish) {
  const std::uint64_t identifier = domain_->addObserver(std::string(key), std::move(onChange), std::move(onFinish));
  Observation observation;
  observation.cancel_ = [domain = std::weak_ptr<Domain>(domain_), identifier] {
    if (auto live = domain.lock()) live->removeObserver(identifier);
  };
  return observation;
}

UserDefaults::Observation& UserDefaults::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    cancel();
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void UserDefaults::Observation::cancel() {
  if (cancel_) {
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
  }
}

}  // namespace platform
