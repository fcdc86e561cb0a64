// Undoing a step when the scope that took it ends, on every way out.
#pragma once

#include <utility>

template <typename Action>
class Defer {
 public:
  explicit Defer(Action&& Act) : Act_(std::move(Act)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (Armed_) Act_();
  }
  // The step is to stay: the guard does nothing when the scope ends.
  void Dismiss() { Armed_ = false; }

 private:
  Action Act_;
  bool Armed_ = true;
};
