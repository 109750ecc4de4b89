// Running a body while holding a platform lock.
//
//   performLocked(lock, body)  takes the lock, runs the body once, releases the lock, returns
//                              the body's result unchanged. The lock may be a platform::Locking
//                              (or any type with lock()/unlock()), by reference or through a
//                              pointer. The two platform forms, lock.performLocked(body) and
//                              performLocked(lock, body), are this one function in C++.
//
// The body must not throw: a lock held by a failing body would never be released, so a
// throwing body ends the process (noexcept). The UnfairLock form passes errors on instead.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include "Locks/Locking.hpp"

namespace Util {

template <typename Lock>
concept BasicLockable = requires(Lock& lock) {
  lock.lock();
  lock.unlock();
};

// Takes and releases the lock in this one scope; the analysis is off because the lock may be
// of any type, annotated or not.
template <BasicLockable Lock, std::invocable Body>
decltype(auto) performLocked(Lock& lock, Body&& body) noexcept TARVO_NO_THREAD_SAFETY_ANALYSIS {
  lock.lock();
  struct Unlock {
    Lock& lock;
    ~Unlock() { lock.unlock(); }
  } unlock{lock};
  return std::forward<Body>(body)();
}

template <typename Pointer, std::invocable Body>
  requires requires(Pointer& pointer) {
    { *pointer } -> BasicLockable;
  }
decltype(auto) performLocked(const Pointer& lock, Body&& body) noexcept {
  return performLocked(*lock, std::forward<Body>(body));
}

}  // namespace Util
