#include "Core/UntrustedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

using Status = UntrustedFileContents::Status;

UntrustedFileContents failure(Status status, int errorNumber = 0) {
  UntrustedFileContents contents;
  contents.status = status;
  contents.errorNumber = errorNumber;
  return contents;
}

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Opens `path` without blocking and checks that it is a regular file; its size on success.
struct OpenedFile {
  int descriptor = -1;
  std::uintmax_t size = 0;
};
UntrustedFileContents openRegularFile(const std::filesystem::path& path, OpenedFile& opened) {
  do {
    opened.descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (opened.descriptor < 0 && errno == EINTR);
  if (opened.descriptor < 0) {
    const int errorNumber = errno;
    const bool absent = errorNumber == ENOENT || errorNumber == ENOTDIR;
    return failure(absent ? Status::missing : Status::unreadable, errorNumber);
  }
  struct stat status {};
  if (::fstat(opened.descriptor, &status) != 0) return failure(Status::unreadable, errno);
  if (!S_ISREG(status.st_mode) || status.st_size < 0) return failure(Status::refused);
  opened.size = static_cast<std::uintmax_t>(status.st_size);
  UntrustedFileContents contents;
  contents.status = Status::ok;
  return contents;
}

// One read, tried again when a signal interrupts it: the bytes read, 0 at the end, -1 on error.
ssize_t readOnce(int descriptor, char* into, std::size_t room) {
  ssize_t count;
  do {
    count = ::read(descriptor, into, room);
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace

UntrustedFileContents readUntrustedFile(const std::filesystem::path& path, std::size_t cap) {
  OpenedFile opened;
  auto checked = openRegularFile(path, opened);
  const Descriptor descriptor(opened.descriptor);
  if (!checked.ok()) return checked;
  if (opened.size > cap) return failure(Status::refused);

  UntrustedFileContents contents;
  contents.status = Status::ok;
  // One byte more than the size says, so a file that grew while we read is noticed at once.
  contents.bytes.resize(static_cast<std::size_t>(opened.size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.bytes.size()) {
      if (filled > cap) return failure(Status::refused);
      contents.bytes.resize(std::min(cap + 1, filled * 2 + 4096));
    }
    const ssize_t count = readOnce(descriptor.get(), contents.bytes.data() + filled, contents.bytes.size() - filled);
    if (count < 0) return failure(Status::unreadable, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > cap) return failure(Status::refused);
  contents.bytes.resize(filled);
  return contents;
}

UntrustedFileContents readUntrustedFileStart(const std::filesystem::path& path, std::size_t length) {
  OpenedFile opened;
  auto contents = openRegularFile(path, opened);
  const Descriptor descriptor(opened.descriptor);
  if (!contents.ok()) return contents;
  contents.bytes.resize(length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t count = readOnce(descriptor.get(), contents.bytes.data() + filled, length - filled);
    if (count < 0) return failure(Status::unreadable, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  contents.bytes.resize(filled);
  return contents;
}

}  // namespace platform
