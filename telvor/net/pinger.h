// The ping schedule of a session: one ICMP echo per period, measured from the start of one echo to
// the start of the next, and the reachability reports made from the outcomes.
//
// Target: the stored host name when there is one, otherwise (no name, or an empty one) the first
// four bytes of the session's identifier taken as an IPv4 address. Outcomes:
// - identifier target: the first reply after failures (or after the start) reports state 96 and
//   then code 1540; the first failure after replies reports state 64 and then code 1539;
// - named target: code 1539 once each time the consecutive failures reach the limit; the count
//   restarts only after a reply.
// The first echo runs as soon as scheduling is asked for (Run_Pinger) when no echo has started yet
// or a full period has passed since the last one started. The echo itself runs asynchronously: the
// engine reports its outcome through echo_done().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace telvor {

inline constexpr std::int32_t kCodeNoEcho = 1539;
inline constexpr std::int32_t kCodeEchoAgain = 1540;
inline constexpr std::int32_t kDefaultPingLimit = 3;
// A period of 0 would ping back to back; it is taken as this instead.
inline constexpr std::uint16_t kFallbackPingPeriodMs = 1000;

// Outcome of one echo: a reply, no reply (or an error, or pinging stopped), or no ICMP available.
enum class EchoResult : std::int8_t { Unavailable = 0, Reply = 1, NoReply = -1 };

class PingEnv {
 public:
  virtual ~PingEnv() = default;
  virtual std::uint64_t now_ms() = 0;
  // The one ping timer: on expiry the engine calls PingSession::ping_due().
  virtual void arm_ping_timer(std::uint32_t due_ms) = 0;
  virtual void cancel_ping_timer() = 0;
  // Starts one echo to |host| (resolved off the workers; the all-ones address when it cannot be)
  // or, when |host| is empty, to |address|; the engine calls PingSession::echo_done() with the
  // outcome after at most |timeout_ms|.
  virtual void start_echo(const std::string& host, std::array<std::uint8_t, 4> address,
                          std::uint16_t timeout_ms) = 0;
  // Posts the ping-schedule step (the engine then calls PingSession::schedule()).
  virtual void post_schedule() = 0;
  // The state path of the session.
  virtual void report_state(std::int32_t state) = 0;
};

class PingSession {
 public:
  PingSession(PingEnv& env, std::array<std::uint8_t, 4> identifier_address, std::uint16_t period_ms,
              std::uint16_t timeout_ms)
      : env_(env), address_(identifier_address), period_ms_(period_ms), timeout_ms_(timeout_ms) {}

  // Run_Pinger with a host name: (re)configures and asks for scheduling. A limit of 0 means 3.
  void run(const std::string& host, std::uint16_t period_ms, std::uint16_t timeout_ms,
           std::int32_t limit);
  // Run_Pinger without a host name, and Close: stops pinging and drops the host name.
  void stop();

  void schedule();                  // ping-schedule step
  void ping_due();                  // ping timer expiry
  void echo_done(EchoResult result);  // the outcome of the echo started by ping_due()

  bool stopped() const { return stopped_; }
  bool reachable() const { return reachable_; }
  std::int32_t failures() const { return failures_; }
  std::int32_t limit() const { return limit_; }
  std::uint16_t period_ms() const { return period_ms_; }
  std::uint16_t timeout_ms() const { return timeout_ms_; }
  const std::optional<std::string>& host() const { return host_; }

 private:
  bool named() const { return host_ && !host_->empty(); }

  PingEnv& env_;
  std::array<std::uint8_t, 4> address_;
  std::uint16_t period_ms_;
  std::uint16_t timeout_ms_;
  std::int32_t limit_ = kDefaultPingLimit;
  std::int32_t failures_ = 0;
  bool stopped_ = false;
  bool reachable_ = false;
  bool echo_running_ = false;
  std::optional<std::string> host_;
  std::optional<std::uint64_t> last_start_ms_;
  std::uint64_t last_step_ms_ = 0;
};

}  // namespace telvor
