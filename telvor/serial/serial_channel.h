// One serial session at work: the session logic of serial_session.h driven on a strand of the
// library's io_context, with its port, its timers and the host's callbacks.
//
// Set-up follows the device's needs without blocking anyone: 600 ms after start the port is
// opened, then two more 600 ms pauses pass before supervision starts and reading begins. The pauses
// are timers. Every handler of the channel runs on its strand; close() may be called from any
// thread, including from inside a host callback on that strand.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "telvor/api/host.h"
#include "telvor/serial/serial_port.h"
#include "telvor/serial/serial_session.h"

namespace telvor {

inline constexpr std::uint32_t kSerialSetUpPauseMs = 600;

class SerialChannel : public SerialEnv, public std::enable_shared_from_this<SerialChannel> {
 public:
  SerialChannel(asio::io_context& io, const Host& host, std::shared_ptr<ComRegistration> reg,
                std::string device_path, SerialTiming timing, std::atomic<bool>& first_input);
  ~SerialChannel() override;

  void start();
  // Stops the channel: afterwards no handler of it runs and its port is closed. Waits (at most
  // 20 s) for a handler that is running now.
  void close();

  const std::shared_ptr<ComRegistration>& com_registration() const { return reg_; }
  bool port_open() const { return port_open_.load(); }
  bool supervising() const { return supervising_.load(); }

  // ---- SerialEnv ------------------------------------------------------------------------------
  void arm_timer(SerialTimer purpose, std::uint32_t due_ms) override;
  void cancel_timer(SerialTimer purpose) override;
  void post_supervision_start() override;
  std::shared_ptr<ComRegistration> registration() override;
  bool take_first_input() override { return first_input_.exchange(false); }
  void write_port(std::span<const std::uint8_t> bytes) override { port_->write(bytes); }
  void com_read(const ComSettings& copy, std::span<const std::uint8_t> data, std::int32_t direction) override {
    host_.call_com_read(&copy, data, direction);
  }
  void com_event(const ComEvent& event) override { host_.call_com_event(&event); }
  void sethardst_com(const ComSettings& copy, std::int32_t state) override {
    host_.call_sethardst_com(&copy, state);
  }
  void log(std::string_view utf8) override { host_.call_log(utf8); }

 private:
  enum Timer { kSupervision, kFirstInput, kSetUp, kTimers };
  void arm(Timer which, std::uint32_t due_ms, void (SerialChannel::*on_expiry)());
  void set_up_open();
  void set_up_settled();
  void set_up_done();
  void supervision_due();
  void first_input_due() { session_.first_input_due(); }
  void stop_on_strand();

  asio::strand<asio::io_context::executor_type> strand_;
  const Host& host_;
  std::shared_ptr<ComRegistration> reg_;
  const std::string path_;
  std::atomic<bool>& first_input_;
  SerialSession session_;
  std::shared_ptr<SerialPort> port_;
  std::array<std::unique_ptr<asio::steady_timer>, kTimers> timers_;
  std::array<std::uint64_t, kTimers> generations_{};
  bool stopped_ = false;  // strand only
  std::atomic<bool> port_open_{false};
  std::atomic<bool> supervising_{false};
};

}  // namespace telvor
