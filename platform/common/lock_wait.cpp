/*
 * Paces one wait for a held lock: Next measures time since construction, tells Started the holder
 * on its first call, asks KeepWaiting on later calls, and returns the next pause.
 */
#include "platform/common/lock_wait.h"

#include <algorithm>

LockWaiting::LockWaiting(const LockWait& wait)
    : wait_(wait), start_(std::chrono::steady_clock::now()) {}

std::optional<std::chrono::milliseconds> LockWaiting::Next(
    const std::function<std::string()>& holder) {
  using std::chrono::milliseconds;
  // Milliseconds throughout: kWaitForever has no finer count.
  const milliseconds waited =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start_);
  // A zero Limit gives up here, before Started ever runs.
  if (waited >= wait_.Limit) return std::nullopt;
  if (!started_) {
    started_ = true;
    if (wait_.Started) wait_.Started(holder());
  } else if (wait_.KeepWaiting && !wait_.KeepWaiting()) {
    return std::nullopt;
  }
  // The last pause stops at the limit: Limit 250 ms, waited 200 ms gives min(100, 50) = 50 ms.
  return std::min(kLockRetry, wait_.Limit - waited);
}
