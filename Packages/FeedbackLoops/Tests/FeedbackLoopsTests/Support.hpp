// Test doubles for the feedback-loop tests: a subscriber that records what it got.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "Streams/AnyCancellable.hpp"
#include "Streams/Sink.hpp"

namespace feedback_loops_test {

// Compared by code. record renders a failure as "X" plus the code, and operator<< prints it in
// gtest messages.
struct TestError {
  int code = 0;
  friend bool operator==(const TestError&, const TestError&) = default;
};
inline std::ostream& operator<<(std::ostream& stream, const TestError& error) {
  return stream << "TestError(" << error.code << ")";
}

// Everything a subscription delivered, rendered as "v1 v2 |" (finished) or "v1 X3" (failed with
// TestError 3). The cancellable ends the subscription when released.
template <typename T, typename Failure>
struct Recording {
  // Shared with the sink's callbacks. The mutex is needed because deliveries can come from other
  // threads while the test reads.
  struct Seen {
    std::mutex mutex;
    std::vector<T> values;
    std::string completion;
  };
  // Held by shared_ptr so the Recording can be returned by value while the sink keeps writing into
  // the same Seen.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  platform::AnyCancellable cancellable;

  // Returns a copy taken under the lock, so the caller can iterate while deliveries continue.
  [[nodiscard]] std::vector<T> values() const {
    std::lock_guard lock(seen->mutex);
    return seen->values;
  }
  [[nodiscard]] std::string completion() const {
    std::lock_guard lock(seen->mutex);
    return seen->completion;
  }
};

template <typename P>
Recording<typename P::Output, typename P::Failure> record(const P& publisher) {
  using Output = typename P::Output;
  using Failure = typename P::Failure;
  Recording<Output, Failure> recording;
  // Finished becomes "|", a TestError failure becomes "X" plus its code, and any other failure
  // type becomes a bare "X". An empty string means no completion has arrived.
  recording.cancellable = publisher | platform::sink(
                                          [seen = recording.seen](const platform::Completion<Failure>& completion) {
                                            std::lock_guard lock(seen->mutex);
                                            if (completion.isFinished()) {
                                              seen->completion = "|";
                                            } else if constexpr (std::is_same_v<Failure, TestError>) {
                                              seen->completion = "X" + std::to_string(completion.error().code);
                                            } else {
                                              seen->completion = "X";
                                            }
                                          },
                                          [seen = recording.seen](const Output& value) {
                                            std::lock_guard lock(seen->mutex);
                                            seen->values.push_back(value);
                                          });
  return recording;
}

}  // namespace feedback_loops_test
