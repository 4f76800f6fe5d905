/*
 * Runs all of a shard's session timers on one timer wheel driven by one steady_timer. arm places
 * an entry at now plus the delay and, unless the wheel is being advanced, pulls the steady_timer
 * earlier when needed. Each expiry advances the wheel to now, which fires the due entries, then
 * re-arms the steady_timer for the next wake-up.
 */
#include "telvor/io/shard_timers.h"

#include <chrono>

namespace telvor {

ShardTimers::ShardTimers(asio::io_context& io) : wheel_(now_ms()), driver_(io) {}

ShardTimers::~ShardTimers() = default;

std::uint64_t ShardTimers::now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void ShardTimers::arm(kl40::TimerEntry& entry, std::uint64_t due_ms) {
  wheel_.arm(entry, now_ms() + due_ms);
  if (!advancing_) schedule();
}

void ShardTimers::schedule() {
  const auto wakeup = wheel_.next_wakeup();
  // The steady_timer is never moved later. Example: driver at 500 and earliest entry at 700 keeps
  // the 500 wait, and that expiry just advances the wheel and reschedules.
  if (!wakeup || (driver_at_ && *driver_at_ <= *wakeup)) return;
  driver_at_ = *wakeup;
  driver_.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(*wakeup)));
  driver_.async_wait([this](const std::error_code& ec) {
    if (ec != asio::error::operation_aborted) on_expiry();  // else replaced by an earlier wake-up
  });
}

void ShardTimers::on_expiry() {
  driver_at_.reset();
  // Callbacks that re-arm during advance skip schedule; one schedule after the advance covers them
  // all.
  advancing_ = true;
  wheel_.advance(now_ms());
  advancing_ = false;
  schedule();
}

}  // namespace telvor
