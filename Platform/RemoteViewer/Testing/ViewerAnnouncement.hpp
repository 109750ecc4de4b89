// Test support: announces a viewer by DNS-SD, as a desktop viewer does.
//
//   ViewerAnnouncement(name, type, port)   registers the service on every interface and waits,
//                       bounded, until the daemon confirmed it; throws when it could not. The
//                       destructor withdraws the service.
//
// Needs a running service-discovery daemon; used only inside the discovery tests' namespace.
#pragma once

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform::remoteviewer::loopback {

class ViewerAnnouncement {
 public:
  ViewerAnnouncement(const std::string& name, const char* type, std::uint16_t port,
                     std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const DNSServiceErrorType error = DNSServiceRegister(&reference_, 0, 0, name.c_str(), type, nullptr, nullptr,
                                                         htons(port), 0, nullptr, &onRegistered, this);
    if (error != kDNSServiceErr_NoError) throw std::runtime_error("DNSServiceRegister failed: " + std::to_string(error));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!registered_ && failure_ == kDNSServiceErr_NoError) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{DNSServiceRefSockFD(reference_), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        DNSServiceRefDeallocate(reference_);
        throw std::runtime_error("no confirmation of the announcement of " + name);
      }
      if (DNSServiceProcessResult(reference_) != kDNSServiceErr_NoError) break;
    }
    if (!registered_) {
      DNSServiceRefDeallocate(reference_);
      throw std::runtime_error("announcing " + name + " failed: " + std::to_string(failure_));
    }
  }
  ~ViewerAnnouncement() { DNSServiceRefDeallocate(reference_); }
  ViewerAnnouncement(const ViewerAnnouncement&) = delete;
  ViewerAnnouncement& operator=(const ViewerAnnouncement&) = delete;

  // The name the daemon registered (it renames on a conflict).
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  static void DNSSD_API onRegistered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                                     const char*, const char*, void* context) {
    auto* self = static_cast<ViewerAnnouncement*>(context);
    if (error != kDNSServiceErr_NoError) {
      self->failure_ = error;
      return;
    }
    self->registered_ = true;
    self->name_ = name ? name : "";
  }

  DNSServiceRef reference_ = nullptr;
  bool registered_ = false;
  DNSServiceErrorType failure_ = kDNSServiceErr_NoError;
  std::string name_;
};

}  // namespace platform::remoteviewer::loopback
