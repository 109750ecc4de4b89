#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <sstream>
#include <thread>

#include "RemoteViewer/Frame.hpp"
#include "RemoteViewer/RemoteViewer.hpp"
#include "RemoteViewer/Testing/LoopbackViewer.hpp"

namespace platform::remoteviewer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;
namespace viewer = platform::remoteviewer::loopback;

// Polls a condition that another thread makes true, up to a generous bound.
bool eventually(const std::function<bool()>& condition) {
  // The bound is generous so that slow sanitizer builds still pass. It is polled every millisecond
  // because the waits here are usually short.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Every field is set to a non-zero, non-empty value, so the encoded frame carries all eleven
// parts. The omission cases below each change one field of this record.
LogRecord fullRecord() {
  LogRecord record;
  record.sequenceNumber = 7;
  record.seconds = 1700000000;
  record.microseconds = 123456;
  record.thread = std::string("Main thread");
  record.domain = "Translator";
  record.level = 3;
  record.file = "/src/Core/File.cpp";
  record.line = 42;
  record.function = "run()";
  record.message = "hello";
  return record;
}

// The 48 in the length prefix counts every byte after it: 2 for the part count plus 10, 10, 6, 7,
// 6 and 7 for the six parts. Sequence number, microseconds, domain, level and line are absent
// because they are 0 or empty here, matching the omission rules tested below.
TEST(Frame, SmallestRecordByteForByte) {
  LogRecord record;
  record.seconds = 0x01020304;
  record.thread = std::uint32_t{0x0A0B0C0D};
  record.file = "f";
  record.function = "";
  record.message = "m";
  const std::vector<std::uint8_t> expected{
      0, 0, 0, 48,                                    // length of what follows
      0, 6,                                           // parts
      1, 4, 0, 0, 0, 0, 1, 2, 3, 4,                   // seconds, 64-bit, low 4 bytes filled
      4, 4, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D,       // thread identifier
      0, 3, 0, 0, 0, 0,                               // record kind 0
      11, 0, 0, 0, 0, 1, 'f',                         // file
      13, 0, 0, 0, 0, 0,                              // function, empty
      7, 0, 0, 0, 0, 1, 'm'};                         // message
  EXPECT_EQ(encodeFrame(record), expected);
}

TEST(Frame, FullRecordHasEveryPartInOrder) {
  const viewer::Frame frame = viewer::parseFrame(encodeFrame(fullRecord()));
  // Parts appear in this fixed key order, not in the order the record's fields are declared.
  EXPECT_THAT(viewer::partKeys(frame), ElementsAre(10, 1, 3, 4, 0, 5, 6, 11, 12, 13, 7));
  // The type of each part, index by index, as listed in the key order above.
  const std::vector<std::uint8_t> types{3, 4, 4, 0, 3, 0, 4, 0, 4, 0, 0};
  for (std::size_t index = 0; index < frame.size(); ++index) EXPECT_EQ(frame[index].type, types[index]) << index;
  EXPECT_EQ(frame[0].number(), 7u);
  EXPECT_EQ(frame[1].number(), 1700000000u);
  EXPECT_EQ(frame[2].number(), 123456u);
  EXPECT_EQ(frame[3].text(), "Main thread");
  EXPECT_EQ(frame[4].number(), 0u);
  EXPECT_EQ(frame[5].text(), "Translator");
  EXPECT_EQ(frame[6].number(), 3u);
  EXPECT_EQ(frame[7].text(), "/src/Core/File.cpp");
  EXPECT_EQ(frame[8].number(), 42u);
  EXPECT_EQ(frame[9].text(), "run()");
  EXPECT_EQ(frame[10].text(), "hello");
}

TEST(Frame, PartsLeftOutExactlyWhenTheRulesSay) {
  struct Case {
    const char* name;
    void (*change)(LogRecord&);
    std::vector<std::uint8_t> keys;
  };
  // Zero or empty is dropped only for sequence, domain, level and line, and a missing microseconds
  // value is dropped too. Empty file, function and message texts and a microseconds value of 0 are
  // still encoded.
  const std::vector<Case> cases{
      {"sequence 0", [](LogRecord& r) { r.sequenceNumber = 0; }, {1, 3, 4, 0, 5, 6, 11, 12, 13, 7}},
      {"no microseconds", [](LogRecord& r) { r.microseconds.reset(); }, {10, 1, 4, 0, 5, 6, 11, 12, 13, 7}},
      {"empty domain", [](LogRecord& r) { r.domain.clear(); }, {10, 1, 3, 4, 0, 6, 11, 12, 13, 7}},
      {"level 0", [](LogRecord& r) { r.level = 0; }, {10, 1, 3, 4, 0, 5, 11, 12, 13, 7}},
      {"line 0", [](LogRecord& r) { r.line = 0; }, {10, 1, 3, 4, 0, 5, 6, 11, 13, 7}},
      {"empty texts stay", [](LogRecord& r) { r.file.clear(), r.function.clear(), r.message.clear(); },
       {10, 1, 3, 4, 0, 5, 6, 11, 12, 13, 7}},
      {"microseconds 0 stay", [](LogRecord& r) { r.microseconds = 0; }, {10, 1, 3, 4, 0, 5, 6, 11, 12, 13, 7}},
  };
  for (const Case& testCase : cases) {
    LogRecord record = fullRecord();
    testCase.change(record);
    EXPECT_THAT(viewer::partKeys(viewer::parseFrame(encodeFrame(record))), ElementsAreArray(testCase.keys))
        << testCase.name;
  }
  // The highest level used here, 7, is still carried unchanged in part 6.
  LogRecord critical = fullRecord();
  critical.level = 7;
  EXPECT_EQ(viewer::findPart(viewer::parseFrame(encodeFrame(critical)), 6)->number(), 7u);
}

TEST(Client, OptionsWordAndConsoleClearsCapture) {
  Client client;
  // A fresh client has options 126 and buffer limit 0, and 0 means no cap, as the cap test below
  // shows.
  EXPECT_EQ(client.options(), 126u);
  EXPECT_EQ(client.bufferLimit(), 0u);
  // Bit 32 is cleared whenever bit 1 is also set: 1|32 is stored as 1, 127 as 95, and 0xFFFFFFFF
  // as 0xFFFFFFDF. Without bit 1 it stays, for example 32 stays 32.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> table{
      {18, 18}, {126, 126}, {1 | 32, 1}, {127, 95}, {32, 32}, {0, 0}, {0xFFFFFFFF, 0xFFFFFFDF}};
  for (const auto& [given, stored] : table) {
    client.setOptions(given);
    EXPECT_EQ(client.options(), stored) << given;
  }
}

