// Logging of feedback-loop reducers and effects, the state difference, the redacting
// describer and the combined system.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExitDeathTest.hpp"
#include "QueueBlocker.hpp"
#include "RecordingHandler.hpp"
#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"
#include "TarvoLogging/Core/Category.hpp"
#include "TarvoLogging/Core/Logger+Feedback.hpp"
#include "Util/Redacted.hpp"

namespace feedback_fixtures {

// Boost.Describe lists count and title, so the shared describer renders this as a structure; the
// tests expect "Counter(\n    count: 1,\n    title: \"t\"\n)" for Counter{1}.
struct Counter {
  int count = 0;
  std::string title = "t";
};
BOOST_DESCRIBE_STRUCT(Counter, (), (count, title))

struct Box {
  int value = 0;
  std::string name = "b";
};
BOOST_DESCRIBE_STRUCT(Box, (), (value, name))

// A value whose text is exactly the given lines.
struct Lines {
  // The describer shows exactly this string, so a test can choose the lines stateDiff compares one
  // by one.
  std::string text;
  // Returned as it is, with no trimming and no added line feed; a trailing "\n" therefore yields a
  // final empty line.
  [[nodiscard]] std::string description() const { return text; }
};

// Counts how often it is rendered and copied.
struct Counted {
  // The counters are shared pointers, so every copy of this value bumps the same two counts the
  // test holds.
  explicit Counted(std::shared_ptr<std::atomic<int>> renderCount, std::shared_ptr<std::atomic<int>> copyCount)
      : renderings(std::move(renderCount)), copies(std::move(copyCount)) {}
  // Each copy construction adds one to the shared copy count; the logging tests compare this count
  // before and after a call.
  Counted(const Counted& other) : renderings(other.renderings), copies(other.copies) { ++*copies; }
  // Assignment is deleted, so only copy construction can be counted and no copy escapes the count.
  Counted& operator=(const Counted&) = delete;

  std::shared_ptr<std::atomic<int>> renderings;
  std::shared_ptr<std::atomic<int>> copies;
  [[nodiscard]] std::string description() const {
    // Counts each rendering; this is how a test proves whether a record below the level was ever
    // rendered.
    ++*renderings;
    return "counted";
  }
};

// Three stored properties note, title and redacting; hides note. (C++ cannot name a member
// and a function alike in one class: the properties live in a base.)
struct SecretiveProperties {
  std::string note = "secret";
  std::string title = "public";
  // This stored set is what Secretive reports as hidden, so a test changes the hiding by assigning
  // it through the base.
  std::set<std::string> redacting = {"note"};
};
// All three stored properties are described, but the redacting provider leaves the redacting entry
// out of Secretive's rendering; only note and title are shown.
BOOST_DESCRIBE_STRUCT(SecretiveProperties, (), (note, title, redacting))
struct Secretive : SecretiveProperties, Util::Redacted {
  // Reads the stored set on each call, so a change made after construction takes effect at the
  // next rendering.
  [[nodiscard]] std::set<std::string> redacting() const override { return SecretiveProperties::redacting; }
};
// Secretive adds no members of its own; its properties come from the described base.
BOOST_DESCRIBE_STRUCT(Secretive, (SecretiveProperties), ())

// The same properties on a value that does not adopt Redacted.
struct Open {
  std::string note = "secret";
  // Without Redacted this set has no effect, and it is rendered as an ordinary list property.
  std::set<std::string> redacting = {"note"};
};
BOOST_DESCRIBE_STRUCT(Open, (), (note, redacting))

// Adopts Redacted in a subclass: held through a pointer to its base, only its dynamic type
// says that it hides anything.
struct Document {
  // The virtual destructor makes Document polymorphic, so dynamic_cast can find a PrivateDocument
  // behind a Document pointer.
  virtual ~Document() = default;
  std::string note = "secret";
  std::string title = "public";
};
BOOST_DESCRIBE_STRUCT(Document, (), (note, title))
struct PrivateDocument : Document, Util::Redacted {
  // The hidden name is fixed here, and there is no stored redacting property to render.
  [[nodiscard]] std::set<std::string> redacting() const override { return {"note"}; }
};
BOOST_DESCRIBE_STRUCT(PrivateDocument, (Document), ())

struct Envelope {
  // A nested Secretive is used to show that redaction also applies below the top level.
  Secretive inner;
  int count = 2;
};
BOOST_DESCRIBE_STRUCT(Envelope, (), (inner, count))

// A type name longer than a string's inline room: a freed name would show.
struct RecordWithAVeryLongTypeName {
  // Rendering this type after the exit-time destructors have run shows whether the type name is
  // still valid.
  int count = 2;
  std::string name = "long";
};
BOOST_DESCRIBE_STRUCT(RecordWithAVeryLongTypeName, (), (count, name))

}  // namespace feedback_fixtures

