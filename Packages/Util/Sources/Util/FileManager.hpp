// The file-system seam.
//
//   FileManagerProtocol   twenty file-system operations that code reaches through this
//                         interface instead of the platform's file manager, so tests can put a
//                         fake in its place; plus applicationCachesDirectory() on top of them.
//                         File URLs are absolute paths (std::filesystem::path).
//   SystemFileManager     the platform's file manager adopting it: sixteen operations forward
//                         to platform::FileManager, four (contents(url, options), write,
//                         isDirectory, excludeFromBackup) are built here.
//   FileManagerError      missingKey(key): a resource value asked for came back absent;
//                         cantGetTemporaryDirectory: no bundle identifier or no caches folder.
//   HasFileManager        an object that provides a file manager.
//
// Names that C++ cannot tell apart from their URL twins carry "AtPath":
// createDirectoryAtPath, contentsOfDirectoryAtPath.
//
// Thread safety: SystemFileManager keeps no state: safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Core/Error.hpp"
#include "Core/ErrorBridging.hpp"
#include "FileSystem/FileManager.hpp"

namespace Util {

class FileManagerError final : public platform::Error {
 public:
  enum class Case { missingKey, cantGetTemporaryDirectory };

  [[nodiscard]] static FileManagerError missingKey(platform::URLResourceKey key) {
    return FileManagerError(Case::missingKey, std::move(key));
  }
  [[nodiscard]] static FileManagerError cantGetTemporaryDirectory() {
    return FileManagerError(Case::cantGetTemporaryDirectory, std::nullopt);
  }

  [[nodiscard]] Case kind() const { return case_; }
  // The key of missingKey.
  [[nodiscard]] const std::optional<platform::URLResourceKey>& key() const { return key_; }
  [[nodiscard]] long code() const override { return platform::casePosition(case_); }

  friend bool operator==(const FileManagerError& a, const FileManagerError& b) {
    return a.case_ == b.case_ && a.key_ == b.key_;
  }

 private:
  FileManagerError(Case errorCase, std::optional<platform::URLResourceKey> key)
      : case_(errorCase), key_(std::move(key)) {}

  Case case_;
  std::optional<platform::URLResourceKey> key_;
};

class FileManagerProtocol {
 public:
  using Path = std::filesystem::path;

  FileManagerProtocol() = default;
  FileManagerProtocol(const FileManagerProtocol&) = delete;
  FileManagerProtocol& operator=(const FileManagerProtocol&) = delete;
  virtual ~FileManagerProtocol() = default;

  // 1-20, in the platform's order. "Throws" means the platform error passes on unchanged.
  [[nodiscard]] virtual Path temporaryDirectory() const = 0;
  [[nodiscard]] virtual std::vector<Path> urls(platform::SearchPathDirectory directory, unsigned domainMask) const = 0;
  [[nodiscard]] virtual bool fileExists(const Path& path) const = 0;
  [[nodiscard]] virtual bool fileExists(const Path& path, bool* isDirectory) const = 0;
  virtual void removeItem(const Path& url) = 0;  // throws
  virtual bool createFile(const Path& path, const std::optional<platform::FileData>& contents,
                          const std::optional<platform::FileAttributes>& attributes) = 0;
  [[nodiscard]] virtual Path url(platform::SearchPathDirectory directory, unsigned domainMask,
                                 const std::optional<Path>& appropriateFor, bool create) = 0;  // throws
  virtual void createDirectory(const Path& url, bool withIntermediateDirectories,
                               const std::optional<platform::FileAttributes>& attributes) = 0;  // throws
  virtual void createDirectoryAtPath(const Path& path, bool withIntermediateDirectories,
                                     const std::optional<platform::FileAttributes>& attributes) = 0;  // throws
  [[nodiscard]] virtual std::optional<platform::FileData> contents(const Path& path) const = 0;
  virtual void moveItem(const Path& source, const Path& destination) = 0;  // throws
  [[nodiscard]] virtual std::vector<Path> contentsOfDirectory(
      const Path& url, const std::optional<std::vector<platform::URLResourceKey>>& keys,
      unsigned options) const = 0;  // throws
  [[nodiscard]] virtual std::vector<std::string> contentsOfDirectoryAtPath(const Path& path) const = 0;  // throws
  virtual void getRelationship(platform::URLRelationship& relationship, const Path& directory,
                               const Path& item) const = 0;  // throws
  [[nodiscard]] virtual platform::FileData contents(const Path& url,
                                                    platform::DataReadingOptions options) const = 0;  // throws
  virtual void write(const platform::FileData& data, const Path& url, platform::DataWritingOptions options) = 0;  // throws
  // Whether the item is a directory; FileManagerError::missingKey when that is not known.
  [[nodiscard]] virtual bool isDirectory(const Path& url) const = 0;  // throws
  [[nodiscard]] virtual bool isWritableFile(const Path& path) const = 0;
  [[nodiscard]] virtual bool isDeletableFile(const Path& path) const = 0;
  // Marks an existing item as excluded from backups; nothing happens where nothing exists.
  // Throws when the mark cannot be stored (a file system without extended attributes).
  virtual void excludeFromBackup(const Path& url) = 0;

