// Counts the synchronizations of one user-defaults suite by watching its file.
//
// Every synchronize reads the suite file once (to merge before writing, or to refresh when
// nothing is pending), so the opens of the file that inotify reports count them. The file
// must exist before the counter is made; nothing else in the process may open it meanwhile.
// inotify queues an event before the opening call returns, so no waiting is needed for a
// synchronize made on the calling thread; one the background makes is counted once the
// suite has no pending writes (settled()).
//
// withoutBackgroundPersistence: the options under which writes that no synchronize follows
// stay in memory, so that only synchronizations open the file: a fixture that counts opens its
// suite with them, so that no background write of its first writes is pending.
#pragma once

#include <sys/inotify.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Eventually.hpp"
#include "SuiteTestFiles.hpp"
#include "UserDefaults/UserDefaults.hpp"

inline const platform::UserDefaults::Options withoutBackgroundPersistence{.backgroundPersistenceDelay = std::nullopt};

class SynchronizeCounter {
 public:
  explicit SynchronizeCounter(const std::shared_ptr<platform::UserDefaults>& defaults)
      : defaults_(defaults), opens_(folderOfExisting(defaults->filePath()), defaults->filePath().filename().string(), IN_OPEN) {}

  // Waits (bounded) until the background has persisted what was asked of it: the suite has
  // no pending writes. False when it still has some.
  [[nodiscard]] bool settled() const {
    return eventually([&] { return !defaults_->hasPendingWrites(); }, std::chrono::seconds(20));
  }

  // The synchronizations since the counter was made or last asked.
  [[nodiscard]] int take() { return opens_.take(); }

 private:
  static std::filesystem::path folderOfExisting(const std::filesystem::path& suiteFile) {
    if (!std::filesystem::exists(suiteFile)) throw std::logic_error("the suite file must exist: synchronize first");
    return suiteFile.parent_path();
  }

  std::shared_ptr<platform::UserDefaults> defaults_;
  FileEvents opens_;
};