// Reads part 10, which carries the record's sequence number, from encoded bytes.
std::uint64_t sequenceOf(const std::vector<std::uint8_t>& bytes) {
  return viewer::findPart(viewer::parseFrame(bytes), 10)->number();
}

// The five records get sequence numbers 1 to 5. A cap of 3 at once drops 1 and 2, so the front is
// 3. Logging record 6 drops 3, which leaves 4 to 6. A limit of 0 removes the cap, so record 7
// makes four.
TEST(Client, CapDropsTheOldestAtOnceAndOnEveryRecord) {
  Client client;
  client.setOptions(Option::bufferUntilConnected);
  for (int index = 0; index < 5; ++index) client.log("", 3, "m", "f", 1, "g");
  EXPECT_EQ(client.queuedFrames().size(), 5u);
  client.setBufferLimit(3);
  auto frames = client.queuedFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(sequenceOf(frames[0]), 3u);
  client.log("", 3, "m", "f", 1, "g");
  frames = client.queuedFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(sequenceOf(frames[0]), 4u);
  EXPECT_EQ(sequenceOf(frames[2]), 6u);
  client.setBufferLimit(0);
  client.log("", 3, "m", "f", 1, "g");
  EXPECT_EQ(client.queuedFrames().size(), 4u);
  // A negative limit reads back as 0, meaning no cap.
  client.setBufferLimit(-1);
  EXPECT_EQ(client.bufferLimit(), 0u);
}

