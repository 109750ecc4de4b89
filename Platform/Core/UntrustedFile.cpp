/*
 * Reads files of unknown kind and size, by path or by descriptor. The path forms open without
 * blocking and hand the descriptor to the descriptor forms. Those fstat it so that only regular
 * files are read, then use pread from offset 0, leaving the descriptor's own offset alone. Every
 * failure comes back as an UntrustedFileContents status with its errno.
 */
#include "Core/UntrustedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "Core/UniqueDescriptor.hpp"

namespace platform {

namespace {

using ReadStatus = UntrustedFileContents::Status;

UntrustedFileContents failure(ReadStatus status, int errorNumber = 0) {
  UntrustedFileContents contents;
  contents.status = status;
  contents.errorNumber = errorNumber;
  return contents;
}

// Opens `path` without blocking; `contents` says why not.
UniqueDescriptor openWithoutBlocking(const std::filesystem::path& path, UntrustedFileContents& contents) {
  int descriptor;
  do {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging. O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    const int errorNumber = errno;
    // ENOTDIR, as for "file/below", counts as missing like ENOENT; any other errno is unreadable.
    const bool absent = errorNumber == ENOENT || errorNumber == ENOTDIR;
    contents = failure(absent ? ReadStatus::missing : ReadStatus::unreadable, errorNumber);
  }
  return UniqueDescriptor(descriptor);
}

// The size of the regular file open at `descriptor`; `contents` says why there is none.
std::uintmax_t regularFileSize(int descriptor, UntrustedFileContents& contents) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    contents = failure(ReadStatus::unreadable, errno);
  } else if (!S_ISREG(status.st_mode) || status.st_size < 0) {
    contents = failure(ReadStatus::refused);
  } else {
    contents.status = ReadStatus::ok;
  }
  return contents.ok() ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

// One read at `offset`, tried again when a signal interrupts it: the bytes read, 0 at the end,
// -1 on error.
ssize_t readOnce(int descriptor, char* into, std::size_t room, std::size_t offset) {
  ssize_t count;
  do {
    count = ::pread(descriptor, into, room, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace

UntrustedFileContents readUntrustedFile(const std::filesystem::path& path, std::size_t cap) {
  UntrustedFileContents contents;
  const UniqueDescriptor descriptor = openWithoutBlocking(path, contents);
  // The descriptor is closed on return, after the descriptor read is done.
  return descriptor.valid() ? readUntrustedFile(descriptor.get(), cap) : contents;
}

UntrustedFileContents readUntrustedFileStart(const std::filesystem::path& path, std::size_t length) {
  UntrustedFileContents contents;
  const UniqueDescriptor descriptor = openWithoutBlocking(path, contents);
  return descriptor.valid() ? readUntrustedFileStart(descriptor.get(), length) : contents;
}

UntrustedFileContents readUntrustedFile(int descriptor, std::size_t cap) {
  UntrustedFileContents contents;
  const std::uintmax_t size = regularFileSize(descriptor, contents);
  if (!contents.ok()) return contents;
  if (size > cap) return failure(ReadStatus::refused);

  // One byte more than the size says, so a file that grew while we read is noticed at once.
  contents.bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.bytes.size()) {
      // A full buffer means the file grew. Past the cap it is refused; otherwise the buffer grows
      // to filled*2+4096, but never beyond cap+1, so one spare byte still shows growth past the
      // cap. For example, with cap 16 and 6 bytes filled, the buffer grows to 17, and filling all
      // 17 gets it refused.
      if (filled > cap) return failure(ReadStatus::refused);
      contents.bytes.resize(std::min(cap + 1, filled * 2 + 4096));
    }
    const ssize_t count = readOnce(descriptor, contents.bytes.data() + filled, contents.bytes.size() - filled, filled);
    if (count < 0) return failure(ReadStatus::unreadable, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > cap) return failure(ReadStatus::refused);
  contents.bytes.resize(filled);
  return contents;
}

UntrustedFileContents readUntrustedFileStart(int descriptor, std::size_t length) {
  UntrustedFileContents contents;
  (void)regularFileSize(descriptor, contents);
  if (!contents.ok()) return contents;
  // There is no cap here: only `length` bytes are ever asked for, and a shorter file stops at the
  // first read that returns 0.
  contents.bytes.resize(length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t count = readOnce(descriptor, contents.bytes.data() + filled, length - filled, filled);
    if (count < 0) return failure(ReadStatus::unreadable, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  contents.bytes.resize(filled);
  return contents;
}

}  // namespace platform
