// A first-in first-out buffer that allocates nothing until the first value arrives (unlike
// std::deque) and reuses its storage once emptied.
//
// Cost: push is a vector push_back; pop moves the front value out and, when the last one is
// taken, clears the vector (keeping its capacity).
// Thread safety: none; its owner serialises access.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace platform::details {

template <typename T>
class Fifo {
 public:
  [[nodiscard]] bool empty() const { return head_ == items_.size(); }
  [[nodiscard]] std::size_t size() const { return items_.size() - head_; }
  void push(T value) { items_.push_back(std::move(value)); }
  // The front value, moved out; the buffer must not be empty.
  T pop() {
    T value = std::move(items_[head_++]);
    if (head_ == items_.size()) clear();
    return value;
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;
};

}  // namespace platform::details
