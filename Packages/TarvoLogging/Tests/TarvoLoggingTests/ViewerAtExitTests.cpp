// A process that ends with records still queued for a TLS viewer that is down must exit
// cleanly, whichever of the logging queue, OpenSSL and the viewer client started first; one
// whose viewer is connected gives it every record logged before exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "RemoteViewer/Frame.hpp"
#include "RemoteViewer/RemoteViewer.hpp"
#include "RemoteViewer/Testing/LoopbackViewer.hpp"
#include "TarvoLogging/Core/Logger.hpp"
#include "TarvoLogging/Core/TarvoLog.hpp"

namespace TarvoLogging {
namespace {

using platform::remoteviewer::Client;
namespace loopback = platform::remoteviewer::loopback;

// A loopback port nobody listens on: bound, then closed, so a connection is refused.
std::uint16_t refusedPort() {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(descriptor);
  return ntohs(address.sin_port);
}

enum class Step { openssl, loggingQueue, viewerClient };

const char* name(Step step) {
  switch (step) {
    case Step::openssl: return "OpenSSL";
    case Step::loggingQueue: return "LoggingQueue";
    case Step::viewerClient: return "ViewerClient";
  }
  return "";
}

void PrintTo(Step step, std::ostream* stream) { *stream << name(step); }

using Order = std::array<Step, 3>;

class ViewerAtExit : public ::testing::TestWithParam<Order> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs in the child: starts the three in the given order, queues 60,000 records and returns
// to exit() with them queued while the viewer refuses every connection.
[[noreturn]] void startInOrderAndExitWithRecordsQueued(const Order& order) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("viewer-at-exit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  bootstrap(false);  // TLS, records kept until a viewer connects
  const Logger logger("exit");
  std::string pinned;
  for (const Step step : order) {
    switch (step) {
      case Step::openssl: pinned = loopback::makeSelfSignedCertificate().certificatePem; break;
      case Step::loggingQueue:
        logger.info("the logging queue exists");
        if (!Logger::waitUntilHandled()) std::_Exit(3);
        break;
      case Step::viewerClient:
        // Without a pin of its own the client reads the system's roots, so it brings OpenSSL
        // up itself when it comes before the test does.
        if (!pinned.empty()) Client::shared().setTrustedCertificates(pinned);
        Client::shared().setViewerHost("127.0.0.1", refusedPort());
        Client::shared().log("", 3, "the client runs", "f", 1, "g");
        break;
    }
  }
  for (int index = 0; index < 60000; ++index) logger.info("queued at exit");
  std::filesystem::remove_all(home);
  std::exit(0);
}

TEST_P(ViewerAtExit, ExitsCleanlyWithRecordsQueuedAndTheViewerDown) {
  EXPECT_EXIT(startInOrderAndExitWithRecordsQueued(GetParam()), ::testing::ExitedWithCode(0), "");
}

std::vector<Order> everyOrder() {
  Order order{Step::openssl, Step::loggingQueue, Step::viewerClient};
  std::vector<Order> orders;
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

INSTANTIATE_TEST_SUITE_P(EveryStartUpOrder, ViewerAtExit, ::testing::ValuesIn(everyOrder()), [](const auto& parameter) {
  std::string result;
  for (const Step step : parameter.param) result += std::string(result.empty() ? "" : "Then") + name(step);
  return result;
});

// The viewer lives in the test's process; the child, a fresh run of the test binary, finds it
// through the environment.
constexpr const char* viewerPortVariable = "TARVO_LOGGING_TEST_VIEWER_PORT";
constexpr const char* viewerCertificateVariable = "TARVO_LOGGING_TEST_VIEWER_CERTIFICATE";
constexpr int recordsAtExit = 5000;

// Runs in the child: logs through the TLS configuration to the connected viewer, then queues
// records and returns to exit() at once.
[[noreturn]] void connectThenExitWithRecordsQueued() {
  bootstrap(false);
  const Logger logger("exit");
  Client::shared().setTrustedCertificates(std::getenv(viewerCertificateVariable));
  Client::shared().setViewerHost("127.0.0.1", static_cast<std::uint16_t>(std::atoi(std::getenv(viewerPortVariable))));
  logger.info("connected");
  for (int waited = 0; !Client::shared().isConnected(); ++waited) {
    if (waited == 2000) std::_Exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int index = 0; index < recordsAtExit; ++index) logger.info("queued at exit " + std::to_string(index));
  std::exit(0);
}

TEST(ViewerAtExitConnected, GetsEveryRecordLoggedBeforeExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<loopback::LoopbackViewer> viewer;
  if (std::getenv(viewerPortVariable) == nullptr) {
    const loopback::Certificate certificate = loopback::makeSelfSignedCertificate();
    viewer.emplace(certificate);
    ::setenv(viewerPortVariable, std::to_string(viewer->port()).c_str(), 1);
    ::setenv(viewerCertificateVariable, certificate.certificatePem.c_str(), 1);
  }
  EXPECT_EXIT(connectThenExitWithRecordsQueued(), ::testing::ExitedWithCode(0), "");
  ::unsetenv(viewerPortVariable);
  ::unsetenv(viewerCertificateVariable);
  ASSERT_TRUE(viewer->waitForFrames(recordsAtExit + 1));
  const auto frames = viewer->frames();
  const auto* last = loopback::findPart(frames.back(), platform::remoteviewer::PartKey::message);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->text(), "queued at exit " + std::to_string(recordsAtExit - 1));
}

}  // namespace
}  // namespace TarvoLogging
