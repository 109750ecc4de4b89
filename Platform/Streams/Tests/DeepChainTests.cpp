// Chains far longer than any program builds by hand (a loop composing operators can build
// them): cancelling and destroying one must not recurse once per stage. Subscribing, and each
// value, still pass through every stage as nested calls: the subscribed chain is built on a
// thread with a large stack, and destroyed on the test's own thread.
#include <pthread.h>

#include <functional>
#include <optional>

#include "Support.hpp"

using namespace platform;

namespace {

AnyPublisher<int, Never> chainOfMaps(const PassthroughSubject<int>& source, int stages) {
  AnyPublisher<int, Never> chain = source | eraseToAnyPublisher();
  for (int stage = 0; stage < stages; ++stage) chain = chain | map([](int value) { return value + 1; }) | eraseToAnyPublisher();
  return chain;
}

// Runs `body` on a thread with a stack of 1 GiB (reserved, not used up front).
void onLargeStack(std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{1} << 30);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  (*static_cast<std::function<void()>*>(argument))();
                  return nullptr;
                },
                &body),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace

TEST(DeepChain, ASubscribedChainOfAQuarterMillionStagesIsCancelledAndDestroyedOnAnOrdinaryStack) {
#if STREAMS_TEST_UNDER_THREAD_SANITIZER
  // ThreadSanitizer keeps shadow memory for every frame of the quarter-million-deep subscription
  // (tens of GiB); the test crosses no thread boundary worth checking.
  GTEST_SKIP() << "too deep for ThreadSanitizer's shadow memory";
#endif
  constexpr int stages = 250'000;
  PassthroughSubject<int> source;
  std::optional<AnyPublisher<int, Never>> chain;
  std::optional<AnyCancellable> subscription;
  int received = -1;
  onLargeStack([&] {
    chain = chainOfMaps(source, stages);
    subscription = *chain | sink([&](const int& value) { received = value; });
    source.send(0);
  });
  EXPECT_EQ(received, stages);
  chain.reset();
  subscription.reset();  // cancels every stage, then releases them
  EXPECT_EQ(source.subscriberCount(), 0u);
}

TEST(DeepChain, AChainOfAMillionErasedStagesIsDestroyedOnAnOrdinaryStack) {
#if STREAMS_TEST_UNDER_THREAD_SANITIZER
  GTEST_SKIP() << "too large for ThreadSanitizer's shadow memory";
#endif
  PassthroughSubject<int> source;
  std::optional<AnyPublisher<int, Never>> chain = chainOfMaps(source, 1'000'000);
  chain.reset();
  EXPECT_EQ(source.subscriberCount(), 0u);
}
