// Proxies: what reads, writes and sends through a proxy and its derived proxies and bindings do.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FeedbackViews/FeedbackSystem.hpp"
#include "FeedbackViews/Proxy.hpp"
#include "Streams/Create.hpp"
#include "Streams/Sink.hpp"
#include "Streams/TestScheduler.hpp"
#include "Support.hpp"

namespace {

using FeedbackViews::FeedbackSystem;
using FeedbackViews::Proxy;
using feedback_views_test::keptForTheProcess;
using platform::AnyPublisher;
using platform::Binding;
using platform::Never;

struct Form {
  std::string name;
  int age = 0;
  // The defaulted == lets EXPECT_EQ compare whole forms.
  friend bool operator==(const Form&, const Form&) = default;
};

// A proxy over a plain variable that logs what is sent to it.
struct Harness {
  Form form{"Ada", 36};
  std::vector<std::string> sent;
  // The binding and the send function capture `this`, so the Harness must outlive every proxy made
  // from it. Reads copy `form`, and writes assign it.
  Proxy<Form, std::string> proxy() {
    return Proxy<Form, std::string>(Binding<Form>([this] { return form; }, [this](const Form& value) { form = value; }),
                                    [this](const std::string& event) { sent.push_back(event); });
  }
};

TEST(Proxy, HoldsNoCopyOfTheState) {
  Harness harness;
  auto proxy = harness.proxy();
  EXPECT_EQ(proxy.state().age, 36);
  harness.form.age = 37;
  // The proxy holds no copy of the state, so a direct change to `form` shows in the next read.
  EXPECT_EQ(proxy.state().age, 37);
  proxy.setState(Form{"Grace", 45});
  EXPECT_EQ(harness.form, (Form{"Grace", 45}));
  EXPECT_EQ(proxy.stateBinding().value(), (Form{"Grace", 45}));
}

// The three binding forms, each with an event function that yields an event for some values.
struct BindingCase {
  const char* name;
  std::function<Binding<std::string>(const Proxy<Form, std::string>&)> make;
  // Each case's expected first read differs: "Ada!" through the getter, "Ada" through the member.
  std::string expectedRead;  // from Form{"Ada", 36}
};

class DerivedBinding : public testing::TestWithParam<BindingCase> {};

std::optional<std::string> renameUnlessEmpty(const std::string& value) {
  // An empty value yields no event, so writing "" sends nothing.
  if (value.empty()) return std::nullopt;
  return "rename " + value;
}

TEST_P(DerivedBinding, AWriteWithoutAnEventIsIgnoredAndEachWriteWithOneSendsExactlyOne) {
  Harness harness;
  auto binding = GetParam().make(harness.proxy());
  EXPECT_EQ(binding.value(), GetParam().expectedRead);

  binding.setValue("");
  EXPECT_TRUE(harness.sent.empty());
  // The derived binding only sends; it never writes the state, so the read stays the same.
  EXPECT_EQ(binding.value(), GetParam().expectedRead) << "the write itself changes nothing";

  binding.setValue("Bo");
  binding.setValue("Bo");
  EXPECT_EQ(harness.sent, (std::vector<std::string>{"rename Bo", "rename Bo"})) << "equal values send again";
  // The harness's send function only logs events, so the form is unchanged after both sends.
  EXPECT_EQ(harness.form, (Form{"Ada", 36})) << "the state changes only through what the events do";
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, DerivedBinding,
    testing::Values(
        BindingCase{"Getter",
                    [](const Proxy<Form, std::string>& proxy) {
                      // The getter adds "!" to the name; writes send "rename" events built from
                      // the written value.
                      return proxy.binding([](const Form& form) { return form.name + "!"; }, renameUnlessEmpty);
                    },
                    "Ada!"},
        BindingCase{"MemberPointer",
                    [](const Proxy<Form, std::string>& proxy) { return proxy.binding(&Form::name, renameUnlessEmpty); },
                    "Ada"},
        BindingCase{"EventOnly",
                    [](const Proxy<Form, std::string>& proxy) {
                      // The event-only form binds the whole Form. Its writes become events made
                      // from the written form's name. The wrapper reads the name and writes a Form
                      // with age 0, which toEvent ignores.
                      auto whole = proxy.binding([](const Form& form) { return renameUnlessEmpty(form.name); });
                      return Binding<std::string>([whole] { return whole.value().name; },
                                                  [whole](const std::string& name) { whole.setValue(Form{name, 0}); });
                    },
                    "Ada"}),
    [](const testing::TestParamInfo<BindingCase>& param) { return std::string(param.param.name); });

TEST(Proxy, ScopesAndEventMappingsComposeInwardsOut) {
  Harness harness;
  // The outer proxy sees only the name; its events are wrapped as "first(...)" before they reach
  // the harness.
  auto outer = harness.proxy().scope<std::string>([](const Binding<Form>& form) { return form.member(&Form::name); },
                                                  [](const std::string& event) { return "first(" + event + ")"; });
  // The identity binding keeps the name as the state, and int events become "second(n)" before
  // they pass through the outer scope.
  auto inner = outer.scope<int>([](const Binding<std::string>& name) { return name; },
                                [](const int& event) { return "second(" + std::to_string(event) + ")"; });
  auto mapped = inner.mapEvent<char>([](const char& event) { return static_cast<int>(event - '0'); });
  // Trace: '7' becomes 7, then "second(7)", then "first(second(7))", with one wrapping per level.
  mapped.send('7');
  EXPECT_EQ(harness.sent, std::vector<std::string>{"first(second(7))"});
  EXPECT_EQ(mapped.state(), "Ada") << "the scoped binding reads through to the state";
  // The name binding writes the whole form with only the name replaced, so age stays 36.
  mapped.setState("Bo");
  EXPECT_EQ(harness.form, (Form{"Bo", 36}));
}

TEST(Proxy, AMemberProxySendsUnchangedAndWritesTheWholeStateWithTheMemberReplaced) {
  Harness harness;
  auto age = harness.proxy().member(&Form::age);
  static_assert(std::is_same_v<decltype(age), Proxy<int, std::string>>);
  // The change is made before the member write, which reads the current form and so keeps "Grace".
  harness.form.name = "Grace";
  age.setState(45);
  age.send("birthday");
  EXPECT_EQ(harness.form, (Form{"Grace", 45}));
  EXPECT_EQ(harness.sent, std::vector<std::string>{"birthday"});
}

// On a feedback system a member write is one written state carrying the whole new state: the
// feedbacks see exactly one new state, and reduce is not called for it.
TEST(Proxy, AMemberWriteOnAFeedbackSystemIsOneWholeStateWrite) {
  platform::TestScheduler scheduler;
  using FormSystem = FeedbackSystem<Form, std::string>;
  auto seenByFeedback = std::make_shared<std::vector<Form>>();
  auto reduced = std::make_shared<std::vector<std::string>>();
  // The feedback only watches: on subscription it subscribes a sink to the states and emits no
  // event.
  FormSystem::Feedback watcher = [seenByFeedback](const AnyPublisher<Form, Never>& states) {
    return AnyPublisher<std::string, Never>(platform::create<std::string, Never>([seenByFeedback, states](const auto&) {
      return states | platform::sink([seenByFeedback](const Form& form) { seenByFeedback->push_back(form); });
    }));
  };
  auto system = keptForTheProcess(FormSystem::make(
      scheduler, Form{"Ada", 36},
      [reduced](const Form& form, const std::string& event) {
        reduced->push_back(event);
        return Form{form.name + event, form.age};
      },
      {watcher}));
  scheduler.run();
  auto age = system->proxy().member(&Form::age);
  age.setState(37);
  age.send("!");
  scheduler.run();
  // Trace: the initial {"Ada", 36}, then {"Ada", 37} as one whole state from the member write,
  // then reduce on "!" gives {"Ada!", 37}.
  EXPECT_EQ(*seenByFeedback, (std::vector<Form>{{"Ada", 36}, {"Ada", 37}, {"Ada!", 37}}));
  // Only the sent "!" reaches reduce; the member write does not.
  EXPECT_EQ(*reduced, std::vector<std::string>{"!"});
  EXPECT_EQ(system->state(), (Form{"Ada!", 37}));
}

}  // namespace
