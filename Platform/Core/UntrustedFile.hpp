// Reading a file from a place that a user or another program can write (a bundle's
// Info.plist, a settings suite, registered defaults, layout and cookie files).
//
//   readUntrustedFile(path, cap)   the whole file, or why not: opened without blocking (a FIFO
//                                  never hangs the reader), accepted only when it is a regular
//                                  file (a link to /dev/zero is refused) and at most `cap` bytes
//                                  long (a file that grows past the cap while read is refused).
//   readUntrustedFileStart(path, length)
//                                  its first `length` bytes (all of a shorter file), under the
//                                  same rules but for the cap: for a script's first line, without
//                                  reading a program of megabytes.
//   readUntrustedFile(descriptor, cap), readUntrustedFileStart(descriptor, length)
//                                  the same for a file already open for reading (say through
//                                  Core/SecurePath.hpp), read from its start; the descriptor stays
//                                  open and its offset is left alone.
//
// Unlike std::ifstream it tells "not there" apart from "there but not readable now" apart from
// "not a file of the kind": a failure to open or read is never a reason to take a file for
// corrupt. Thread safety: a pure function of the file system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// Caps that no real file of the kind reaches.
inline constexpr std::size_t kBundleFileCap = 4u << 20;    // Info.plist, strings, defaults.plist
inline constexpr std::size_t kSettingsFileCap = 16u << 20;  // a user-defaults suite

struct UntrustedFileContents {
  enum class Status {
    ok,          // `bytes` holds the whole file
    missing,     // no such file (ENOENT, ENOTDIR)
    refused,     // not a regular file, or larger than the cap: unreadable for good
    unreadable,  // open or read failed (EACCES, EMFILE, EIO, ...): may work later
  };
  Status status = Status::missing;
  std::string bytes;
  int errorNumber = 0;  // errno of a failed open or read, else 0

  [[nodiscard]] bool ok() const { return status == Status::ok; }
};

[[nodiscard]] UntrustedFileContents readUntrustedFile(const std::filesystem::path& path, std::size_t cap);
[[nodiscard]] UntrustedFileContents readUntrustedFileStart(const std::filesystem::path& path, std::size_t length);
[[nodiscard]] UntrustedFileContents readUntrustedFile(int descriptor, std::size_t cap);
[[nodiscard]] UntrustedFileContents readUntrustedFileStart(int descriptor, std::size_t length);

}  // namespace platform
