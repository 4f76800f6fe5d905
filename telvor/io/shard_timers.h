// The timers of one shard: one timer wheel for every session timer of the shard, driven by one
// steady_timer. Arming, re-arming and cancelling an entry are memory operations on the wheel; the
// steady_timer is re-armed only when the wheel's earliest wake-up moves earlier than the one it
// waits for, so the steady path makes no system call per session timer.
//
// Shard only: every call, and every entry's callback, runs on the shard's thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <optional>

#include "common/timing/timer_wheel.h"

namespace telvor {

class ShardTimers {
 public:
  explicit ShardTimers(asio::io_context& io);
  ~ShardTimers();
  ShardTimers(const ShardTimers&) = delete;
  ShardTimers& operator=(const ShardTimers&) = delete;

  // Milliseconds of the steady clock.
  static std::uint64_t now_ms();

  // Arms |entry| to fire |due_ms| from now (replacing its previous arming). A due time of 0 fires
  // it from a later handler of the shard, never inside this call.
  void arm(kl40::TimerEntry& entry, std::uint64_t due_ms);
  void cancel(kl40::TimerEntry& entry) { wheel_.cancel(entry); }

  std::size_t armed_count() const { return wheel_.armed_count(); }

 private:
  void schedule();
  void on_expiry();

  kl40::TimerWheel wheel_;
  asio::steady_timer driver_;
  std::optional<std::uint64_t> driver_at_;  // the wake-up the steady_timer waits for
  bool advancing_ = false;                  // inside wheel_.advance(): schedule once after it
};

}  // namespace telvor
