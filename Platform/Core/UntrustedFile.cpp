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

}  // namespace

UntrustedFileContents readUntrustedFile(const std::filesystem::path& path, std::size_t cap) {
  int opened;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    const int errorNumber = errno;
    const bool absent = errorNumber == ENOENT || errorNumber == ENOTDIR;
    return failure(absent ? Status::missing : Status::unreadable, errorNumber);
  }
  const Descriptor descriptor(opened);

  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) return failure(Status::unreadable, errno);
  if (!S_ISREG(status.st_mode)) return failure(Status::refused);
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > cap) return failure(Status::refused);

  UntrustedFileContents contents;
  contents.status = Status::ok;
  // One byte more than the size says, so a file that grew while we read is noticed at once.
  contents.bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.bytes.size()) {
      if (filled > cap) return failure(Status::refused);
      contents.bytes.resize(std::min(cap + 1, filled * 2 + 4096));
    }
    const ssize_t count = ::read(descriptor.get(), contents.bytes.data() + filled, contents.bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(Status::unreadable, errno);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > cap) return failure(Status::refused);
  contents.bytes.resize(filled);
  return contents;
}

}  // namespace platform
