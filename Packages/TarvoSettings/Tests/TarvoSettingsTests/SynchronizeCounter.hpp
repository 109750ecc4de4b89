// Counts the synchronizations of one user-defaults suite by watching its file.
//
// Every synchronize reads the suite file once (to merge before writing, or to refresh when
// nothing is pending), so the opens of the file that inotify reports count them. The file
// must exist before the counter is made; nothing else in the process may open it meanwhile.
// inotify queues an event before the opening call returns, so no waiting is needed.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

class SynchronizeCounter {
 public:
  explicit SynchronizeCounter(const std::filesystem::path& suiteFile) : fileName_(suiteFile.filename().string()) {
    if (!std::filesystem::exists(suiteFile)) throw std::logic_error("the suite file must exist: synchronize first");
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, suiteFile.parent_path().c_str(), IN_OPEN) < 0) {
      throw std::runtime_error("inotify is not available");
    }
  }
  ~SynchronizeCounter() { ::close(descriptor_); }
  SynchronizeCounter(const SynchronizeCounter&) = delete;
  SynchronizeCounter& operator=(const SynchronizeCounter&) = delete;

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
  std::string fileName_;
  int descriptor_ = -1;
};
