/*
 * Checks the seven level names against allLevels by index in both directions, the level order and
 * one-byte size, and that name lookup rejects near-misses.
 */
#include "Logging/LogLevel.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::logging {
namespace {

TEST(LogLevel, NamesRoundTripInOrder) {
  const std::array<std::string_view, 7> names{"trace", "debug", "info", "notice", "warning", "error", "critical"};
  for (std::size_t index = 0; index < allLevels.size(); ++index) {
    EXPECT_EQ(rawValue(allLevels[index]), names[index]);
    EXPECT_EQ(levelFromRawValue(names[index]), allLevels[index]);
  }
  EXPECT_TRUE(std::is_sorted(allLevels.begin(), allLevels.end()));
  EXPECT_LT(Level::trace, Level::critical);
  static_assert(sizeof(Level) == 1);
}

TEST(LogLevel, UnknownNamesAreAbsent) {
  // Empty, differently cased, unknown and space-padded names all miss.
  for (const std::string_view name : {"", "Info", "INFO", "fatal", " info", "info "}) {
    EXPECT_EQ(levelFromRawValue(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace platform::logging
