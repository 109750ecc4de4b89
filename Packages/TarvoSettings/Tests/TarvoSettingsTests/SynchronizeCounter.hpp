// Counts the synchronizations of one user-defaults suite by watching its file.
//
// Every synchronize reads the suite file once (to merge before writing, or to refresh when
// nothing is pending), so the opens of the file that inotify reports count them. The file
// must exist before the counter is made; nothing else in the process may open it meanwhile.
// inotify queues an event before the opening call returns, so no waiting is needed for a
// synchronize made on the calling thread; one the background makes is counted once the
// suite has no pending writes (settled()).
//
// BackgroundPersistencePaused keeps writes that no synchronize follows in memory while it
// exists, so that only synchronizations open the file: a fixture that counts declares it
// before it makes its suite, so that no background write of its first writes is pending.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>

#include "Eventually.hpp"
#include "UserDefaults/UserDefaults.hpp"

class BackgroundPersistencePaused {
 public:
  BackgroundPersistencePaused() : delay_(platform::UserDefaults::setBackgroundPersistenceDelay(std::nullopt)) {}
  ~BackgroundPersistencePaused() { (void)platform::UserDefaults::setBackgroundPersistenceDelay(delay_); }
  BackgroundPersistencePaused(const BackgroundPersistencePaused&) = delete;
  BackgroundPersistencePaused& operator=(const BackgroundPersistencePaused&) = delete;

 private:
  std::optional<std::chrono::milliseconds> delay_;
};

class SynchronizeCounter {
 public:
  explicit SynchronizeCounter(const std::shared_ptr<platform::UserDefaults>& defaults)
      : defaults_(defaults), fileName_(defaults->filePath().filename().string()) {
    const auto& suiteFile = defaults->filePath();
    if (!std::filesystem::exists(suiteFile)) throw std::logic_error("the suite file must exist: synchronize first");
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, suiteFile.parent_path().c_str(), IN_OPEN) < 0) {
      throw std::runtime_error("inotify is not available");
    }
  }
  ~SynchronizeCounter() { ::close(descriptor_); }
  SynchronizeCounter(const SynchronizeCounter&) = delete;
  SynchronizeCounter& operator=(const SynchronizeCounter&) = delete;

  // Waits (bounded) until the background has persisted what was asked of it: the suite has
  // no pending writes. False when it still has some.
  [[nodiscard]] bool settled() const {
    return eventually([&] { return !defaults_->hasPendingWrites(); }, std::chrono::seconds(20));
  }

  // The synchronizations since the counter was made or last asked.
  [[nodiscard]] int take() {
    int count = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && fileName_ == event->name) ++count;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::string fileName_;
  int descriptor_ = -1;
};
