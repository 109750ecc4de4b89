// A temporary HOME and XDG folders for the duration of a test.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

class TemporaryEnvironment {
 public:
  TemporaryEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-defaults-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    std::filesystem::create_directories(root_ / "home");
  }
  ~TemporaryEnvironment() {
    // A suite still open (a process-wide one) may be persisting into the folder right now.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code error;
      std::filesystem::remove_all(root_, error);
      if (!error) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TemporaryEnvironment(const TemporaryEnvironment&) = delete;
  TemporaryEnvironment& operator=(const TemporaryEnvironment&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path preferences() const { return root_ / "config" / "preferences"; }

 private:
  std::filesystem::path root_;
};
