/*
 * Drives a PingSession through its PingEnv. run and stop only set state and post or cancel work,
 * schedule arms the single ping timer, ping_due starts one echo, and echo_done turns its outcome
 * into state reports and posts the next schedule step. echo_running_ keeps echoes from
 * overlapping, and last_start_ms_ measures each period from one echo start to the next.
 */
#include "telvor/net/pinger.h"

#include "telvor/api/telvor.h"

namespace telvor {

void PingSession::run(const std::string& host, std::uint16_t period_ms, std::uint16_t timeout_ms,
                      std::int32_t limit) {
  stopped_ = false;
  host_ = host;
  limit_ = limit == 0 ? kDefaultPingLimit : limit;
  period_ms_ = period_ms == 0 ? kFallbackPingPeriodMs : period_ms;
  timeout_ms_ = timeout_ms;
  // No echo starts here; the posted step later calls schedule().
  env_.post_schedule();
}

void PingSession::stop() {
  stopped_ = true;
  host_.reset();
  env_.cancel_ping_timer();
}

void PingSession::schedule() {
  if (stopped_) return;
  const std::uint64_t now = env_.now_ms();
  last_step_ms_ = now;
  const std::uint64_t period = period_ms_ == 0 ? kFallbackPingPeriodMs : period_ms_;
  // With a 1000 ms period and the last start at 5000, a step at 5300 arms the timer for 700 ms.
  if (last_start_ms_ && now - *last_start_ms_ < period) {
    env_.cancel_ping_timer();
    env_.arm_ping_timer(static_cast<std::uint32_t>(period - (now - *last_start_ms_)));
  } else if (!echo_running_) {
    // Never pinged, or a full period has passed: the next echo is due now. A running echo
    // schedules again when it ends.
    env_.cancel_ping_timer();
    env_.arm_ping_timer(0);
  }
}

void PingSession::ping_due() {
  env_.cancel_ping_timer();
  // An expiry while stopped or while an echo runs starts nothing, and the timer stays cancelled.
  if (stopped_ || echo_running_) return;
  const std::uint64_t now = env_.now_ms();
  last_start_ms_ = now;
  last_step_ms_ = now;
  echo_running_ = true;
  // An empty host makes the environment ping the identifier address instead.
  env_.start_echo(named() ? *host_ : std::string(), address_, timeout_ms_);
}

void PingSession::echo_done(EchoResult result) {
  // An outcome with no echo running changes nothing, so a second outcome for one echo is ignored.
  if (!echo_running_) return;
  echo_running_ = false;
  if (result == EchoResult::Reply) {
    if (!stopped_) {
      if (!named() && !reachable_) {
        env_.report_state(TELVOR_STATE_DUTY);
        env_.report_state(kCodeEchoAgain);
      }
      reachable_ = true;
    }
    // A reply resets the failure count even after stop.
    failures_ = 0;
  } else if (!stopped_) {
    // No reply, an error, or no ICMP at all: a failure.
    if (named()) {
      // The count stops at the limit: with limit 3 only the third failure reports, and later
      // failures report nothing until a reply resets the count.
      if (failures_ < limit_ && ++failures_ == limit_) env_.report_state(kCodeNoEcho);
    } else if (reachable_) {
      env_.report_state(TELVOR_STATE_DISREPAIR);
      env_.report_state(kCodeNoEcho);
    }
    reachable_ = false;
  }
  // Every outcome posts a schedule step; schedule returns at once when stopped.
  env_.post_schedule();
}

}  // namespace telvor
