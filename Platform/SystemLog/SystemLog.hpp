// The system log: messages of the default log object and type.
//
//   systemLog(message)     syslog(3) at priority notice, ident = the main bundle's identifier
//                          (else the program's name); the message is passed as data, never as
//                          a format.
//   SystemLogCapture       while one exists, messages go to it instead (tests, in-process).
//
// Thread safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

void systemLog(std::string_view message);

// Collects the messages written while it exists. One at a time per process.
class SystemLogCapture {
 public:
  SystemLogCapture();
  ~SystemLogCapture();
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> messages() const;
};

}  // namespace platform