// The console bit alone, without buffering, prints "[domain] message" to stderr and queues
// nothing. With options 0 nothing is printed. The queue must still end up empty, which is why
// `eventually` is used.
TEST(Client, UnconnectedWithoutBufferingDropsAndPrintsWithTheConsoleBit) {
  Client client;
  client.setOptions(Option::logToConsole);
  ::testing::internal::CaptureStderr();
  client.log("View", 1, "to the console", "/a/b.cpp", 3, "f()");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("[View] to the console"));
  client.setOptions(0);
  ::testing::internal::CaptureStderr();
  client.log("View", 1, "nowhere", "/a/b.cpp", 3, "f()");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(eventually([&] { return client.queuedFrames().empty(); }));
}

// With the default options the client browses and buffers. No viewer can be found here, so the
// record stays queued and the client stays unconnected.
TEST(Client, BrowsingWithoutADiscoveryDaemonKeepsRecordsQueued) {
  Client client;  // default options: browse, buffer
  client.log("Domain", 2, "kept", "f", 1, "g");
  EXPECT_EQ(client.queuedFrames().size(), 1u);
  EXPECT_FALSE(client.isConnected());
}

// Records kept until connected, then sent to the loopback viewer, over TLS trusting the
// viewer's own certificate when `secure`.
void pointAt(Client& client, const viewer::LoopbackViewer& loopback, bool secure, const viewer::Certificate& certificate) {
  // Trusted certificates are set even for a plain connection. They take effect only when `secure`
  // adds the TLS bit.
  client.setOptions(Option::bufferUntilConnected | (secure ? Option::secureConnection : 0));
  client.setTrustedCertificates(certificate.certificatePem);
  client.setViewerHost("127.0.0.1", loopback.port());
}

class Connected : public ::testing::TestWithParam<bool> {};

// With a cap of 3, the five early records are cut to sequence numbers 3, 4 and 5 before any
// connection exists. The worker's record then gets 6 and "plain" gets 7.
TEST_P(Connected, RecordsReachTheViewerInSequenceWithTheirStamps) {
  const bool secure = GetParam();
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  viewer::LoopbackViewer loopback(secure ? std::optional(certificate) : std::nullopt);
  Client client;
  client.setOptions(Option::bufferUntilConnected | (secure ? Option::secureConnection : 0));
  client.setBufferLimit(3);
  for (int index = 1; index <= 5; ++index) client.log("Early", 4, "early " + std::to_string(index), "f", 1, "g");
  if (secure) client.setTrustedCertificates(certificate.certificatePem);
  client.setViewerHost("127.0.0.1", loopback.port());
  ASSERT_TRUE(loopback.waitForFrames(3));
  // A record logged from another thread carries a thread text starting with "Thread " instead of
  // "Main thread", together with its own domain and level.
  std::thread([&] { client.log("Worker", 7, "from a thread", "/x/Core/w.cpp", 9, "work()"); }).join();
  client.log("", 0, "plain", "/x/Core/m.cpp", 0, "main()");
  ASSERT_TRUE(loopback.waitForFrames(5));

  const auto frames = loopback.frames();
  std::vector<std::uint64_t> sequence;
  for (const auto& frame : frames) sequence.push_back(viewer::findPart(frame, 10)->number());
  EXPECT_THAT(sequence, ElementsAre(3, 4, 5, 6, 7));  // the cap dropped the two oldest
  EXPECT_EQ(viewer::findPart(frames[0], 7)->text(), "early 3");
  EXPECT_EQ(viewer::findPart(frames[0], 4)->text(), "Main thread");
  EXPECT_THAT(viewer::findPart(frames[3], 4)->text(), ::testing::StartsWith("Thread "));
  EXPECT_EQ(viewer::findPart(frames[3], 5)->text(), "Worker");
  EXPECT_EQ(viewer::findPart(frames[3], 6)->number(), 7u);
  EXPECT_THAT(viewer::partKeys(frames[4]), ElementsAre(10, 1, 3, 4, 0, 11, 13, 7));
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // The stamps come from the clock when the record is logged: seconds within ten minutes of now,
  // and microseconds below one million.
  EXPECT_NEAR(static_cast<double>(viewer::findPart(frames[4], 1)->number()), static_cast<double>(now), 600.0);
  EXPECT_LT(viewer::findPart(frames[4], 3)->number(), 1000000u);
  // Once delivered, records leave the client's queue.
  EXPECT_TRUE(eventually([&] { return client.queuedFrames().empty(); }));
}

