// Waiting in tests for something another thread or process brings about.
//
//   eventually(condition, timeout)   checks the condition until it holds; false when the
//                                    timeout passed first (the bound only keeps a test from
//                                    hanging, it is no assertion about speed)
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
