// Suite files as the user-defaults tests read, write, plant and watch them.
//
//   readSuiteFile(path)   the dictionary a suite file holds; empty when it holds none
//   encodedSuite(values)  the bytes of a binary suite file holding `values`
//   hostileFiles          what may stand where a regular file belongs, each with the way to
//                         plant it: a reader must neither hang on it nor read without end, nor
//                         take it for a corrupt file
//   FileEvents            counts the inotify events of one kind for one name in a folder;
//                         fileReplacements() counts the files renamed into place under a name
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "PropertyList/Codec.hpp"

inline platform::plist::Dictionary readSuiteFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  auto value = platform::plist::decode(bytes);
  auto* dictionary = value ? value->get<platform::plist::Dictionary>() : nullptr;
  return dictionary != nullptr ? std::move(*dictionary) : platform::plist::Dictionary{};
}

inline std::string encodedSuite(const platform::plist::Dictionary& values) {
  const auto bytes = platform::plist::encodeBinary(platform::plist::Value(values));
  return {bytes.begin(), bytes.end()};
}

struct HostileFile {
  const char* name;
  void (*plant)(const std::filesystem::path& where);
};

inline const HostileFile hostileFiles[] = {
    {"a FIFO", [](const std::filesystem::path& where) { ::mkfifo(where.c_str(), 0600); }},
    {"a link to /dev/zero", [](const std::filesystem::path& where) { std::filesystem::create_symlink("/dev/zero", where); }},
    {"a folder", [](const std::filesystem::path& where) { std::filesystem::create_directories(where / "inside"); }},
};

class FileEvents {
 public:
  // Counts the `counted` events of `name`; `alsoWatched` events only come between them, so
  // that inotify does not merge two identical ones that follow each other.
  FileEvents(const std::filesystem::path& folder, std::string name, std::uint32_t counted,
             std::uint32_t alsoWatched = 0)
      : name_(std::move(name)), counted_(counted) {
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, folder.c_str(), counted | alsoWatched) < 0) {
      throw std::runtime_error("inotify is not available");
    }
  }
  ~FileEvents() { ::close(descriptor_); }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // The events since the counter was made or last asked.
  [[nodiscard]] int take() {
    int count = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if ((event->mask & counted_) != 0 && event->len > 0 && name_ == event->name) ++count;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  std::string name_;
  std::uint32_t counted_;
  int descriptor_ = -1;
};

// The temporary's IN_MOVED_FROM comes between two renames into place.
class FileReplacements : public FileEvents {
 public:
  FileReplacements(const std::filesystem::path& folder, std::string name)
      : FileEvents(made(folder), std::move(name), IN_MOVED_TO, IN_MOVED_FROM) {}

 private:
  static const std::filesystem::path& made(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }
};