TEST_P(Connected, AViewerThatGoesAwayCostsNoCrashAndTheClientReconnects) {
  const bool secure = GetParam();
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  viewer::LoopbackViewer loopback(secure ? std::optional(certificate) : std::nullopt);
  Client client;
  pointAt(client, loopback, secure, certificate);
  client.log("", 3, "before", "f", 1, "g");
  ASSERT_TRUE(loopback.waitForFrames(1));
  // `dropConnection` closes the viewer's end after "before" has arrived. The 20 records logged
  // afterwards must arrive over a new connection.
  ASSERT_TRUE(loopback.dropConnection());
  for (int index = 0; index < 20; ++index) client.log("", 3, "after", "f", 1, "g");
  // 21 frames means one before and 20 after. Strictly rising sequence numbers show that no record
  // was sent twice or out of order across the reconnect.
  ASSERT_TRUE(loopback.waitForFrames(21));
  EXPECT_GE(loopback.connections(), 2u);
  std::uint64_t previous = 0;
  for (const auto& frame : loopback.frames()) {
    const std::uint64_t sequenceNumber = viewer::findPart(frame, 10)->number();
    EXPECT_GT(sequenceNumber, previous);
    previous = sequenceNumber;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Connected, ::testing::Values(false, true),
                         [](const auto& parameter) { return parameter.param ? "Tls" : "Plain"; });

// The viewer's certificate is not the pinned one, so the handshake fails. Nothing reaches the
// viewer, and the record stays queued for a later attempt.
TEST(Client, TlsViewerWithAnUntrustedCertificateGetsNothing) {
  viewer::LoopbackViewer loopback(viewer::makeSelfSignedCertificate());
  Client client;
  client.setOptions(Option::bufferUntilConnected | Option::secureConnection);
  client.setTrustedCertificates(viewer::makeSelfSignedCertificate().certificatePem);  // another one
  client.log("", 3, "secret", "f", 1, "g");
  client.setViewerHost("127.0.0.1", loopback.port());
  ASSERT_TRUE(loopback.waitForFailedHandshakes(1));
  EXPECT_TRUE(loopback.frames().empty());
  EXPECT_EQ(client.queuedFrames().size(), 1u);
}

TEST(TrustedCertificates, TheHostNameIsCheckedUnlessThePinnedCertificateIsTheViewersOwn) {
  const viewer::Certificate authority = viewer::makeCertificateAuthority();
  const viewer::Certificate forAnotherHost = viewer::issueCertificate(authority, "DNS:viewer.example");
  const viewer::Certificate ownForAnotherHost = viewer::makeSelfSignedCertificate("DNS:viewer.example");
  struct Case {
    const char* name;
    viewer::Certificate viewerCertificate;
    std::string pinned;
    const char* host;
    bool delivered;
  };
  // The name or address is checked only against a certificate issued by a pinned authority. A
  // pinned certificate that is the viewer's own is accepted for any host, even when its authority
  // is pinned alongside it.
  const std::vector<Case> cases{
      {"signed for another host, authority pinned", forAnotherHost, authority.certificatePem, "127.0.0.1", false},
      {"signed for another name, authority pinned", forAnotherHost, authority.certificatePem, "localhost", false},
      {"signed for the address, authority pinned", viewer::issueCertificate(authority, "IP:127.0.0.1"),
       authority.certificatePem, "127.0.0.1", true},
      {"signed for the name, authority pinned", viewer::issueCertificate(authority, "DNS:localhost"),
       authority.certificatePem, "localhost", true},
      {"own certificate pinned, for another host", ownForAnotherHost, ownForAnotherHost.certificatePem, "127.0.0.1",
       true},
      {"signed for another host, pinned itself beside its authority", forAnotherHost,
       authority.certificatePem + forAnotherHost.certificatePem, "127.0.0.1", true},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    viewer::LoopbackViewer loopback(testCase.viewerCertificate);
    Client client;
    client.setOptions(Option::bufferUntilConnected | Option::secureConnection);
    client.setTrustedCertificates(testCase.pinned);
    client.log("", 3, "secret", "f", 1, "g");
    client.setViewerHost(testCase.host, loopback.port());
    if (testCase.delivered) {
      EXPECT_TRUE(loopback.waitForFrames(1));
    } else {
      EXPECT_TRUE(loopback.waitForFailedHandshakes(1));
      EXPECT_TRUE(loopback.frames().empty());
      EXPECT_EQ(client.queuedFrames().size(), 1u);
    }
  }
}

// CPU time, in clock ticks, of every thread named as the client's connection thread (the
// threads it starts inherit the name).
long connectionThreadTicks() {
  long ticks = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != connectionThreadName) continue;
    std::ifstream statFile(task.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // The text after the last ')' skips the thread name, which may contain spaces. Skipping ") "
    // then starts at the third field, so index 11 is field 14 (utime) and index 12 is field 15
    // (stime).
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from the third field on
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() > 12) ticks += std::stol(values[11]) + std::stol(values[12]);  // utime, stime
  }
  return ticks;
}

