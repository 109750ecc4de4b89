#include "UserDefaults/UserDefaults.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "UserDefaults/SuiteFile.hpp"

namespace platform {

namespace fs = std::filesystem;

// What one UserDefaults object adds to its suite: its registered values and its observers.
// The suite's storage reaches it weakly to report changes.
class UserDefaults::Domain {
 public:
  explicit Domain(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

  [[nodiscard]] std::optional<plist::Value> value(std::string_view key) const;

  void registerValues(const plist::Dictionary& defaults) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
    }
    for (const auto& [key, value] : defaults) report(key);
  }

  [[nodiscard]] std::optional<plist::Value> registered(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = registered_.find(key);
    if (found == registered_.end()) return std::nullopt;
    return found->second;
  }

  std::uint64_t addObserver(std::string key, ChangeHandler onChange, FinishHandler onFinish) {
    std::lock_guard lock(mutex_);
    const std::uint64_t identifier = ++lastObserver_;
    observers_.emplace(identifier, Observer{std::move(key), std::move(onChange), std::move(onFinish)});
    return identifier;
  }

  void removeObserver(std::uint64_t identifier) {
    std::lock_guard lock(mutex_);
    observers_.erase(identifier);
  }

  // Tells the observers of `key` its value now; called with no lock of the store held.
  void report(std::string_view key) const {
    std::vector<ChangeHandler> handlers;
    {
      std::lock_guard lock(mutex_);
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
      std::lock_guard lock(mutex_);
      observers.swap(observers_);
    }
    for (const auto& [identifier, observer] : observers) {
      if (observer.onChange) observer.onChange(std::nullopt);
      if (observer.onFinish) observer.onFinish();
    }
  }

  [[nodiscard]] bool observed() const {
    std::lock_guard lock(mutex_);
    return !observers_.empty();
  }

 private:
  struct Observer {
    std::string key;
    ChangeHandler onChange;
    FinishHandler onFinish;
  };

  std::shared_ptr<Storage> storage_;
  mutable std::mutex mutex_;
  plist::Dictionary registered_;                  // guarded by mutex_
  std::map<std::uint64_t, Observer> observers_;  // guarded by mutex_
  std::uint64_t lastObserver_ = 0;                // guarded by mutex_
};

// The stored domain of one suite file, shared by every object of that suite in the process.
class UserDefaults::Storage {
 public:
  explicit Storage(fs::path file) : file_(std::move(file)) { values_ = file_.read().values; }

  ~Storage() { synchronize(); }

  [[nodiscard]] const fs::path& path() const { return file_.file(); }

  [[nodiscard]] std::optional<plist::Value> find(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  void set(std::string_view key, std::optional<plist::Value> value) {
    {
      std::lock_guard lock(mutex_);
      if (value) {
        values_.insert_or_assign(std::string(key), *value);
      } else if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
      }
      auto& pending = pending_[std::string(key)];
      pending.value = std::move(value);
      pending.version = ++version_;
    }
    report({std::string(key)});
  }

  bool synchronize() {
    // One synchronization of this suite at a time in the process; the suite file's own lock
    // orders us against other processes. Readers and writers only wait for the memory steps.
    std::unique_lock synchronizing(synchronizeMutex_);
    std::map<std::string, Pending, std::less<>> snapshot;
    std::uint64_t snapshotVersion = 0;
    {
      std::lock_guard lock(mutex_);
      snapshot = pending_;
      snapshotVersion = version_;
    }
    std::optional<plist::Dictionary> onDisk;
    if (snapshot.empty()) {
      auto contents = file_.read();
      if (contents.corrupt) return true;  // nothing to write; the file is moved aside on the next write
      onDisk = std::move(contents.values);
    } else {
      onDisk = file_.update([&](plist::Dictionary& values) {
        for (const auto& [key, change] : snapshot) {
          if (change.value) {
            values.insert_or_assign(key, *change.value);
          } else {
            values.erase(key);
          }
        }
      });
      if (!onDisk) return false;
    }
    const auto changed = adopt(std::move(*onDisk), snapshotVersion);
    synchronizing.unlock();
    report(changed);
    return true;
  }

  // Another process replaced the suite file: take in what it changed.
  void reload() {
    std::unique_lock synchronizing(synchronizeMutex_);
    auto contents = file_.read();
    if (contents.corrupt) return;
    // Pending writes of this process are newer than the file: keep them (version 0 drops none).
    const auto changed = adopt(std::move(contents.values), 0);
    synchronizing.unlock();
    report(changed);
  }

