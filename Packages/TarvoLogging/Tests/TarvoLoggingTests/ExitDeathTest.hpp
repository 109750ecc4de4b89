// Test support: tests of what happens at process exit, each in a child process.
//
// The child is a fresh run of the test binary (the logging queue's thread makes forking
// unsafe); it finds the parent's temporary folder through the environment, so both sides
// name the same files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TarvoLogging::testing {

class ExitDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(folderVariable)) {
      folder_ = inherited;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvologging-exit-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    ::setenv(folderVariable, folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(folderVariable);
    std::filesystem::remove_all(folder_);
  }
  static constexpr const char* folderVariable = "TARVO_LOGGING_TEST_EXIT_FOLDER";
  std::filesystem::path folder_;
};

}  // namespace TarvoLogging::testing