class HostileViewer : public ::testing::TestWithParam<bool> {};

TEST_P(HostileViewer, FloodingCostsTheClientLittleTimeAndRecordsStillArrive) {
  const bool secure = GetParam();
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  viewer::LoopbackViewer flooding(secure ? std::optional(certificate) : std::nullopt, viewer::ViewerBehaviour::flooding);
  Client client;
  pointAt(client, flooding, secure, certificate);
  client.log("", 3, "before the flood", "f", 1, "g");
  ASSERT_TRUE(flooding.waitForFrames(1));
  // The measurement starts only after 1 MiB has been flooded, so the flood is surely under way.
  ASSERT_TRUE(flooding.waitForFloodedBytes(std::size_t{1} << 20));

  // A window of the flood, measured loosely: a thread that reads it all takes most of a core.
  const long ticksBefore = connectionThreadTicks();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  const double elapsedTicks =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * static_cast<double>(::sysconf(_SC_CLK_TCK));
  const long ticks = connectionThreadTicks() - ticksBefore;
  // Example: with 100 ticks per second, two seconds give 200 elapsed ticks, so the connection
  // threads may use fewer than 50 of them.
  EXPECT_LT(static_cast<double>(ticks), elapsedTicks / 4) << ticks << " ticks of " << elapsedTicks;

  client.log("", 3, "during the flood", "f", 1, "g");
  ASSERT_TRUE(flooding.waitForFrames(2));
  EXPECT_EQ(viewer::findPart(flooding.frames()[1], PartKey::message)->text(), "during the flood");
  // One connection shows that the flood was handled without dropping the connection and
  // reconnecting.
  EXPECT_EQ(flooding.connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HostileViewer, ::testing::Values(false, true),
                         [](const auto& parameter) { return parameter.param ? "Tls" : "Plain"; });

// The local ports of this machine's TCP connections to 127.0.0.1:`port` still waiting for an
// answer to their first packet (state SYN_SENT).
std::set<std::string> connectionsAwaitingAnAnswer(std::uint16_t port) {
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::set<std::string> localPorts;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remoteAddress, state;
    fields >> slot >> local >> remoteAddress >> state;
    // State "02" is SYN_SENT. Each attempt uses a new local port, so distinct local endpoints
    // count distinct attempts.
    if (remoteAddress == remote && state == "02") localPorts.insert(local);
  }
  return localPorts;
}

TEST(HostileViewer, OneThatNeverAnswersTheConnectionIsLeftAndTriedAgain) {
  // A listener whose queue of connections is full drops every new one's first packet unanswered.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  // A backlog of 0 fills up with the one `filler` connection, and the listener never accepts it.
  // The client's connection attempts then stay in SYN_SENT.
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const std::uint16_t port = ntohs(address.sin_port);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), size), 0);

  Client client;
  client.setOptions(Option::bufferUntilConnected);
  Timeouts timeouts;
  // A connect timeout of 200 ms lets three abandoned attempts happen well within the 20-second
  // bound.
  timeouts.connect = 200ms;
  client.setTimeouts(timeouts);
  client.setViewerHost("127.0.0.1", port);
  client.log("", 3, "kept", "f", 1, "g");
  std::set<std::string> attempts;
  EXPECT_TRUE(eventually([&] {
    // Each poll sees only the attempts pending at that moment, so the endpoints are merged across
    // polls until three distinct ones have been seen.
    attempts.merge(connectionsAwaitingAnAnswer(port));
    return attempts.size() >= 3;
  })) << attempts.size() << " attempts";
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.queuedFrames().size(), 1u);
  ::close(filler);
  ::close(listener);
}

