#include "UserDefaults/SuiteFile.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "PropertyList/Codec.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor = -1) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool valid() const { return descriptor_ >= 0; }

 private:
  int descriptor_;
};

std::optional<fs::path> configurationHome() {
  // A relative XDG path is to be ignored, as the base-directory rules say.
  if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured != nullptr && configured[0] == '/') {
    return fs::path(configured);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home) / ".config";
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir) / ".config";
  }
  return std::nullopt;
}

bool writeAll(int descriptor, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<std::size_t>(result);
  }
  return true;
}

// Keeps a corrupt suite file beside the new one instead of overwriting it.
void moveAside(const fs::path& file) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(seconds) + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    std::error_code error;
    if (fs::exists(aside, error)) continue;
    fs::rename(file, aside, error);
    return;
  }
}

}  // namespace

std::optional<fs::path> SuiteFile::path(std::string_view suiteName) {
  if (suiteName.empty() || suiteName == "." || suiteName == ".." ||
      suiteName.find('/') != std::string_view::npos || suiteName.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto home = configurationHome();
  if (!home) return std::nullopt;
  const fs::path folder = *home / "preferences";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return std::nullopt;
  return folder / (std::string(suiteName) + ".plist");
}

SuiteFile::Contents SuiteFile::read() const {
  Contents contents;
  const FileDescriptor descriptor(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor.valid()) {
    contents.corrupt = errno != ENOENT;  // unreadable: treat like a file we cannot trust
    return contents;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      contents.corrupt = true;
      return contents;
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  auto value = plist::decode(bytes);
  if (value && value->is<plist::Dictionary>()) {
    contents.values = std::move(*value->get<plist::Dictionary>());
  } else {
    contents.corrupt = true;
  }
  return contents;
}

std::optional<plist::Dictionary> SuiteFile::update(const std::function<void(plist::Dictionary&)>& change) const {
  fs::path lockPath = file_.parent_path() / ("." + file_.filename().string() + ".lock");
  const FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return std::nullopt;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // The lock is released when `lock` closes.

  Contents contents = read();
  if (contents.corrupt) {
    std::error_code error;
    if (fs::exists(file_, error)) moveAside(file_);
  }
  plist::Dictionary values = std::move(contents.values);
  change(values);

  const auto bytes = plist::encodeBinary(plist::Value(values));
  std::string temporaryName = (file_.parent_path() / ("." + file_.filename().string() + ".XXXXXX")).string();
  const FileDescriptor temporary(::mkostemp(temporaryName.data(), O_CLOEXEC));
  if (!temporary.valid()) return std::nullopt;
  if (!writeAll(temporary.get(), bytes) || ::fsync(temporary.get()) != 0 ||
      ::rename(temporaryName.c_str(), file_.c_str()) != 0) {
    ::unlink(temporaryName.c_str());
    return std::nullopt;
  }
  const FileDescriptor folder(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());  // make the rename itself durable
  return values;
}

}  // namespace platform
