#include <gtest/gtest.h>

#include "TemporaryEnvironment.hpp"
#include "UserDefaults/SuiteFile.hpp"

using platform::SuiteFile;

TEST(SuiteFile, PathFollowsTheXdgConfigurationHome) {
  TemporaryEnvironment environment;
  EXPECT_EQ(SuiteFile::path("suite"), environment.preferences() / "suite.plist");
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(SuiteFile::path("suite"), environment.root() / "home" / ".config" / "preferences" / "suite.plist");
}

TEST(SuiteFile, MissingFileReadsEmptyAndIsNotCorrupt) {
  TemporaryEnvironment environment;
  const auto contents = SuiteFile(environment.root() / "none.plist").read();
  EXPECT_TRUE(contents.values.empty());
  EXPECT_FALSE(contents.corrupt);
}