namespace TarvoLogging {
namespace {

using namespace feedback_fixtures;
using platform::AnyValue;
using platform::MainThreadSignal;
using platform::Reducer;
using testing::QueueBlocker;
using testing::Received;

// A shared handler (every copy of a logger holds this one object) that records; its level
// can be changed while records wait on the queue.
class SharedLevelRecorder final : public LogHandlerBase, public std::enable_shared_from_this<SharedLevelRecorder> {
 public:
  // Starts with empty handler metadata at the given level; the tests change the level later
  // through setLogLevel.
  explicit SharedLevelRecorder(Level level) : LogHandlerBase({}, level) {}
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override {
    // Hands back this same object instead of a new one, so every copy of a logger shares one level
    // and one list. This needs the recorder to be owned by a shared_ptr, as it is in the fixture,
    // or shared_from_this fails.
    return std::const_pointer_cast<SharedLevelRecorder>(shared_from_this());
  }

  [[nodiscard]] std::vector<Received> received() const {
    // Takes the same lock as receive and returns a copy, so the test thread can read while the
    // queue thread appends.
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Called on the queue's thread; each record is stored under the handler name "shared" along with
  // its level, message, metadata and location.
  void receive(const LogRecord& record) const override {
    std::lock_guard lock(mutex_);
    received_.push_back({"shared", record.level, record.message, record.metadata, std::string(record.source),
                         std::string(record.file), std::string(record.function), record.line});
  }

  mutable std::mutex mutex_;
  // Mutable because receive and received are const overrides and accessors.
  mutable std::vector<Received> received_;
};

class FeedbackLogging : public ::testing::Test {
 protected:
  // Trace lets every record pass until a test changes the level.
  std::shared_ptr<SharedLevelRecorder> handler = std::make_shared<SharedLevelRecorder>(Level::trace);
  // The factory ignores the label and returns the one recorder, so all copies of this logger write
  // to it.
  Logger logger{"feedback", [handler = handler](const std::string&) -> std::shared_ptr<LogHandler> { return handler; }};

