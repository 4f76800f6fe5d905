// The world as a serial session sees it.
//
// A SerialSession (serial_session.h) does no I/O of its own: it arms its timers, asks for the
// supervision arm, looks up its port's registration, writes acknowledgement bytes and calls the host,
// all through this interface. The engine implements it with Asio; the tests with a fake clock.
// Every method is called from inside one of the session's handlers; an implementation never calls
// back into the session from inside a method (timers and posted work arrive later).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "telvor/api/telvor.h"
#include "telvor/serial/com_registration.h"

namespace telvor {

enum class SerialTimer : std::uint8_t {
  Supervision = 15,  // on expiry the engine calls SerialSession::Timers_COM_1()
  FirstInput = 3,    // on expiry the engine calls SerialSession::first_input_due()
};

class SerialEnv {
 public:
  virtual ~SerialEnv() = default;

  // Arms the one-shot timer of |purpose| |due_ms| from now, replacing a previous one of that
  // purpose. A due time of 0 expires at once (posted, never run inline).
  virtual void arm_timer(SerialTimer purpose, std::uint32_t due_ms) = 0;
  virtual void cancel_timer(SerialTimer purpose) = 0;

  // Posts the supervision arm for this session (the engine then calls arm_supervision()).
  virtual void post_supervision_start() = 0;

  // The registration whose port name equals the session's; null once the port has been closed.
  virtual std::shared_ptr<ComRegistration> registration() = 0;

  // Takes the library-wide "first serial input" flag: true once per loaded library.
  virtual bool take_first_input() = 0;

  // Writes |bytes| to the session's port; fire and forget.
  virtual void write_port(std::span<const std::uint8_t> bytes) = 0;

  // Host callbacks (the engine converts log texts to Windows-1251).
  virtual void com_read(const ComSettings& copy, std::span<const std::uint8_t> data,
                        std::int32_t direction) = 0;
  virtual void com_event(const ComEvent& event) = 0;
  virtual void sethardst_com(const ComSettings& copy, std::int32_t state) = 0;
  virtual void log(std::string_view utf8) = 0;
};

}  // namespace telvor
