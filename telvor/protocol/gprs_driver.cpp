/*
 * Hands a GPRS session's events to the session and keeps the shared send-running flag in step with
 * the send cycle. request_send sets the flag and posts SendRequest only when the flag was clear.
 * Each send step's result then clears the flag (Done), reposts SendRequest (Again) or leaves it
 * set while a timer runs (Waiting). On a closed session no event runs, but the sending timers
 * still clear the flag.
 */
#include "telvor/protocol/gprs_driver.h"

namespace telvor {

void GprsDriver::request_send() {
  // exchange tests and sets the flag in one step, so concurrent requests post at most one
  // SendRequest.
  if (!send_running_.exchange(true)) loop_.post(GprsEvent::SendRequest);
}

void GprsDriver::handle(GprsEvent event) {
  const bool sending_timer = event == GprsEvent::SendDelay || event == GprsEvent::AckTimer;
  if (!loop_.active()) {
    if (sending_timer) send_running_.store(false);
    return;
  }
  switch (event) {
    case GprsEvent::SessionTimerArm:
      session_.arm_session_timer();
      return;
    case GprsEvent::SessionTimer:
      // The rearm goes through a posted event rather than running inline.
      if (session_.Timers_GPRS_1() && loop_.active()) loop_.post(GprsEvent::SessionTimerArm);
      return;
    case GprsEvent::SendRequest:
      // A send request for a closed session leaves the flag as it is; Close ends the session.
      after_send_step(session_.send_requested());
      return;
    case GprsEvent::SendDelay:
      after_send_step(session_.transmit());
      return;
    case GprsEvent::AckTimer:
      after_send_step(session_.packet_transmitted());
      return;
  }
}

void GprsDriver::after_send_step(GprsSendResult result) {
  switch (result) {
    case GprsSendResult::Done:
      send_running_.store(false);
      return;
    case GprsSendResult::Again:
      // On a closed session no SendRequest would run to clear the flag, so it is cleared here.
      if (loop_.active())
        loop_.post(GprsEvent::SendRequest);
      else
        send_running_.store(false);
      return;
    case GprsSendResult::Waiting:
      return;  // the send-delay or acknowledgement timer continues
  }
}

}  // namespace telvor
