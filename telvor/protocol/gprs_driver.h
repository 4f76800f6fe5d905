// What runs when an event of a GPRS device session comes up, and the send-running rule. The engine
// and the tests' fake clock both run a session through this one piece, so what the tests pin is
// what the library does.
//
// The driver does no I/O and keeps no queue: its Loop posts events and later hands each back to
// handle(), in order and never beside another handler of the same session.
#pragma once

#include <atomic>
#include <cstdint>

#include "telvor/protocol/gprs_session.h"

namespace telvor {

// The events of a GPRS session; the values are the engine's event kinds.
enum class GprsEvent : std::uint8_t {
  SessionTimerArm = 9,  // arm the session timer for the state
  SessionTimer = 10,    // the session timer expired (Timers_GPRS_1)
  SendRequest = 11,     // build and send
  SendDelay = 12,       // the send-delay timer expired (transmit)
  AckTimer = 13,        // the acknowledgement timer expired (packet transmitted)
};

// The event a timer of |purpose| brings when it expires.
constexpr GprsEvent expiry_event(GprsTimer purpose) { return static_cast<GprsEvent>(purpose); }

class GprsDriver {
 public:
  // The event loop of one session.
  class Loop {
   public:
    virtual ~Loop() = default;
    // Queues |event| to be handed to handle() after the events already queued.
    virtual void post(GprsEvent event) = 0;
    // The session's active flag: cleared when the session is closed.
    virtual bool active() = 0;
  };

  // |send_running| is the session's send-running flag (read by the exports on other threads).
  GprsDriver(Loop& loop, GprsSession& session, std::atomic<bool>& send_running)
      : loop_(loop), session_(session), send_running_(send_running) {}

  // Runs one event of the session, posted or a timer's expiry. Nothing runs on a closed session,
  // except that the sending timers (12, 13) clear the send-running flag there.
  void handle(GprsEvent event);

  // A send is wanted: sets the send-running flag and posts SendRequest unless it was set (the
  // running send takes the work up when it settles).
  void request_send();

 private:
  void after_send_step(GprsSendResult result);

  Loop& loop_;
  GprsSession& session_;
  std::atomic<bool>& send_running_;
};

}  // namespace telvor
