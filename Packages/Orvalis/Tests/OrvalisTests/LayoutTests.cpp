#include <gtest/gtest.h>

#include <string>

#include "Orvalis/Layout.hpp"

using Orvalis::detail::TextBuffer;

// Short pieces are copied in line by overlapping words: every length on each side of the word
// sizes, appended at every offset and across growth, must land byte for byte.
TEST(TextBuffer, AppendsOfEveryLengthKeepEveryByte) {
  std::string source;
  for (int index = 0; index < 64; ++index) source += static_cast<char>('A' + index % 58);
  TextBuffer buffer;
  std::string expected;
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t length = 0; length <= 40; ++length) {
      const std::string_view piece(source.data() + (length + round) % 24, length);
      buffer.append(piece);
      expected.append(piece);
      buffer.push_back('|');
      expected.push_back('|');
      buffer.append(round, ' ');
      expected.append(round, ' ');
      ASSERT_EQ(buffer.view(), expected) << "length " << length << ", round " << round;
      ASSERT_EQ(buffer.back(), expected.back());
    }
  }
  EXPECT_GE(buffer.capacity(), buffer.size());
  EXPECT_EQ(buffer.take(), expected);
  EXPECT_TRUE(buffer.empty());

  buffer.append("kept");
  buffer.clear();
  buffer.append("again");
  EXPECT_EQ(buffer.view(), "again");
  buffer.release();
  EXPECT_EQ(buffer.capacity(), 0U);
  EXPECT_EQ(buffer.take(), "");
}
