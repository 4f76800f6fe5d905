/*
 * Connects a session's PingSession to the engine. Ping timers become the session's Ping timer, and
 * schedule steps are posted as session events. Echoes run through an IcmpEcho built on the given
 * EchoIo. State reports go through the GPRS session when there is one, else straight to the host.
 */
#include "telvor/io/ping_binding.h"

#include <chrono>

#include "telvor/io/gprs_binding.h"
#include "telvor/io/runtime.h"
#include "telvor/io/session.h"

namespace telvor {
namespace {

// The first four identifier bytes serve as the IPv4 address handed to the pinger.
std::array<std::uint8_t, 4> identifier_address(const DeviceId& id) { return {id[0], id[1], id[2], id[3]}; }

}  // namespace

PingBinding::PingBinding(DeviceSession& session, std::unique_ptr<EchoIo> io)
    : s_(session),
      echo_(std::move(io), next_echo_identifier()),
      ping_(*this, identifier_address(session.id), session.runtime().host.ping_period_ms(),
            session.runtime().host.ping_timeout_ms()) {}

void PingBinding::close() {
  // The ping session is stopped before the echo is cancelled, and a cancelled echo's callback
  // reports nothing once the session is inactive.
  ping_.stop();
  echo_.cancel();
}

std::uint64_t PingBinding::now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void PingBinding::arm_ping_timer(std::uint32_t due_ms) { s_.arm_timer(TimerPurpose::Ping, due_ms); }

void PingBinding::cancel_ping_timer() { s_.cancel_timer(TimerPurpose::Ping); }

void PingBinding::start_echo(const std::string& host, std::array<std::uint8_t, 4> address,
                             std::uint16_t timeout_ms) {
  echo_.start(host, address, timeout_ms, [this](EchoResult result) {
    // A session being closed reports nothing more.
    if (s_.active.load()) ping_.echo_done(result);
  });
}

void PingBinding::post_schedule() { s_.post_event(EventKind::PingSchedule); }

void PingBinding::report_state(std::int32_t state) {
  // A GPRS session reports through its GprsSession with its current fault reason. Any other
  // session reports reason 0 directly, with both registration flags false when it has no
  // registration.
  if (GprsBinding* g = s_.gprs()) {
    g->session().report_state(state, g->session().fault_reason());
    return;
  }
  const auto& reg = s_.registration;
  s_.runtime().host.call_state_report(s_.type, s_.id.data(), state, 0,
                                      reg && reg->service_mode.load(),
                                      reg && reg->created_by_service_open.load());
}

}  // namespace telvor
