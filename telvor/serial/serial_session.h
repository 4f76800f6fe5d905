// The serial session: turns its port's bytes into blocks, hands each to the host, acknowledges it to
// the device with one byte, makes event records unless the port is in raw mode, and supervises the
// device (duty while it talks, disrepair after a silent window).
//
// Supervision states: 1 waiting for the first answer, 2 duty supervision, 4 disrepair (no timer runs
// until the device talks again). A block in state 1 reports duty; the supervision timer, re-timed to
// expire at once by every block, then moves the session to state 2, where each block restarts the
// duty window and a window without one reports disrepair.
//
// The first serial input after the library is loaded is handled 1000 ms late, by a timer; bytes that
// arrive meanwhile wait behind it in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "telvor/serial/line_assembly.h"
#include "telvor/serial/serial_env.h"

namespace telvor {

inline constexpr std::uint8_t kSerialAck = 0x06;
inline constexpr std::uint32_t kFirstInputDelayMs = 1000;
// Most bytes held while the first input waits; what arrives beyond it is dropped.
inline constexpr std::size_t kFirstInputHoldLimit = 65536;

enum class SupervisionState : std::uint32_t { WaitingFirstAnswer = 1, Duty = 2, Disrepair = 4 };

struct SerialTiming {
  std::int32_t first_answer_ms = 80000;  // settings offset 120
  std::int32_t duty_period_ms = 90000;   // settings offset 124
};

class SerialSession {
 public:
  SerialSession(SerialEnv& env, SerialTiming timing) : env_(env), timing_(timing) {}

  SerialSession(const SerialSession&) = delete;
  SerialSession& operator=(const SerialSession&) = delete;

  // Session creation: state 1, the registration's supervision start flag set, the supervision arm
  // posted.
  void open();

  // Bytes read from the port (any count; the port bounds its reads to 1024 bytes).
  void IncomingPacketCOM(std::span<const std::uint8_t> bytes);
  // The first-input timer expired: handles the bytes held since the first input.
  void first_input_due();

  // Supervision arm (posted work) and supervision step (timer expiry). A true result from the step
  // asks the engine to post the arm again while the session is active.
  void arm_supervision();
  bool Timers_COM_1();

  SupervisionState state() const { return state_; }
  // The token this session binds into its registration.
  const void* token() const { return this; }

 private:
  void handle(std::span<const std::uint8_t> bytes);
  void handle_block(std::span<const std::uint8_t> block);
  void bind(ComRegistration& reg) { reg.bound.store(token()); }

  SerialEnv& env_;
  SerialTiming timing_;
  LineAssembly lines_;
  SupervisionState state_ = SupervisionState::WaitingFirstAnswer;
  bool answer_since_open_ = false;
  bool answer_in_period_ = false;
  bool supervision_timer_ = false;  // a supervision timer exists
  bool holding_first_input_ = false;
  std::vector<std::uint8_t> held_;
};

}  // namespace telvor