TEST(HostileViewer, OneThatNeverFinishesTheHandshakeIsLeftAndTriedAgain) {
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  viewer::LoopbackViewer stalling(certificate, viewer::ViewerBehaviour::stallingHandshake);
  Client client;
  client.setOptions(Option::bufferUntilConnected | Option::secureConnection);
  client.setTrustedCertificates(certificate.certificatePem);
  Timeouts timeouts;
  timeouts.handshake = 200ms;
  client.setTimeouts(timeouts);
  client.setViewerHost("127.0.0.1", stalling.port());
  client.log("", 3, "kept", "f", 1, "g");
  // Three connections show that the client gave up on a handshake that never completes, twice at
  // least, and tried again.
  ASSERT_TRUE(stalling.waitForConnections(3));
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.queuedFrames().size(), 1u);
}

TEST(HostileViewer, OneThatNeverReadsIsLeftAndTheUncappedQueueStopsAtItsCeiling) {
  viewer::LoopbackViewer neverReading(std::nullopt, viewer::ViewerBehaviour::neverReading);
  Client client;
  // No cap is set, so only the client's fixed byte ceiling limits the queue once the viewer stops
  // reading.
  client.setOptions(Option::bufferUntilConnected);  // no cap, as with discovery
  Timeouts timeouts;
  timeouts.write = 300ms;
  client.setTimeouts(timeouts);
  client.setViewerHost("127.0.0.1", neverReading.port());
  client.log("", 3, "first", "f", 1, "g");
  ASSERT_TRUE(eventually([&] { return client.isConnected(); }));

  const std::string message(1000, 'x');
  // One and a half times as many 1000-byte messages as fit in the ceiling, so some must be
  // dropped. For example, a ceiling of 1,000,000 bytes would give 1500 records.
  const std::size_t count = uncappedQueueCeiling / message.size() * 3 / 2;
  for (std::size_t index = 0; index < count; ++index) client.log("", 3, message, "f", 1, "g");
  // A second connection shows that the stalled write hit its 300 ms timeout and the client
  // reconnected.
  ASSERT_TRUE(neverReading.waitForConnections(2));  // the stalled write was given up

  const auto frames = client.queuedFrames();
  std::size_t bytes = 0;
  for (const auto& frame : frames) bytes += frame.size();
  EXPECT_LE(bytes, uncappedQueueCeiling);
  EXPECT_GT(bytes, uncappedQueueCeiling / 2);
  ASSERT_FALSE(frames.empty());
  // "first" had sequence 1, so the last of `count` further records is count + 1. The oldest frames
  // are the ones that were dropped.
  EXPECT_EQ(sequenceOf(frames.back()), count + 1);  // the newest kept, the oldest dropped
  EXPECT_GT(sequenceOf(frames.front()), count / 4);
}

}  // namespace
}  // namespace platform::remoteviewer

namespace platform::remoteviewer {
namespace {

TEST(ClientDeathTest, ExitWhileConnectedOverTlsIsClean) {
  // The threadsafe style runs the death-test statement in a freshly started copy of the test
  // binary, so the shared client and its threads exist only in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exiting while a TLS connection is live and records are still being sent must end with code 0.
  // Code 2 marks a child whose first record never arrived.
  EXPECT_EXIT(
      {
        const loopback::Certificate certificate = loopback::makeSelfSignedCertificate();
        loopback::LoopbackViewer viewer(certificate);
        Client& client = Client::shared();
        client.setOptions(Option::bufferUntilConnected | Option::secureConnection);
        client.setTrustedCertificates(certificate.certificatePem);
        client.setViewerHost("127.0.0.1", viewer.port());
        client.log("", 3, "first", "f", 1, "g");
        if (!viewer.waitForFrames(1)) std::exit(2);
        for (int index = 0; index < 2000; ++index) client.log("", 3, "busy", "f", 1, "g");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::remoteviewer
