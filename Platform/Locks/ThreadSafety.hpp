// Locks the compiler checks: clang's thread-safety analysis (-Wthread-safety) reads these
// annotations; other compilers see nothing.
//
//   TARVO_CAPABILITY(name)      a type that is a lock
//   TARVO_SCOPED_CAPABILITY     a type that holds a lock for its lifetime
//   TARVO_GUARDED_BY(m)         a member read or written only with m held
//   TARVO_PT_GUARDED_BY(m)      what a pointer member points at is read or written only with m held
//   TARVO_REQUIRES(m...)        a function called only with m held
//   TARVO_ACQUIRE(m...)         a function that returns with m held
//   TARVO_RELEASE(m...)         a function that returns with m released
//   TARVO_TRY_ACQUIRE(b, m...)  a function that returns b when it took m
//   TARVO_EXCLUDES(m...)        a function called only without m held (it takes m)
//   TARVO_RETURN_CAPABILITY(m)  a function that returns a reference to m
//   TARVO_NO_THREAD_SAFETY_ANALYSIS  a function whose locking the analysis cannot follow
//
//   Mutex       std::mutex as a capability
//   ScopedLock  holds an annotated lock (a Mutex, a RecursiveLock) for its scope;
//               std::lock_guard and std::unique_lock are not annotated, so the analysis would
//               not see that they hold it. unlock() and lock() release and retake it inside the
//               scope, so it also serves std::condition_variable_any.
//   MutexLock   ScopedLock<Mutex>.
//
// Thread safety: as std::mutex.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TARVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARVO_THREAD_ANNOTATION(x)
#endif

#define TARVO_CAPABILITY(name) TARVO_THREAD_ANNOTATION(capability(name))
#define TARVO_SCOPED_CAPABILITY TARVO_THREAD_ANNOTATION(scoped_lockable)
#define TARVO_GUARDED_BY(m) TARVO_THREAD_ANNOTATION(guarded_by(m))
#define TARVO_PT_GUARDED_BY(m) TARVO_THREAD_ANNOTATION(pt_guarded_by(m))
#define TARVO_REQUIRES(...) TARVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARVO_ACQUIRE(...) TARVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARVO_RELEASE(...) TARVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARVO_TRY_ACQUIRE(...) TARVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TARVO_EXCLUDES(...) TARVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARVO_RETURN_CAPABILITY(m) TARVO_THREAD_ANNOTATION(lock_returned(m))
#define TARVO_NO_THREAD_SAFETY_ANALYSIS TARVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

class TARVO_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TARVO_ACQUIRE() { mutex_.lock(); }
  void unlock() TARVO_RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool try_lock() TARVO_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

template <typename Lock>
class TARVO_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lock& mutex) TARVO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ScopedLock() TARVO_RELEASE() {
    if (held_) mutex_.unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void unlock() TARVO_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() TARVO_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Lock& mutex_;
  bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;

}  // namespace platform
