// The ping schedule of a session on the engine: the ping timer is the session's timer of purpose
// Ping on its shard, the schedule step is posted as the session's event 7, the echo runs on the
// shard's event loop without blocking it, and reachability reports go through the state path.
#pragma once

#include <memory>

#include "telvor/net/icmp_echo.h"
#include "telvor/net/pinger.h"

namespace telvor {

class DeviceSession;

class PingBinding final : public PingEnv {
 public:
  PingBinding(DeviceSession& session, std::unique_ptr<EchoIo> io);

  PingSession& session() { return ping_; }
  // Close: pinging stops, the host name goes and an echo in flight ends without an outcome.
  void close();

  std::uint64_t now_ms() override;
  void arm_ping_timer(std::uint32_t due_ms) override;
  void cancel_ping_timer() override;
  void start_echo(const std::string& host, std::array<std::uint8_t, 4> address,
                  std::uint16_t timeout_ms) override;
  void post_schedule() override;
  void report_state(std::int32_t state) override;

 private:
  DeviceSession& s_;
  IcmpEcho echo_;
  PingSession ping_;
};

}  // namespace telvor