  [[nodiscard]] bool hasPendingWrites() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
  }

  void attach(const std::shared_ptr<Domain>& domain) {
    std::lock_guard lock(domainsMutex_);
    std::erase_if(domains_, [](const auto& weak) { return weak.expired(); });
    domains_.push_back(domain);
  }

 private:
  struct Pending {
    std::optional<plist::Value> value;  // none: removed
    std::uint64_t version = 0;
  };

  // Makes `onDisk` plus this process's writes newer than `writtenVersion` the stored domain;
  // returns the keys whose value changed. Caller holds synchronizeMutex_.
  std::vector<std::string> adopt(plist::Dictionary onDisk, std::uint64_t writtenVersion) {
    std::lock_guard lock(mutex_);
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
    return changed;
  }

  void report(const std::vector<std::string>& keys) const {
    if (keys.empty()) return;
    std::vector<std::shared_ptr<Domain>> domains;
    {
      std::lock_guard lock(domainsMutex_);
      for (const auto& weak : domains_) {
        if (auto domain = weak.lock()) domains.push_back(std::move(domain));
      }
    }
    for (const auto& domain : domains) {
      for (const auto& key : keys) domain->report(key);
    }
  }

  SuiteFile file_;
  std::mutex synchronizeMutex_;
  mutable std::mutex mutex_;
  plist::Dictionary values_;                               // guarded by mutex_
  std::map<std::string, Pending, std::less<>> pending_;  // guarded by mutex_
  std::uint64_t version_ = 0;                              // guarded by mutex_
  mutable std::mutex domainsMutex_;
  std::vector<std::weak_ptr<Domain>> domains_;  // guarded by domainsMutex_
};

std::optional<plist::Value> UserDefaults::Domain::value(std::string_view key) const {
  if (auto stored = storage_->find(key)) return stored;
  return registered(key);
}

namespace {

// Watches the folders of observed suites for files that other processes replace (the store
// renames a new file into place, so the folder, not the file, is watched).
class SuiteWatcher {
 public:
  static SuiteWatcher& instance() {
    static SuiteWatcher watcher;
    return watcher;
  }

  void watch(const std::shared_ptr<UserDefaults::Storage>& storage, const fs::path& file) {
    std::lock_guard lock(mutex_);
    if (inotify_ < 0) return;
    const int folder = ::inotify_add_watch(inotify_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (folder < 0) return;
    auto& watched = watched_[folder];
    std::erase_if(watched, [&](const Watched& entry) { return entry.storage.expired(); });
    for (const auto& entry : watched) {
      if (entry.storage.lock() == storage) return;
    }
    watched.push_back({file.filename().string(), storage});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

  ~SuiteWatcher() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
  }

 private:
  struct Watched {
    std::string fileName;
    std::weak_ptr<UserDefaults::Storage> storage;
  };

  SuiteWatcher() : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(::eventfd(0, EFD_CLOEXEC)) {}

  void run() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      pollfd descriptors[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(descriptors, 2, -1) < 0) continue;
      if (descriptors[1].revents != 0) return;
      const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      if (length <= 0) continue;
      std::vector<std::shared_ptr<UserDefaults::Storage>> changed;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const std::string name = event->name;
        std::lock_guard lock(mutex_);
        const auto found = watched_.find(event->wd);
        if (found == watched_.end()) continue;
        for (const auto& entry : found->second) {
          if (entry.fileName != name) continue;
          if (auto storage = entry.storage.lock()) changed.push_back(std::move(storage));
        }
      }
      for (const auto& storage : changed) storage->reload();
    }
  }

  std::mutex mutex_;
  int inotify_;
  int stop_;
  std::map<int, std::vector<Watched>> watched_;  // guarded by mutex_
  std::thread thread_;
};

// Every suite open in the process, so that objects of one suite share their storage and
// pending writes reach the disk at exit. Never destroyed: it must outlive static objects
// that hold user defaults.
class SuiteRegistry {
 public:
  static SuiteRegistry& instance() {
    static SuiteRegistry* const registry = [] {
      auto* created = new SuiteRegistry();
      std::atexit([] { instance().synchronizeAll(); });
      return created;
    }();
    return *registry;
  }

  std::shared_ptr<UserDefaults::Storage> storage(const fs::path& file) {
    std::lock_guard lock(mutex_);
    auto& slot = suites_[file];
    if (auto existing = slot.lock()) return existing;
    auto created = std::make_shared<UserDefaults::Storage>(file);
    slot = created;
    return created;
  }

  void synchronizeAll() {
    std::vector<std::shared_ptr<UserDefaults::Storage>> open;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [file, storage] : suites_) {
        if (auto live = storage.lock()) open.push_back(std::move(live));
      }
    }
    for (const auto& storage : open) {
      if (storage->hasPendingWrites()) storage->synchronize();
    }
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::weak_ptr<UserDefaults::Storage>> suites_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view suiteName) {
  const auto file = SuiteFile::path(suiteName);
  if (!file) return nullptr;
  auto storage = SuiteRegistry::instance().storage(*file);
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::string(suiteName), std::move(storage)));
}

UserDefaults::UserDefaults(std::string suiteName, std::shared_ptr<Storage> storage)
    : suiteName_(std::move(suiteName)), storage_(std::move(storage)), domain_(std::make_shared<Domain>(storage_)) {
  storage_->attach(domain_);
}

UserDefaults::~UserDefaults() { domain_->finish(); }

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
  storage_->set(key, std::move(value));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) { storage_->set(key, plist::Value(value)); }

void UserDefaults::setBool(std::string_view key, bool value) { storage_->set(key, plist::Value(value)); }

void UserDefaults::removeObjectForKey(std::string_view key) { storage_->set(key, std::nullopt); }

void UserDefaults::registerDefaults(const plist::Dictionary& defaults) { domain_->registerValues(defaults); }

bool UserDefaults::synchronize() { return storage_->synchronize(); }

UserDefaults::Observation UserDefaults::observe(std::string_view key, ChangeHandler onChange, FinishHandler onFinish) {
  SuiteWatcher::instance().watch(storage_, storage_->path());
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
