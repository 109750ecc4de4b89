// Waiting in tests for something another thread or process brings about.
//
//   eventually(condition, timeout)   checks the condition until it holds; false when the
//                                    timeout passed first (the bound only keeps a test from
//                                    hanging, it is no assertion about speed)
//   FileReplacements(folder, name)   counts the files renamed into place under `name`
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FileReplacements {
 public:
  FileReplacements(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
    std::filesystem::create_directories(folder);
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The temporary's IN_MOVED_FROM between two renames keeps inotify from merging their
    // identical IN_MOVED_TO events into one.
    if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      throw std::runtime_error("inotify is not available");
    }
  }
  ~FileReplacements() { ::close(descriptor_); }
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;

  // The replacements since the counter was made or last asked.
  [[nodiscard]] int take() {
    int count = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) ++count;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  std::string name_;
  int descriptor_ = -1;
};
