#include "UserDefaults/UserDefaults.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "UserDefaults/SuiteFile.hpp"

namespace platform {

namespace fs = std::filesystem;

struct UserDefaults::RegisteredDomain {
  mutable std::mutex mutex;
  plist::Dictionary values;  // guarded by mutex
};

// The stored domain of one suite file, shared by every object of that suite in the process.
class UserDefaults::Storage {
 public:
  explicit Storage(fs::path file) : file_(std::move(file)) {
    auto contents = file_.read();
    values_ = std::move(contents.values);
  }

  ~Storage() { synchronize(); }

  [[nodiscard]] const fs::path& path() const { return file_.file(); }

  [[nodiscard]] std::optional<plist::Value> find(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  void set(std::string_view key, std::optional<plist::Value> value) {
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

  bool synchronize() {
    // One synchronization of this suite at a time in the process; the suite file's own lock
    // orders us against other processes. Readers and writers only wait for the memory steps.
    std::lock_guard synchronizing(synchronizeMutex_);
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
    std::lock_guard lock(mutex_);
    // What is on disk now, plus what this process wrote after the snapshot.
    values_ = std::move(*onDisk);
    for (auto entry = pending_.begin(); entry != pending_.end();) {
      if (entry->second.version <= snapshotVersion) {
        entry = pending_.erase(entry);
        continue;
      }
      if (entry->second.value) {
        values_.insert_or_assign(entry->first, *entry->second.value);
      } else {
        values_.erase(entry->first);
      }
      ++entry;
    }
    return true;
  }

  [[nodiscard]] bool hasPendingWrites() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
  }

 private:
  struct Pending {
    std::optional<plist::Value> value;  // none: removed
    std::uint64_t version = 0;
  };

  SuiteFile file_;
  std::mutex synchronizeMutex_;
  mutable std::mutex mutex_;
  plist::Dictionary values_;                               // guarded by mutex_
  std::map<std::string, Pending, std::less<>> pending_;  // guarded by mutex_
  std::uint64_t version_ = 0;                              // guarded by mutex_
};

namespace {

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
    : suiteName_(std::move(suiteName)), storage_(std::move(storage)), registered_(std::make_shared<RegisteredDomain>()) {}

UserDefaults::~UserDefaults() = default;

const fs::path& UserDefaults::filePath() const { return storage_->path(); }

std::optional<plist::Value> UserDefaults::objectForKey(std::string_view key) const {
  if (auto stored = storage_->find(key)) return stored;
  std::lock_guard lock(registered_->mutex);
  const auto found = registered_->values.find(key);
  if (found == registered_->values.end()) return std::nullopt;
  return found->second;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->integerValue().value_or(0) : 0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || !value->isNumber()) return false;
  // A real between -1 and 1 truncates to 0 but is still a non-zero number.
  if (const auto* real = value->get<double>()) return *real != 0;
  return value->integerValue() != 0;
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
  const auto* array = value ? value->get<plist::Array>() : nullptr;
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    const auto* text = element.get<std::string>();
    if (text == nullptr) return std::nullopt;
    strings.push_back(*text);
  }
  return strings;
}

void UserDefaults::setObject(std::string_view key, std::optional<plist::Value> value) {
  storage_->set(key, std::move(value));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) { storage_->set(key, plist::Value(value)); }

void UserDefaults::setBool(std::string_view key, bool value) { storage_->set(key, plist::Value(value)); }

void UserDefaults::removeObjectForKey(std::string_view key) { storage_->set(key, std::nullopt); }

void UserDefaults::registerDefaults(const plist::Dictionary& defaults) {
  std::lock_guard lock(registered_->mutex);
  for (const auto& [key, value] : defaults) registered_->values.insert_or_assign(key, value);
}

bool UserDefaults::synchronize() { return storage_->synchronize(); }

}  // namespace platform
