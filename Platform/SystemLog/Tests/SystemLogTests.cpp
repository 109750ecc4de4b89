#include <gtest/gtest.h>

#include "SystemLog/SystemLog.hpp"

TEST(SystemLog, CaptureCollectsMessagesInOrderAndVerbatim) {
  platform::SystemLogCapture capture;
  platform::systemLog("Start Launcher");
  platform::systemLog("100% %s %n");  // a message is data, not a format
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Start Launcher", "100% %s %n"}));
}

TEST(SystemLog, WritesToSyslogWithoutCapture) {
  platform::systemLog("Tarvo system log test message");  // must not crash without a daemon
  SUCCEED();
}
