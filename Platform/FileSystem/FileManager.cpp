#include "FileSystem/FileManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "Core/Error.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The freedesktop.org attribute that asks backup tools to skip an item.
constexpr const char* backupAttribute = "user.xdg.robots.backup";
constexpr const char* backupExcludedValue = "false";

[[noreturn]] void throwPosix(int errorNumber, const fs::path& path) {
  throw SystemError::posix(errorNumber, path.string());
}

[[noreturn]] void throwFilesystem(const std::error_code& error, const fs::path& path) {
  throwPosix(error.value() != 0 ? error.value() : EIO, path);
}

fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? fs::path(home) : fs::path("/");
}

// An XDG variable counts only when it holds an absolute path, as the XDG rules say.
fs::path environmentFolder(const char* variable, const fs::path& fallbackBelowHome) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallbackBelowHome;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void applyAttributes(const fs::path& path, const std::optional<FileAttributes>& attributes) {
  if (!attributes) return;
  const auto permissions = attributes->find(posixPermissionsAttribute);
  if (permissions == attributes->end()) return;
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions->second)) != 0) throwPosix(errno, path);
}

bool isBelow(const fs::path& directory, const fs::path& item) {
  auto directoryPart = directory.begin();
  auto itemPart = item.begin();
  for (; directoryPart != directory.end(); ++directoryPart, ++itemPart) {
    if (directoryPart->empty()) continue;  // a trailing separator
    if (itemPart == item.end() || *directoryPart != *itemPart) return false;
  }
  return true;
}

}  // namespace

std::string typeIdentifierForFileName(const fs::path& name) {
  static const std::map<std::string, std::string, std::less<>> byExtension{
      {".csv", "public.comma-separated-values-text"},
      {".docx", "org.openxmlformats.wordprocessingml.document"},
      {".gif", "com.compuserve.gif"},
      {".htm", "public.html"},
      {".html", "public.html"},
      {".jpeg", "public.jpeg"},
      {".jpg", "public.jpeg"},
      {".json", "public.json"},
      {".md", "net.daringfireball.markdown"},
      {".pdf", "com.adobe.pdf"},
      {".plist", "com.apple.property-list"},
      {".png", "public.png"},
      {".pptx", "org.openxmlformats.presentationml.presentation"},
      {".rtf", "public.rtf"},
      {".text", "public.plain-text"},
      {".txt", "public.plain-text"},
      {".xml", "public.xml"},
  };
  const auto found = byExtension.find(lowercase(name.extension().string()));
  return found == byExtension.end() ? "public.data" : found->second;
}

URLResourceValues resourceValues(const fs::path& url, const std::set<URLResourceKey>& keys) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) throwPosix(errno, url);
  const bool directory = S_ISDIR(status.st_mode);
  URLResourceValues values;
  if (keys.contains(isDirectoryKey)) values.isDirectory = directory;
  if (keys.contains(typeIdentifierKey)) {
    values.typeIdentifier = directory ? std::string("public.folder") : typeIdentifierForFileName(url.filename());
  }
  if (keys.contains(isExcludedFromBackupKey)) {
    char value[16] = {};
    const ssize_t length = ::getxattr(url.c_str(), backupAttribute, value, sizeof value - 1);
    if (length < 0 && errno != ENODATA && errno != ENOTSUP) throwPosix(errno, url);
    values.isExcludedFromBackup = length >= 0 && std::string_view(value, static_cast<std::size_t>(length)) == backupExcludedValue;
  }
  return values;
}

void setResourceValues(const fs::path& url, const URLResourceValues& values) {
  if (!values.isExcludedFromBackup) return;
  if (*values.isExcludedFromBackup) {
    if (::setxattr(url.c_str(), backupAttribute, backupExcludedValue, std::char_traits<char>::length(backupExcludedValue), 0) != 0) {
      throwPosix(errno, url);
    }
  } else if (::removexattr(url.c_str(), backupAttribute) != 0 && errno != ENODATA) {
    throwPosix(errno, url);
  }
}

FileData readData(const fs::path& url, DataReadingOptions) {
  std::ifstream file(url, std::ios::binary);
  if (!file) throwPosix(errno != 0 ? errno : ENOENT, url);
  FileData data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throwPosix(EIO, url);
  return data;
}

void writeData(const FileData& data, const fs::path& url, DataWritingOptions options) {
  if ((options & withoutOverwriting) != 0 && fs::exists(url)) throwPosix(EEXIST, url);
  const bool atomic = (options & atomicWrite) != 0;
  const fs::path target = atomic ? fs::path(url.string() + ".tmp-" + std::to_string(::getpid())) : url;
  const int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throwPosix(errno, url);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t result = ::write(descriptor, data.data() + written, data.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(descriptor);
      if (atomic) ::unlink(target.c_str());
      throwPosix(error, url);
    }
    written += static_cast<std::size_t>(result);
  }
  if (atomic && ::fsync(descriptor) != 0) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(target.c_str());
    throwPosix(error, url);
  }
  if (::close(descriptor) != 0) throwPosix(errno, url);
  if (atomic && ::rename(target.c_str(), url.c_str()) != 0) {
    const int error = errno;
    ::unlink(target.c_str());
    throwPosix(error, url);
  }
}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

