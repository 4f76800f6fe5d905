/*
 * Drives PingSession through FakePingEnv, whose clock moves only inside run_until, to check when
 * echoes start, which target and timeout they use, and which state codes are reported. The fake
 * records each start_echo and report_state call; run_until plays the engine by calling schedule()
 * for each posted step, ping_due() when the timer falls due, and echo_done() with a scripted
 * outcome right after each echo started.
 */
#include "telvor/net/pinger.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace telvor {
namespace {

// A PingEnv on a fake clock. Echoes do not answer by themselves: the test decides each outcome,
// delivered after the echo's timeout or at once.
class FakePingEnv : public PingEnv {
 public:
  std::uint64_t now_ms() override { return now; }
  // The timer is kept as an absolute time, now plus the delay; arming again replaces it.
  void arm_ping_timer(std::uint32_t due) override { timer = now + due; }
  void cancel_ping_timer() override { timer.reset(); }
  void start_echo(const std::string& host, std::array<std::uint8_t, 4> address, std::uint16_t timeout) override {
    echoes.push_back({now, host, address, timeout});
  }
  void post_schedule() override { ++posted; }
  void report_state(std::int32_t state) override { reports.push_back(state); }

  struct Echo {
    std::uint64_t at;
    std::string host;
    std::array<std::uint8_t, 4> address;
    std::uint16_t timeout;
  };

  // Runs posted schedule steps and the timer until |until|; each echo started is answered with the
  // next outcome of |outcomes| after |echo_ms| (NoReply when the list is empty).
  void run_until(PingSession& s, std::uint64_t until, std::uint64_t echo_ms = 0) {
    // Posted steps run first, since they may arm the timer; the timer is cleared before ping_due()
    // so that whatever the session arms there is seen on the next turn.
    for (;;) {
      while (posted > 0) {
        --posted;
        s.schedule();
      }
      if (!timer || *timer > until) break;
      now = *timer;
      timer.reset();
      const std::size_t before = echoes.size();
      s.ping_due();
      // Only an echo started by this ping_due() gets an outcome; time moves by |echo_ms| before
      // echo_done(), so the session sees the echo's duration.
      if (echoes.size() > before) {
        now += echo_ms;
        EchoResult r = EchoResult::NoReply;
        if (!outcomes.empty()) {
          r = outcomes.front();
          outcomes.pop_front();
        }
        s.echo_done(r);
      }
    }
    // max keeps the clock from going back when an echo's duration took it past |until|.
    now = std::max(now, until);
  }

  // Starting at 5000 lets the tests read echo times as absolute values from 5000.
  std::uint64_t now = 5000;
  std::optional<std::uint64_t> timer;
  int posted = 0;
  std::vector<Echo> echoes;
  std::vector<std::int32_t> reports;
  std::deque<EchoResult> outcomes;
};

// Passed to every session; an echo with an empty host goes to this address.
constexpr std::array<std::uint8_t, 4> kIdAddress{127, 0, 0, 1};

TEST(Pinger, FirstEchoAtOnceThenOncePerPeriodStartToStart) {
  FakePingEnv env;
  PingSession s(env, kIdAddress, 1000, 500);
  s.run("host.example", 1000, 300, 0);
  // A last argument of 0 still yields a limit of 3.
  EXPECT_EQ(s.limit(), 3);
  env.run_until(s, 5000);
  ASSERT_EQ(env.echoes.size(), 1u);
  EXPECT_EQ(env.echoes[0].at, 5000u);
  EXPECT_EQ(env.echoes[0].host, "host.example");
  EXPECT_EQ(env.echoes[0].timeout, 300);
  // Echoes at 5000, 6000, 7000 and 8000: each takes 300 ms, but the next still starts 1000 ms
  // after the previous start, not after its end.
  env.run_until(s, 8000, 300);  // each echo takes 300 ms of the period
  std::vector<std::uint64_t> starts;
  for (const auto& e : env.echoes) starts.push_back(e.at);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{5000, 6000, 7000, 8000}));
}