  // Every record handled so far.
  std::vector<Received> handled() const {
    // waitUntilHandled must report success before the list is read; only then are the records
    // queued so far part of it.
    EXPECT_TRUE(Logger::waitUntilHandled());
    return handler->received();
  }
};

// Renders with the process-wide describer, so the redaction and exit tests see the same formatting
// that logged records use.
std::string rendered(const AnyValue& value) { return prettyDescriber().describe(value, false); }

// --- stateDiff ---------------------------------------------------------------------------

TEST(StateDiff, TheWorkedExamples) {
  struct Case {
    const char* name;
    const char* oldText;
    const char* newText;
    const char* difference;
  };
  // The difference starts with a line feed, and each line is marked "  " (kept), "+ " (inserted)
  // or "- " (removed); insertions come before the lines they replace. For "A\nB\nC" to "A\nX\nC",
  // A is kept, X is inserted, B is removed and C is kept. Lines that differ only by whitespace at
  // their ends count as equal, and the old text is kept. Equal input gives "unchanged".
  const std::vector<Case> cases{
      {"replaced middle line: insertion at 1, nothing removed before it", "A\nB\nC", "A\nX\nC",
       "\n  A\n+ X\n- B\n  C"},
      {"removed entry ahead moves the insertion past it", "A\nB\nC\nD", "C\nX\nD", "\n- A\n- B\n+ X\n  C\n  D"},
      {"line added", "A", "A\nB", "\n  A\n+ B"},
      {"line removed", "A\nB", "A", "\n  A\n- B"},
      {"whitespace at the ends only: old lines kept", "A\nB\n  C", "  A\t\nB \u00a0\nC", "\n  A\n  B\n    C"},
      {"Unicode whitespace at the ends, other letters kept", "\u3000A\u2028\n\u00c9", "A\n\u00c9\u00a0\nE",
       "\n  \u3000A\u2028\n  \u00c9\n+ E"},
      {"equal renderings", "A\nB", "A\nB", "unchanged"},
      {"trailing line feed is a final empty line", "A", "A\n", "\n  A\n+ "},
      {"single lines", "A", "B", "\n+ B\n- A"},
      {"everything replaced", "A\nB", "X\nY\nZ", "\n+ X\n+ Y\n+ Z\n- A\n- B"},
  };
  for (const Case& testCase : cases) {
    // Both entry points must agree: stateDiff on a value's description and renderingDiff on raw
    // text.
    EXPECT_EQ(stateDiff(Lines{testCase.oldText}, Lines{testCase.newText}), testCase.difference) << testCase.name;
    EXPECT_EQ(renderingDiff(testCase.oldText, testCase.newText), testCase.difference) << testCase.name;
  }
}

TEST(StateDiff, RendersWithTheSharedDescriber) {
  // A field that changed appears as a removed line and an inserted line inside the frame; the rest
  // of the frame keeps the "  " prefix before the describer's own four spaces.
  EXPECT_EQ(stateDiff(Counter{1}, Counter{2}),
            "\n  Counter(\n+     count: 2,\n-     count: 1,\n      title: \"t\"\n  )");
  EXPECT_EQ(stateDiff(Counter{1}, Counter{1}), "unchanged");
}

// --- the describer and redaction ---------------------------------------------------------

TEST(PrettyDescriberForLogging, OneMultilineDescriberWithTheRedactingProvider) {
  // Six threads get the describer at the same time; every address must be the same, so there is
  // one shared instance no matter which thread asks first.
  std::vector<const Orvalis::PrettyDescriber*> seen(6);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < seen.size(); ++index) {
    threads.emplace_back([&seen, index] { seen[index] = &prettyDescriber(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* describer : seen) EXPECT_EQ(describer, seen.front());

  // The formatter must be a MultilineFormatter with an indent of 4; the expected texts in this
  // file depend on that indent.
  const auto* formatter = dynamic_cast<const Orvalis::MultilineFormatter*>(prettyDescriber().formatter.get());
  ASSERT_NE(formatter, nullptr);
  EXPECT_EQ(formatter->indentSize(), 4);
  EXPECT_EQ(prettyDescriber().timeZone, Orvalis::TimeZone::current());
  // The describer reflects values through the redacting provider, and that is how logged state is
  // redacted.
  EXPECT_NE(dynamic_cast<const RedactingMirrorProvider*>(prettyDescriber().mirrorProvider.get()), nullptr);
}

TEST(RedactingMirrorProvider, HidesTheNamedPropertiesAndRedactingAtAnyDepth) {
  struct Case {
    const char* name;
    AnyValue value;
    const char* text;
  };
  Secretive titled;
  titled.title = "Minutes";
  Secretive hidesBoth;
  // The cast reaches the stored set, because in Secretive the name redacting refers to the
  // function. "Note" and "missing" match no label exactly, so only note and title are hidden.
  static_cast<SecretiveProperties&>(hidesBoth).redacting = {"note", "title", "Note", "missing"};
  const std::vector<Case> cases{
      {"note hidden, title shown, no redacting", titled,
       "Secretive(\n    note: [REDACTED],\n    title: \"Minutes\"\n)"},
      {"labels compared exactly, absent ones ignored", hidesBoth,
       "Secretive(\n    note: [REDACTED],\n    title: [REDACTED]\n)"},
      {"nested in a record", Envelope{},
       "Envelope(\n    inner: Secretive(\n        note: [REDACTED],\n        title: \"public\"\n    ),\n    count: 2\n)"},
      {"element of a collection", std::vector<Secretive>{Secretive{}},
       "[\n    Secretive(\n        note: [REDACTED],\n        title: \"public\"\n    )\n]"},
      {"held by a shared pointer", std::make_shared<Secretive>(),
       "Secretive(\n    note: [REDACTED],\n    title: \"public\"\n)"},
      {"adopted by the dynamic type behind a base pointer", std::shared_ptr<Document>(std::make_shared<PrivateDocument>()),
       "PrivateDocument(\n    note: [REDACTED],\n    title: \"public\"\n)"},
      {"not adopting Redacted: shown as it is", Open{},
       "Open(\n    note: \"secret\",\n    redacting: [\n        \"note\"\n    ]\n)"},
  };
  // Each value is rendered through the shared describer, so redaction is checked inside records,
  // collections, shared pointers and dynamic types.
  for (const Case& testCase : cases) EXPECT_EQ(rendered(testCase.value), testCase.text) << testCase.name;
}

TEST(RedactingMirrorProvider, KeepsTheStyleAndTheSubject) {
  const AnyValue value = Secretive{};
  // Reflecting directly shows what the provider does to one level of a value, without formatting.
  const platform::Mirror mirror = RedactingMirrorProvider().reflect(value);
  EXPECT_EQ(mirror.displayStyle(), platform::DisplayStyle::structure);
  EXPECT_EQ(mirror.subjectTypeName(), "Secretive");
  // There are two children and not three, because the redacting property is left out. The hidden
  // value is replaced by a RedactedValue and its label is kept.
  ASSERT_EQ(mirror.children().size(), 2u);
  EXPECT_EQ(mirror.children()[0].label, "note");
  EXPECT_TRUE(mirror.children()[0].value.is<Orvalis::RedactedValue>());
  EXPECT_EQ(mirror.children()[1].label, "title");

  const AnyValue plain = 42;
  // A plain int has no display style; the provider gives it no structure.
  EXPECT_EQ(RedactingMirrorProvider().reflect(plain).displayStyle(), std::nullopt);
}

// --- the reducer wrapper -----------------------------------------------------------------

TEST_F(FeedbackLogging, AReductionIsLoggedWithTheEventAndTheDifference) {
  const Reducer<Counter, std::string> increment = [](const Counter& state, const std::string&) {
    return Counter{state.count + 1, state.title};
  };
  const Reducer<Counter, std::string> same = [](const Counter& state, const std::string&) { return state; };
  // Passing a category makes it the record's metadata. In the call without one, the metadata stays
  // absent.
  const auto loggedIncrement = logging(logger, increment, Level::info, category("Loop"));
  const auto loggedSame = logging(logger, same, Level::debug);

  EXPECT_EQ(loggedIncrement(Counter{1}, "tap").count, 2);
  EXPECT_EQ(loggedSame(Counter{5}, "noop").count, 5);

  const auto records = handled();
  ASSERT_EQ(records.size(), 2u);
  // A reduction record reads "reduced: <event>,\ninto: <difference>", with the event rendered by
  // the describer, so a string event appears in quotes.
  EXPECT_EQ(records[0].message,
            "reduced: \"tap\",\ninto: \n  Counter(\n+     count: 2,\n-     count: 1,\n      title: \"t\"\n  )");
  EXPECT_EQ(records[0].level, Level::info);
  EXPECT_EQ(records[0].metadata, category("Loop"));
  EXPECT_EQ(records[1].message, "reduced: \"noop\",\ninto: unchanged");
  EXPECT_EQ(records[1].level, Level::debug);
  EXPECT_EQ(records[1].metadata, std::nullopt);
  // Records carry the wrapper's location and not the test's. That location is the same fixed
  // function, line and file for every reduction.
  for (const Received& record : records) {
    EXPECT_EQ(record.function, "logging(reduce:level:metadata:)");
    EXPECT_EQ(record.line, 40u);
    EXPECT_EQ(record.source, "Core");
    EXPECT_TRUE(record.file.ends_with("/Core/Logger+Feedback.cpp")) << record.file;
  }
}

TEST_F(FeedbackLogging, AReferenceStateIsRenderedAsItIsWhenTheQueueGetsToIt) {
  const auto box = std::make_shared<Box>();
  // The reducer mutates the shared Box and returns the same pointer, so the old and new state are
  // one object.
  const Reducer<std::shared_ptr<Box>, int> setValue = [](const std::shared_ptr<Box>& state, const int& value) {
    state->value = value;
    return state;
  };
  const auto logged = logging(logger, setValue, Level::info);
  const Effects<std::shared_ptr<Box>, int> effects = [](std::shared_ptr<Box>) {
    return platform::empty<int>() | platform::asMainThreadSignal();
  };
  // With no metadata, effect records have absent metadata, as in the reducer overload.
  const auto loggedEffects = logging(logger, std::nullopt, Level::info, effects);
  {
    // While the blocker lives, the queue holds the records, so the mutation below happens before
    // any rendering.
    QueueBlocker blocker;
    (void)logged(box, 1);
    (void)loggedEffects(box);
    // The value is set to 3 after both calls, while the records wait; the request then shows 3 and
    // not 1.
    box->value = 3;  // before the queue renders
  }
  const auto records = handled();
  ASSERT_EQ(records.size(), 2u);
  // Old and new state are one object, rendered once the queue runs: no difference.
  EXPECT_EQ(records[0].message, "reduced: 1,\ninto: unchanged");
  // Only the effect's request is logged; its empty stream adds no record.
  EXPECT_EQ(records[1].message, "Request: Box(\n    value: 3,\n    name: \"b\"\n)");
}

// --- the effects wrapper -----------------------------------------------------------------

TEST_F(FeedbackLogging, TheRequestIsLoggedBeforeTheEffectRunsAndItsStreamIsReturnedUnchanged) {
  struct Case {
    const char* name;
    bool emptyStream;
  };
  for (const Case testCase : {Case{"events", false}, Case{"empty stream", true}}) {
    // Each case copies the logger into the effect, so the effect's own record goes to the same
    // recorder and shows the order.
    const Logger effectLogger = logger;
    const Effects<Counter, int> effects = [effectLogger, testCase](Counter request) {
      effectLogger.notice("effect ran");
      if (testCase.emptyStream) return platform::empty<int>() | platform::asMainThreadSignal();
      // For the request Counter{4}, this emits 4 * 10 = 40, which the sink must receive unchanged
      // through the wrapper.
      return platform::just(request.count * 10) | platform::asMainThreadSignal();
    };
    const auto logged = logging(logger, viewCategory(), Level::notice, effects);
    std::vector<int> events;
    // The subscription is kept alive while the sink collects; events arrive before the check on
    // the next line.
    auto subscription = logged(Counter{4, "req"}) | platform::sink([&](int event) { events.push_back(event); });
    EXPECT_EQ(events, testCase.emptyStream ? std::vector<int>{} : std::vector<int>{40}) << testCase.name;
  }
  const auto records = handled();
  ASSERT_EQ(records.size(), 4u);
  // The records come in pairs, one per case, with the request first and "effect ran" second. This
  // proves the request is logged before the effect body runs.
  for (std::size_t index = 0; index < records.size(); index += 2) {
    const Received& request = records[index];
    EXPECT_EQ(request.message, "Request: Counter(\n    count: 4,\n    title: \"req\"\n)");
    EXPECT_EQ(request.level, Level::notice);
    EXPECT_EQ(request.metadata, viewCategory());
    EXPECT_EQ(request.function, "logging(metadata:level:_:)");
    // Effect records carry the wrapper's own fixed line and function, which differ from the
    // reducer's.
    EXPECT_EQ(request.line, 31u);
    EXPECT_EQ(request.source, "Core");
    EXPECT_TRUE(request.file.ends_with("/Core/Logger+Feedback.cpp")) << request.file;
    EXPECT_EQ(records[index + 1].message, "effect ran");
  }
}

// --- below the level ---------------------------------------------------------------------

TEST_F(FeedbackLogging, BelowTheLevelNothingIsRenderedOrLogged) {
  const auto renderings = std::make_shared<std::atomic<int>>(0);
  const auto copies = std::make_shared<std::atomic<int>>(0);
  const Counted counted(renderings, copies);
  const Reducer<Counted, Counted> keep = [](const Counted& state, const Counted&) { return state; };
  const Effects<Counted, int> none = [](Counted) { return platform::empty<int>() | platform::asMainThreadSignal(); };

  (void)keep(counted, counted);
  // This is the number of copies a plain call makes. Exchange resets the count to 0, so the logged
  // call below is measured alone.
  const int plainCopies = copies->exchange(0);

  // From here on, info reductions and debug effects are below the handler's level.
  handler->setLogLevel(Level::warning);
  const auto reducer = logging(logger, keep, Level::info);
  const auto effects = logging(logger, std::nullopt, Level::debug, none);
  (void)reducer(counted, counted);
  // Below the level at the call, the record still takes its one copy of event, old and new
  // state: the level may be lowered before it runs.
  EXPECT_EQ(copies->load(), plainCopies + 3);
  (void)effects(counted);
  EXPECT_TRUE(handled().empty());
  // Zero renderings means the level test happens before any description is built.
  EXPECT_EQ(renderings->load(), 0);

  // Passing at the call but below the level when the queue gets to it: still nothing.
  handler->setLogLevel(Level::info);
  {
    QueueBlocker blocker;
    (void)reducer(counted, counted);
    // The level is raised while the record is held, so the check when the queue runs drops it.
    handler->setLogLevel(Level::error);
  }
  EXPECT_TRUE(handled().empty());
  EXPECT_EQ(renderings->load(), 0);

  // The control: at the level, both renderings of the difference and the event's.
  handler->setLogLevel(Level::info);
  (void)reducer(counted, counted);
  EXPECT_EQ(handled().size(), 1u);
  // Three renderings, one each for the old state, the new state and the event, show that rendering
  // happens only when the record passes.
  EXPECT_EQ(renderings->load(), 3);
}

TEST_F(FeedbackLogging, TheLevelWhenTheRecordRunsDecidesNotTheLevelAtTheCall) {
  const Reducer<Counter, std::string> increment = [](const Counter& state, const std::string&) {
    return Counter{state.count + 1, state.title};
  };
  const Effects<Counter, int> none = [](Counter) { return platform::empty<int>() | platform::asMainThreadSignal(); };
  const auto reducer = logging(logger, increment, Level::debug);
  const auto effects = logging(logger, std::nullopt, Level::debug, none);
  const std::string reduced =
      "reduced: \"tap\",\ninto: \n  Counter(\n+     count: 2,\n-     count: 1,\n      title: \"t\"\n  )";
  const std::string request = "Request: Counter(\n    count: 4,\n    title: \"req\"\n)";

  struct Case {
    const char* name;
    std::function<void()> call;
    Level atTheCall;
    Level whenItRuns;
    std::vector<std::string> messages;
  };
  // The level is set once at the call and again while the queue is held. Only the level at the
  // time the record runs decides, so a record is dropped when the level is raised and kept when it
  // is lowered.
  const std::vector<Case> cases{
      {"reducer, level lowered while held", [&] { (void)reducer(Counter{1}, "tap"); }, Level::error, Level::debug,
       {reduced}},
      {"effects, level lowered while held", [&] { (void)effects(Counter{4, "req"}); }, Level::error, Level::debug,
       {request}},
      {"reducer, level raised while held", [&] { (void)reducer(Counter{1}, "tap"); }, Level::debug, Level::error, {}},
      {"effects, level raised while held", [&] { (void)effects(Counter{4, "req"}); }, Level::debug, Level::error, {}},
  };
  for (const Case& testCase : cases) {
    // The recorder keeps every earlier record, so the count taken here marks where this case's
    // records begin.
    const std::size_t before = handled().size();
    handler->setLogLevel(testCase.atTheCall);
    {
      QueueBlocker blocker;
      testCase.call();
      handler->setLogLevel(testCase.whenItRuns);
    }
    std::vector<std::string> messages;
    for (const Received& record : handled()) messages.push_back(record.message);
    // The records from earlier cases are dropped, leaving only this case's messages to compare.
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(messages, testCase.messages) << testCase.name;
  }
}

// --- at exit ------------------------------------------------------------------------------

using FeedbackLoggingAtExitDeathTest = testing::ExitDeathTest;

// Records drained at exit run after the exit-time destructors of everything made after the
// logging queue: the describer, the category maps and the type names must still be there.
TEST_F(FeedbackLoggingAtExitDeathTest, RecordsDrainedAtExitAreStillRendered) {
  // The output goes in the folder shared with the child, so the parent can read what the child
  // wrote before it exited.
  const std::filesystem::path output = folder_ / "records.txt";
  EXPECT_EXIT(
      {
        // Made before the queue: their exit-time destructors run after its drain.
        static std::promise<void> exiting;
        static const std::shared_future<void> exited = exiting.get_future().share();
        const int descriptor = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const Logger logger("exit", [descriptor](const std::string&) { return testing::fileHandler(descriptor); });
        logger.info("the logging queue exists");
        if (!Logger::waitUntilHandled()) std::_Exit(3);
        // Runs at exit once whatever is made from here on has been destroyed, before the
        // queue's drain: it lets the held record go.
        std::atexit([] { exiting.set_value(); });
        (void)rendered(Envelope{});
        (void)rendered(RecordWithAVeryLongTypeName{});
        const auto effects = logging(logger, translatorCategory(), Level::info, Effects<Envelope, int>([](Envelope) {
                                       // This effect's stream is empty, so the only record it adds
                                       // is its request.
                                       return platform::empty<int>() | platform::asMainThreadSignal();
                                     }));
        logger.info([] {
          // This blocks the queue's thread until the atexit handler fulfils the promise, so the
          // records after it are still waiting when exit begins and are drained then.
          exited.wait();
          return std::string("held until exit");
        });
        (void)effects(Envelope{});
        logger.info([] { return *translatorCategory().at("category").string(); });
        logger.info([] { return rendered(RecordWithAVeryLongTypeName{}); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  // The drained records must appear in call order and fully rendered: the redacted Envelope, the
  // category text and the long type name.
  EXPECT_EQ(text.str(),
            "the logging queue exists\nheld until exit\n"
            "Request: Envelope(\n    inner: Secretive(\n        note: [REDACTED],\n        title: \"public\"\n    ),\n"
            "    count: 2\n)\n"
            "Translator\n"
            "RecordWithAVeryLongTypeName(\n    count: 2,\n    name: \"long\"\n)\n");
}

// --- combinedSystem ----------------------------------------------------------------------

TEST(CombinedSystem, ReducersRunInListOrderEachOnItsPredecessorsResult) {
  struct Case {
    const char* name;
    std::size_t reducerCount;
    std::vector<std::string> states;
  };
  // Reducers run in order on each event. With three, "" becomes "x1", then "x1x2", then "x1x2x3",
  // and the next event "y" appends "y1y2y3". The initial state is emitted first, and with no
  // reducers each event emits the state unchanged.
  const std::vector<Case> cases{
      {"three", 3, {"", "x1x2x3", "x1x2x3y1y2y3"}},
      {"one", 1, {"", "x1", "x1y1"}},
      {"none: the state stays", 0, {"", "", ""}},
  };
  for (const Case& testCase : cases) {
    auto calls = std::make_shared<std::vector<std::string>>();
    std::vector<Reducer<std::string, std::string>> reducers;
    for (std::size_t index = 1; index <= testCase.reducerCount; ++index) {
      // Each reducer records its index, so the calls list shows both the order and the count: once
      // per reducer per event.
      reducers.push_back([calls, index](const std::string& state, const std::string& event) {
        calls->push_back(std::to_string(index));
        return state + event + std::to_string(index);
      });
    }
    platform::PassthroughSubject<std::string> events;
    // The feedback ignores the state and forwards whatever the subject sends, so the test drives
    // events by hand.
    const platform::Feedback<std::string, std::string> fromEvents = [events](const auto&) {
      return events | platform::asMainThreadSignal();
    };
    std::vector<std::string> states;
    // The sink collects every emitted state, starting with the initial one.
    auto subscription = combinedSystem<std::string, std::string>("", reducers, {fromEvents}) |
                        platform::sink([&](const std::string& state) { states.push_back(state); });
    events.send("x");
    events.send("y");
    EXPECT_EQ(states, testCase.states) << testCase.name;
    std::vector<std::string> expectedCalls;
    for (int event = 0; event < 2; ++event) {
      for (std::size_t index = 1; index <= testCase.reducerCount; ++index) expectedCalls.push_back(std::to_string(index));
    }
    EXPECT_EQ(*calls, expectedCalls) << testCase.name;
  }
}

TEST_F(FeedbackLogging, ALoggedReducerInACombinedSystemLogsEachReduction) {
  const Reducer<int, int> add = [](const int& state, const int& event) { return state + event; };
  const Reducer<int, int> twice = [](const int& state, const int&) { return state * 2; };
  platform::PassthroughSubject<int> events;
  const platform::Feedback<int, int> fromEvents = [events](const auto&) { return events | platform::asMainThreadSignal(); };
  std::vector<int> states;
  // Only the first reducer is wrapped: from 1, event 2 adds to make 3, then twice makes 6. The
  // single record therefore shows only the wrapped reducer's difference, from 1 to 3.
  auto subscription = combinedSystem<int, int>(1, {logging(logger, add, Level::info), twice}, {fromEvents}) |
                      platform::sink([&](const int& state) { states.push_back(state); });
  events.send(2);
  EXPECT_EQ(states, (std::vector<int>{1, 6}));
  const auto records = handled();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "reduced: 2,\ninto: \n+ 3\n- 1");
}

}  // namespace
}  // namespace TarvoLogging