fs::path FileManager::temporaryDirectory() const {
  if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] == '/') return value;
  return "/tmp";
}

std::vector<fs::path> FileManager::urls(SearchPathDirectory directory, unsigned domainMask) const {
  if ((domainMask & userDomainMask) == 0) return {};
  switch (directory) {
    case SearchPathDirectory::cachesDirectory: return {environmentFolder("XDG_CACHE_HOME", ".cache")};
    case SearchPathDirectory::applicationSupportDirectory:
      return {environmentFolder("XDG_DATA_HOME", fs::path(".local") / "share")};
    case SearchPathDirectory::documentDirectory: return {homeFolder() / "Documents"};
    case SearchPathDirectory::downloadsDirectory: return {homeFolder() / "Downloads"};
    case SearchPathDirectory::desktopDirectory: return {homeFolder() / "Desktop"};
  }
  return {};
}

bool FileManager::fileExists(const fs::path& path) const { return fileExists(path, nullptr); }

bool FileManager::fileExists(const fs::path& path, bool* isDirectory) const {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(status.st_mode);
  return true;
}

void FileManager::removeItem(const fs::path& url) const {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(url, error))) throwPosix(ENOENT, url);
  fs::remove_all(url, error);
  if (error) throwFilesystem(error, url);
}

bool FileManager::createFile(const fs::path& path, const std::optional<FileData>& contents,
                             const std::optional<FileAttributes>& attributes) const {
  try {
    writeData(contents.value_or(FileData{}), path, atomicWrite);
    applyAttributes(path, attributes);
    return true;
  } catch (const SystemError&) {
    return false;
  }
}

fs::path FileManager::url(SearchPathDirectory directory, unsigned domainMask, const std::optional<fs::path>&,
                          bool create) const {
  const auto candidates = urls(directory, domainMask);
  if (candidates.empty()) throwPosix(ENOENT, "search path directory");
  if (create) createDirectory(candidates.front(), true, std::nullopt);
  return candidates.front();
}

void FileManager::createDirectory(const fs::path& url, bool withIntermediateDirectories,
                                  const std::optional<FileAttributes>& attributes) const {
  std::error_code error;
  if (withIntermediateDirectories) {
    fs::create_directories(url, error);
    if (error) throwFilesystem(error, url);
    if (!fs::is_directory(url, error)) throwPosix(EEXIST, url);
  } else if (::mkdir(url.c_str(), 0755) != 0) {
    throwPosix(errno, url);
  }
  applyAttributes(url, attributes);
}

std::optional<FileData> FileManager::contents(const fs::path& path) const {
  try {
    return readData(path);
  } catch (const SystemError&) {
    return std::nullopt;
  }
}

void FileManager::moveItem(const fs::path& source, const fs::path& destination) const {
  std::error_code error;
  if (fs::exists(fs::symlink_status(destination, error))) throwPosix(EEXIST, destination);
  fs::rename(source, destination, error);
  if (error) throwFilesystem(error, source);
}

std::vector<fs::path> FileManager::contentsOfDirectory(const fs::path& url, const std::optional<std::vector<URLResourceKey>>&,
                                                       unsigned options) const {
  std::error_code error;
  std::vector<fs::path> result;
  for (fs::directory_iterator entry(url, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if ((options & skipsHiddenFiles) != 0 && !name.empty() && name.front() == '.') continue;
    result.push_back(entry->path());
  }
  if (error) throwFilesystem(error, url);
  return result;
}

std::vector<std::string> FileManager::contentsOfDirectoryAtPath(const fs::path& path) const {
  std::vector<std::string> names;
  for (const auto& entry : contentsOfDirectory(path, std::nullopt, noEnumerationOptions)) {
    names.push_back(entry.filename().string());
  }
  return names;
}

void FileManager::getRelationship(URLRelationship& relationship, const fs::path& directory, const fs::path& item) const {
  std::error_code error;
  const fs::path canonicalDirectory = fs::weakly_canonical(directory, error);
  if (error) throwFilesystem(error, directory);
  const fs::path canonicalItem = fs::weakly_canonical(item, error);
  if (error) throwFilesystem(error, item);
  if (canonicalDirectory == canonicalItem) {
    relationship = URLRelationship::same;
  } else if (isBelow(canonicalDirectory, canonicalItem)) {
    relationship = URLRelationship::contains;
  } else {
    relationship = URLRelationship::other;
  }
}

bool FileManager::isWritableFile(const fs::path& path) const { return ::access(path.c_str(), W_OK) == 0; }

bool FileManager::isDeletableFile(const fs::path& path) const {
  // Deleting needs write and search permission on the parent folder.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return ::access(path.c_str(), F_OK) == 0 && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
