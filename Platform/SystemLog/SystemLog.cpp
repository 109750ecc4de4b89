/*
 * Writes each message to syslog at notice priority, except while a SystemLogCapture exists. In
 * that case systemLog appends the message to the capture's vector instead. The constructor sets
 * that vector's pointer, the destructor deletes and clears it, and messages() copies it, all under
 * captureMutex. The log is opened once, on the first message that is not captured.
 */
#include "SystemLog/SystemLog.hpp"

#include <syslog.h>

#include <cerrno>
#include <mutex>

#include "Bundles/Bundle.hpp"
#include "Locks/ThreadSafety.hpp"

namespace platform {

namespace {

Mutex captureMutex;
std::vector<std::string>* capturedMessages TARVO_GUARDED_BY(captureMutex) TARVO_PT_GUARDED_BY(captureMutex) = nullptr;

void openSystemLog() {
  // openlog keeps the pointer: the identifier must outlive every message, including those
  // written by exit handlers after static destruction began, so it is never destroyed.
  static const std::string& identifier = *new std::string([] {
    auto bundleIdentifier = Bundle::main()->bundleIdentifier();
    return bundleIdentifier ? *bundleIdentifier : std::string(program_invocation_short_name);
  }());
  openlog(identifier.c_str(), LOG_PID, LOG_USER);
}

}  // namespace

void systemLog(std::string_view message) {
  {
    MutexLock lock(captureMutex);
    if (capturedMessages != nullptr) {
      capturedMessages->emplace_back(message);
      return;
    }
  }
  static std::once_flag opened;
  std::call_once(opened, openSystemLog);
  // The precision takes exactly size() bytes, so a view without a terminating NUL works and any %
  // in the message is printed, not interpreted.
  syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}

SystemLogCapture::SystemLogCapture() {
  MutexLock lock(captureMutex);
  capturedMessages = new std::vector<std::string>();
}

SystemLogCapture::~SystemLogCapture() {
  MutexLock lock(captureMutex);
  delete capturedMessages;
  capturedMessages = nullptr;
}

std::vector<std::string> SystemLogCapture::messages() const {
  MutexLock lock(captureMutex);
  return capturedMessages != nullptr ? *capturedMessages : std::vector<std::string>{};
}

}  // namespace platform
