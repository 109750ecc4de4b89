// The platform's locking interface and its recursive lock.
//
//   Locking        what every platform lock adopts: lock() waits until the lock is free,
//                  unlock() releases it. Unlike std::mutex it is an interface, so a store can
//                  hold "some lock" behind one pointer.
//   RecursiveLock  a Locking that the holding thread may take again; each lock() needs its
//                  own unlock(). Unlocking a lock the thread does not hold is undefined.
//
// Thread safety: distinct objects: safe; shared object: safe, that is its purpose.
#pragma once

#include <mutex>

namespace platform {

class Locking {
 public:
  Locking() = default;
  Locking(const Locking&) = delete;
  Locking& operator=(const Locking&) = delete;
  virtual ~Locking() = default;

  virtual void lock() = 0;
  virtual void unlock() = 0;
};

class RecursiveLock final : public Locking {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  [[nodiscard]] bool tryLock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