TEST(Pinger, AskingAgainWithinAPeriodKeepsTheRhythm) {
  FakePingEnv env;
  PingSession s(env, kIdAddress, 1000, 500);
  s.run("h", 1000, 100, 3);
  env.run_until(s, 5400);
  s.run("h", 1000, 100, 3);  // within the period: no extra echo
  env.run_until(s, 5999);
  EXPECT_EQ(env.echoes.size(), 1u);
  env.run_until(s, 6000);
  EXPECT_EQ(env.echoes.size(), 2u);
  // After a pause longer than a period (pinging stopped and restarted) the echo runs at once.
  s.stop();
  // After stop() nothing is sent through 20000 ms; the run() at 20000 then starts its echo at
  // once.
  env.run_until(s, 20000);
  EXPECT_EQ(env.echoes.size(), 2u);
  s.run("h", 1000, 100, 3);
  env.run_until(s, 20000);
  EXPECT_EQ(env.echoes.size(), 3u);
  EXPECT_EQ(env.echoes.back().at, 20000u);
}

TEST(Pinger, NamedTargetReportsNoEchoOncePerReachedLimit) {
  FakePingEnv env;
  PingSession s(env, kIdAddress, 1000, 500);
  s.run("h", 1000, 100, 3);
  // Echoes at 5000 to 9000 use the first five outcomes and give one report; the Reply at 10000
  // restarts the count, and the three failures at 11000 to 13000 give the second report, leaving
  // failures() at 3.
  env.outcomes = {EchoResult::NoReply, EchoResult::NoReply, EchoResult::Unavailable,  // limit reached
                  EchoResult::NoReply, EchoResult::NoReply,                          // nothing more
                  EchoResult::Reply,                                                  // restarts the count
                  EchoResult::NoReply, EchoResult::NoReply, EchoResult::NoReply};
  env.run_until(s, 5000 + 4500);
  EXPECT_EQ(env.reports, std::vector<std::int32_t>{kCodeNoEcho});
  env.run_until(s, 5000 + 8000);
  EXPECT_EQ(env.reports, (std::vector<std::int32_t>{kCodeNoEcho, kCodeNoEcho}));
  EXPECT_EQ(s.failures(), 3);
}

TEST(Pinger, IdentifierTargetReportsTransitions) {
  FakePingEnv env;
  PingSession s(env, kIdAddress, 1000, 500);
  s.run("", 1000, 100, 3);
  // Six echoes, at 5000 to 10000, use the six outcomes; a repeated outcome adds no report, and
  // each report of 96 or 64 is followed by its code.
  env.outcomes = {EchoResult::NoReply, EchoResult::Reply,   EchoResult::Reply,
                  EchoResult::NoReply, EchoResult::NoReply, EchoResult::Reply};
  env.run_until(s, 5000 + 5000);
  EXPECT_TRUE(env.echoes[0].host.empty());
  EXPECT_EQ(env.echoes[0].address, kIdAddress);
  EXPECT_EQ(env.reports, (std::vector<std::int32_t>{96, kCodeEchoAgain, 64, kCodeNoEcho, 96, kCodeEchoAgain}));
}

TEST(Pinger, StoppedDuringAnEchoReportsNothingAndSchedulesNothing) {
  FakePingEnv env;
  PingSession s(env, kIdAddress, 1000, 500);
  s.run("", 1000, 500, 3);
  // The engine is played by hand here: the posted step is discarded, the armed timer is cleared
  // and ping_due() is called at 5000 to start exactly one echo.
  s.schedule();
  env.now = 5000;
  env.posted = 0;
  ASSERT_TRUE(env.timer);
  env.timer.reset();
  s.ping_due();
  ASSERT_EQ(env.echoes.size(), 1u);
  s.stop();
  EXPECT_FALSE(s.host());
  // The outcome of the echo running at stop() arrives after stopping; it must neither report nor
  // lead to another echo, even over 100000 ms.
  s.echo_done(EchoResult::Reply);
  EXPECT_TRUE(env.reports.empty());
  env.run_until(s, 100000);
  EXPECT_EQ(env.echoes.size(), 1u);
}

TEST(Pinger, APeriodOfZeroDoesNotPingBackToBack) {
  FakePingEnv env;
  PingSession s(env, kIdAddress, 1000, 500);
  s.run("h", 0, 100, 3);
  env.run_until(s, 5000 + 2000);
  // A period of 0 gives three echoes within 2000 ms rather than one for every loop turn.
  EXPECT_EQ(env.echoes.size(), 3u);
}

}  // namespace
}  // namespace telvor