  // <caches>/<main bundle identifier>, created with intermediate folders when no directory is
  // there. Goes through urls, fileExists and createDirectory, so a fake sees these calls.
  // Throws FileManagerError::cantGetTemporaryDirectory without a bundle identifier or caches
  // folder, or the creation's error (nothing is remembered: the next call tries again).
  [[nodiscard]] Path applicationCachesDirectory();
};

class SystemFileManager : public FileManagerProtocol {
 public:
  [[nodiscard]] static std::shared_ptr<SystemFileManager> defaultManager();

  [[nodiscard]] Path temporaryDirectory() const override;
  [[nodiscard]] std::vector<Path> urls(platform::SearchPathDirectory directory, unsigned domainMask) const override;
  [[nodiscard]] bool fileExists(const Path& path) const override;
  [[nodiscard]] bool fileExists(const Path& path, bool* isDirectory) const override;
  void removeItem(const Path& url) override;
  bool createFile(const Path& path, const std::optional<platform::FileData>& contents,
                  const std::optional<platform::FileAttributes>& attributes) override;
  [[nodiscard]] Path url(platform::SearchPathDirectory directory, unsigned domainMask,
                         const std::optional<Path>& appropriateFor, bool create) override;
  void createDirectory(const Path& url, bool withIntermediateDirectories,
                       const std::optional<platform::FileAttributes>& attributes) override;
  void createDirectoryAtPath(const Path& path, bool withIntermediateDirectories,
                             const std::optional<platform::FileAttributes>& attributes) override;
  [[nodiscard]] std::optional<platform::FileData> contents(const Path& path) const override;
  void moveItem(const Path& source, const Path& destination) override;
  [[nodiscard]] std::vector<Path> contentsOfDirectory(const Path& url,
                                                      const std::optional<std::vector<platform::URLResourceKey>>& keys,
                                                      unsigned options) const override;
  [[nodiscard]] std::vector<std::string> contentsOfDirectoryAtPath(const Path& path) const override;
  void getRelationship(platform::URLRelationship& relationship, const Path& directory, const Path& item) const override;
  [[nodiscard]] platform::FileData contents(const Path& url, platform::DataReadingOptions options) const override;
  void write(const platform::FileData& data, const Path& url, platform::DataWritingOptions options) override;
  [[nodiscard]] bool isDirectory(const Path& url) const override;
  [[nodiscard]] bool isWritableFile(const Path& path) const override;
  [[nodiscard]] bool isDeletableFile(const Path& path) const override;
  void excludeFromBackup(const Path& url) override;

 protected:
  // The URL's resource values; the one place isDirectory learns them from.
  [[nodiscard]] virtual platform::URLResourceValues resourceValues(const Path& url,
                                                                   const std::set<platform::URLResourceKey>& keys) const;
};

class HasFileManager {
 public:
  HasFileManager() = default;
  HasFileManager(const HasFileManager&) = default;
  HasFileManager& operator=(const HasFileManager&) = default;
  virtual ~HasFileManager() = default;

  [[nodiscard]] virtual std::shared_ptr<FileManagerProtocol> fileManager() const = 0;
};

}  // namespace Util
