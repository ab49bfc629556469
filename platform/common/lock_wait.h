#pragma once
// The wait for a lock that another process holds, the same on every
// platform: when to look again, and when to give up.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_services.h"

class LockWaiting {
 public:
  explicit LockWaiting(const LockWait& wait);

  // The lock was found held once more: how long to wait before the next
  // try, or nothing when the wait is over (its limit reached, or the
  // caller gave up). The first time, the caller's Started hears who holds
  // it, from `holder`.
  std::optional<std::chrono::milliseconds> Next(const std::function<std::string()>& holder);

 private:
  const LockWait& wait_;
  std::chrono::steady_clock::time_point start_;
  bool started_ = false;
};
