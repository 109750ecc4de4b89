/*
 * Implements the file-system seam. applicationCachesDirectory is built only from the protocol's
 * own virtual calls, so any implementation decides each of its steps. SystemFileManager forwards
 * most operations to the platform's shared file manager, but reads and writes data and resource
 * values through platform free functions. SystemFileManager holds no members, and defaultManager
 * hands out one shared instance. Platform errors are not caught here and reach the caller
 * unchanged.
 */
#include "Util/FileManager.hpp"

#include "Bundles/Bundle.hpp"

namespace Util {

using platform::FileManager;

// The bundle identifier comes straight from the main bundle and is checked first, so a missing
// identifier throws before any file-system call. The urls, fileExists and createDirectory calls
// that follow go through the virtual interface.
FileManagerProtocol::Path FileManagerProtocol::applicationCachesDirectory() {
  const auto bundleIdentifier = platform::Bundle::main()->bundleIdentifier();
  if (!bundleIdentifier) throw FileManagerError::cantGetTemporaryDirectory();
  const auto caches = urls(platform::SearchPathDirectory::cachesDirectory, platform::userDomainMask);
  if (caches.empty()) throw FileManagerError::cantGetTemporaryDirectory();
  // Only the first caches URL is used; for example, caches /home/u/Caches and identifier a.b give
  // /home/u/Caches/a.b.
  const Path directory = caches.front() / *bundleIdentifier;
  bool isDirectory = false;
  // An existing directory is returned untouched. When the path is missing or is not a directory,
  // creation is tried with intermediate folders and no attributes, and its error propagates.
  if (fileExists(directory, &isDirectory) && isDirectory) return directory;
  createDirectory(directory, true, std::nullopt);
  return directory;
}

std::shared_ptr<SystemFileManager> SystemFileManager::defaultManager() {
  // A function-local static, so it is created on the first call and every later call returns the
  // same shared pointer.
  static const auto manager = std::make_shared<SystemFileManager>();
  return manager;
}

FileManagerProtocol::Path SystemFileManager::temporaryDirectory() const {
  return FileManager::defaultManager().temporaryDirectory();
}

std::vector<FileManagerProtocol::Path> SystemFileManager::urls(platform::SearchPathDirectory directory,
                                                               unsigned domainMask) const {
  return FileManager::defaultManager().urls(directory, domainMask);
}

bool SystemFileManager::fileExists(const Path& path) const { return FileManager::defaultManager().fileExists(path); }

bool SystemFileManager::fileExists(const Path& path, bool* isDirectory) const {
  return FileManager::defaultManager().fileExists(path, isDirectory);
}

void SystemFileManager::removeItem(const Path& url) { FileManager::defaultManager().removeItem(url); }

bool SystemFileManager::createFile(const Path& path, const std::optional<platform::FileData>& contents,
                                   const std::optional<platform::FileAttributes>& attributes) {
  return FileManager::defaultManager().createFile(path, contents, attributes);
}

FileManagerProtocol::Path SystemFileManager::url(platform::SearchPathDirectory directory, unsigned domainMask,
                                                 const std::optional<Path>& appropriateFor, bool create) {
  return FileManager::defaultManager().url(directory, domainMask, appropriateFor, create);
}

void SystemFileManager::createDirectory(const Path& url, bool withIntermediateDirectories,
                                        const std::optional<platform::FileAttributes>& attributes) {
  FileManager::defaultManager().createDirectory(url, withIntermediateDirectories, attributes);
}

void SystemFileManager::createDirectoryAtPath(const Path& path, bool withIntermediateDirectories,
                                              const std::optional<platform::FileAttributes>& attributes) {
  // This calls the same platform overload as createDirectory, so the two behave alike here.
  FileManager::defaultManager().createDirectory(path, withIntermediateDirectories, attributes);
}

std::optional<platform::FileData> SystemFileManager::contents(const Path& path) const {
  return FileManager::defaultManager().contents(path);
}

void SystemFileManager::moveItem(const Path& source, const Path& destination) {
  FileManager::defaultManager().moveItem(source, destination);
}

std::vector<FileManagerProtocol::Path> SystemFileManager::contentsOfDirectory(
    const Path& url, const std::optional<std::vector<platform::URLResourceKey>>& keys, unsigned options) const {
  return FileManager::defaultManager().contentsOfDirectory(url, keys, options);
}

std::vector<std::string> SystemFileManager::contentsOfDirectoryAtPath(const Path& path) const {
  return FileManager::defaultManager().contentsOfDirectoryAtPath(path);
}

void SystemFileManager::getRelationship(platform::URLRelationship& relationship, const Path& directory,
                                        const Path& item) const {
  FileManager::defaultManager().getRelationship(relationship, directory, item);
}

platform::FileData SystemFileManager::contents(const Path& url, platform::DataReadingOptions options) const {
  // Goes through the platform's data functions rather than the file manager, so the reading
  // options apply.
  return platform::readData(url, options);
}

void SystemFileManager::write(const platform::FileData& data, const Path& url, platform::DataWritingOptions options) {
  platform::writeData(data, url, options);
}

bool SystemFileManager::isDirectory(const Path& url) const {
  // Asks only for the directory key, through the virtual resourceValues. An absent answer becomes
  // missingKey instead of being read as false.
  const auto values = resourceValues(url, {platform::isDirectoryKey});
  if (!values.isDirectory) throw FileManagerError::missingKey(platform::isDirectoryKey);
  return *values.isDirectory;
}

bool SystemFileManager::isWritableFile(const Path& path) const { return FileManager::defaultManager().isWritableFile(path); }

bool SystemFileManager::isDeletableFile(const Path& path) const {
  return FileManager::defaultManager().isDeletableFile(path);
}

void SystemFileManager::excludeFromBackup(const Path& url) {
  // Skipping absent items makes this a no-op for them; only the backup-exclusion field is set
  // before storing.
  if (!fileExists(url)) return;
  platform::URLResourceValues values;
  values.isExcludedFromBackup = true;
  platform::setResourceValues(url, values);
}

// The one place resource values are fetched; a subclass can override it to supply its own.
platform::URLResourceValues SystemFileManager::resourceValues(const Path& url,
                                                              const std::set<platform::URLResourceKey>& keys) const {
  return platform::resourceValues(url, keys);
}

}  // namespace Util
