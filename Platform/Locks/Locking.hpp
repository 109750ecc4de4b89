// The platform's locking interface and its recursive lock.
//
//   Locking        what every platform lock adopts: lock() waits until the lock is free,
//                  unlock() releases it. Unlike std::mutex it is an interface, so a store can
//                  hold "some lock" behind one pointer.
//   RecursiveLock  a Locking that the holding thread may take again; each lock() needs its
//                  own unlock(). Unlocking a lock the thread does not hold is undefined.
//
// Both are capabilities for clang's thread-safety analysis (Locks/ThreadSafety.hpp).
//
// Thread safety: distinct objects: safe; shared object: safe, that is its purpose.
#pragma once

#include <mutex>

#include "Locks/ThreadSafety.hpp"

namespace platform {

class TARVO_CAPABILITY("lock") Locking {
 public:
  Locking() = default;
  Locking(const Locking&) = delete;
  Locking& operator=(const Locking&) = delete;
  virtual ~Locking() = default;

  virtual void lock() TARVO_ACQUIRE() = 0;
  virtual void unlock() TARVO_RELEASE() = 0;
};

class TARVO_CAPABILITY("lock") RecursiveLock final : public Locking {
 public:
  void lock() TARVO_ACQUIRE() override { mutex_.lock(); }
  void unlock() TARVO_RELEASE() override { mutex_.unlock(); }
  [[nodiscard]] bool tryLock() TARVO_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
