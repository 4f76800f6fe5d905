/*
 * Implements the session's byte handling and supervision, touching the world only through
 * SerialEnv. Bytes enter through IncomingPacketCOM, which may hold them behind the first-input
 * timer, then pass through LineAssembly into blocks; each block is reported, parsed, acknowledged
 * and fed into the supervision state. That state moves between arm_supervision, run as posted
 * work, and Timers_COM_1, run on timer expiry, with the registration's supervision_start_pending
 * flag passed between them.
 */
#include "telvor/serial/serial_session.h"

#include <algorithm>

#include "telvor/protocol/codes.h"
#include "telvor/serial/block_parser.h"

namespace telvor {

void SerialSession::open() {
  state_ = SupervisionState::WaitingFirstAnswer;
  if (auto reg = env_.registration()) reg->supervision_start_pending.store(true);
  env_.post_supervision_start();
}

void SerialSession::IncomingPacketCOM(std::span<const std::uint8_t> bytes) {
  // take_first_input is true once per loaded library, so only the first session to read afterwards
  // holds its bytes back.
  if (!holding_first_input_ && env_.take_first_input()) {
    holding_first_input_ = true;
    env_.arm_timer(SerialTimer::FirstInput, kFirstInputDelayMs);
  }
  if (holding_first_input_) {
    // held_ never grows past the limit, so room cannot wrap: with 65000 bytes held and 1024
    // arriving, 536 are kept and 488 dropped.
    const std::size_t room = kFirstInputHoldLimit - held_.size();
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
    return;
  }
  handle(bytes);
}

void SerialSession::first_input_due() {
  if (!holding_first_input_) return;
  holding_first_input_ = false;
  std::vector<std::uint8_t> held;
  // The hold flag is cleared and the buffer swapped out first, so held_ is left empty and later
  // input goes straight to handle().
  held.swap(held_);
  handle(held);
}

void SerialSession::handle(std::span<const std::uint8_t> bytes) {
  // The loop keeps asking next_block for blocks and stops at the first empty one.
  for (auto block = lines_.next_block(bytes); !block.empty(); block = lines_.next_block(bytes)) {
    handle_block(block);
  }
}

void SerialSession::handle_block(std::span<const std::uint8_t> block) {
  const auto reg = env_.registration();
  if (reg) {
    // Direction 0 reports the device's block; direction 1 further down reports the acknowledgement
    // byte.
    env_.com_read(reg->settings, block, 0);
    if (reg->raw_mode == 0) {
      if (auto event = parse_block(block, reg->settings)) env_.com_event(*event);
    }
    switch (state_) {
      case SupervisionState::WaitingFirstAnswer:
        env_.log("telvor.dll::IncomingPacketCOM(1) - ma_DUTY");
        env_.sethardst_com(reg->settings, ma_DUTY);
        answer_since_open_ = true;
        break;
      case SupervisionState::Duty:
        answer_in_period_ = true;
        break;
      case SupervisionState::Disrepair:
        env_.log(
            "telvor.dll::IncomingPacketCOM(5) - ma_DUTY  (исправность после ожидания включения в "
            "режиме 'неисправность')");
        env_.sethardst_com(reg->settings, ma_DUTY);
        // The posted arm restarts supervision in state 1 with an answer already counted and a due
        // time of 0, so the next step moves straight to duty.
        env_.post_supervision_start();
        break;
    }
    // Re-timing an existing supervision timer to 0 runs Timers_COM_1 right after this block; in
    // state 1 that reaches duty without waiting out first_answer_ms.
    if (supervision_timer_) env_.arm_timer(SerialTimer::Supervision, 0);
  }
  // The acknowledgement is written even without a registration; it is then only not reported to
  // the host.
  static constexpr std::uint8_t ack[1] = {kSerialAck};
  env_.write_port(ack);
  if (reg) env_.com_read(reg->settings, ack, 1);
}

void SerialSession::arm_supervision() {
  const auto reg = env_.registration();
  std::uint32_t due = 0;
  switch (state_) {
    case SupervisionState::WaitingFirstAnswer:
      answer_since_open_ = false;
      // A negative timing from the settings is clamped to 0, which expires at once.
      due = static_cast<std::uint32_t>(std::max(0, timing_.first_answer_ms));
      break;
    case SupervisionState::Duty:
      answer_in_period_ = false;
      due = static_cast<std::uint32_t>(std::max(0, timing_.duty_period_ms));
      break;
    case SupervisionState::Disrepair:
      state_ = SupervisionState::WaitingFirstAnswer;
      answer_since_open_ = true;
      if (reg) reg->supervision_start_pending.store(true);
      break;
  }
  env_.cancel_timer(SerialTimer::Supervision);
  env_.arm_timer(SerialTimer::Supervision, due);
  supervision_timer_ = true;
}

bool SerialSession::Timers_COM_1() {
  env_.cancel_timer(SerialTimer::Supervision);
  supervision_timer_ = false;
  const auto reg = env_.registration();
  switch (state_) {
    case SupervisionState::WaitingFirstAnswer: {
      // The pending flag is consumed here; without it, or without a registration, the session goes
      // to disrepair without a report.
      const bool started = reg && reg->supervision_start_pending.exchange(false);
      if (!started) {
        state_ = SupervisionState::Disrepair;
        return false;
      }
      if (answer_since_open_) {
        state_ = SupervisionState::Duty;
        bind(*reg);
        return true;
      }
      // A port that was served before keeps its last report; only a fresh one reports the silence.
      if (reg->bound.load() == nullptr) {
        env_.log("telvor.dll::Timers_COM_1(1) - ma_DISREPAIR (после открытия канала ответа не поступило)");
        env_.sethardst_com(reg->settings, ma_DISREPAIR);
      }
      state_ = SupervisionState::Disrepair;
      answer_since_open_ = false;
      return false;
    }
    case SupervisionState::Duty:
      // A true result has the engine post arm_supervision again, which clears answer_in_period_
      // and starts the next window of duty_period_ms.
      if (answer_in_period_) {
        if (reg) bind(*reg);
        return true;
      }
      env_.log("telvor.dll::Timers_COM_1(2) - ma_DISREPAIR");
      if (reg) env_.sethardst_com(reg->settings, ma_DISREPAIR);
      state_ = SupervisionState::Disrepair;
      return false;
    // In disrepair no timer is armed again; only a block, through handle_block, restarts
    // supervision.
    case SupervisionState::Disrepair:
      break;
  }
  return false;
}

}  // namespace telvor
