/*
 * Runs one serial port on an asio strand. start() posts a set-up that opens the port after a
 * kSerialSetUpPauseMs pause, waits two more pauses, then turns supervision on, opens the session
 * and feeds reads into IncomingPacketCOM. Every timer goes through arm(), which tags each wait
 * with a per-timer generation, so a cancelled or re-armed wait that completes late does nothing.
 * The session drives its supervision and first-input timers through arm_timer and cancel_timer.
 * close() stops everything on the strand.
 */
#include "telvor/serial/serial_channel.h"

#include <asio/post.hpp>

#include <chrono>
#include <future>

namespace telvor {

SerialChannel::SerialChannel(asio::io_context& io, const Host& host, std::shared_ptr<ComRegistration> reg,
                             std::string device_path, SerialTiming timing, std::atomic<bool>& first_input)
    : strand_(asio::make_strand(io)),
      host_(host),
      reg_(std::move(reg)),
      path_(std::move(device_path)),
      first_input_(first_input),
      session_(*this, timing),
      port_(std::make_shared<SerialPort>(strand_)) {
  for (auto& t : timers_) t = std::make_unique<asio::steady_timer>(strand_);
}

SerialChannel::~SerialChannel() = default;

void SerialChannel::start() {
  asio::post(strand_, [self = shared_from_this()] {
    self->arm(kSetUp, kSerialSetUpPauseMs, &SerialChannel::set_up_open);
  });
}

void SerialChannel::arm(Timer which, std::uint32_t due_ms, void (SerialChannel::*on_expiry)()) {
  if (stopped_) return;
  // Raising the generation first makes any earlier wait of this timer stale, even one whose
  // completion is already queued.
  const std::uint64_t generation = ++generations_[which];
  auto& timer = *timers_[which];
  timer.expires_after(std::chrono::milliseconds(due_ms));
  timer.async_wait([self = shared_from_this(), which, generation, on_expiry](const asio::error_code& ec) {
    if (ec || self->stopped_ || self->generations_[which] != generation) return;
    (self.get()->*on_expiry)();
  });
}

void SerialChannel::set_up_open() {
  port_open_.store(port_->open(path_, reg_->settings.baud));
  arm(kSetUp, kSerialSetUpPauseMs, &SerialChannel::set_up_settled);
}

void SerialChannel::set_up_settled() { arm(kSetUp, kSerialSetUpPauseMs, &SerialChannel::set_up_done); }

void SerialChannel::set_up_done() {
  supervising_.store(true);
  session_.open();
  // The read callback holds only a weak pointer, so it does not keep the channel alive, and reads
  // arriving after the stop are dropped.
  port_->start_reading([weak = weak_from_this()](std::span<const std::uint8_t> bytes) {
    if (auto self = weak.lock(); self && !self->stopped_) self->session_.IncomingPacketCOM(bytes);
  });
}

void SerialChannel::arm_timer(SerialTimer purpose, std::uint32_t due_ms) {
  if (purpose == SerialTimer::Supervision) {
    arm(kSupervision, due_ms, &SerialChannel::supervision_due);
  } else {
    arm(kFirstInput, due_ms, &SerialChannel::first_input_due);
  }
}

void SerialChannel::cancel_timer(SerialTimer purpose) {
  const Timer which = purpose == SerialTimer::Supervision ? kSupervision : kFirstInput;
  ++generations_[which];
  timers_[which]->cancel();
}

void SerialChannel::supervision_due() {
  // When Timers_COM_1 returns true, supervision is started again by a separate post on the strand.
  if (session_.Timers_COM_1()) post_supervision_start();
}

void SerialChannel::post_supervision_start() {
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->stopped_) self->session_.arm_supervision();
  });
}

std::shared_ptr<ComRegistration> SerialChannel::registration() {
  return reg_->linked.load() ? reg_ : nullptr;
}

void SerialChannel::stop_on_strand() {
  stopped_ = true;
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    ++generations_[i];
    timers_[i]->cancel();
  }
  port_->close();
  port_open_.store(false);
  supervising_.store(false);
}

void SerialChannel::close() {
  // On the strand itself, the posted stop could only run after this call returns, so waiting for
  // it would just time out; it stops directly instead.
  if (strand_.running_in_this_thread()) {
    stop_on_strand();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(strand_, [self = shared_from_this(), done] {
    self->stop_on_strand();
    done->set_value();
  });
  // An engine that no longer runs handlers cannot deliver anything after this either.
  finished.wait_for(std::chrono::seconds(20));
}

}  // namespace telvor
