// The timers of one shard: entries on the shard's wheel fire from the shard's own handlers, never
// inside the call that arms them, and an earlier deadline pulls the shard's one steady_timer in.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <vector>

#include "telvor/io/shard_timers.h"

namespace telvor {
namespace {

struct Mark : kl40::TimerEntry {
  Mark(int i, std::vector<int>& f) : kl40::TimerEntry(&Mark::fire), id(i), fired(f) {}
  static void fire(kl40::TimerEntry& e) {
    auto& m = static_cast<Mark&>(e);
    m.fired.push_back(m.id);
  }
  int id;
  std::vector<int>& fired;
};

constexpr std::uint64_t kHour = 3600 * 1000;

TEST(ShardTimers, DueNowFiresFromALaterHandlerInArmOrder) {
  asio::io_context io(1);
  ShardTimers timers(io);
  std::vector<int> fired;
  Mark a(1, fired), b(2, fired), c(3, fired);
  asio::post(io, [&] {
    timers.arm(b, 0);
    timers.arm(a, 0);
    timers.arm(c, 0);
    timers.cancel(c);
    EXPECT_TRUE(fired.empty()) << "fired inside arm()";
  });
  io.poll();
  io.poll();
  EXPECT_EQ(fired, (std::vector<int>{2, 1}));
  EXPECT_EQ(timers.armed_count(), 0u);
}

TEST(ShardTimers, AnEarlierDeadlineIsNotHeldBackByALaterOne) {
  asio::io_context io(1);
  ShardTimers timers(io);
  std::vector<int> fired;
  Mark far(1, fired), near(2, fired);
  timers.arm(far, kHour);  // the steady_timer now waits an hour
  io.poll();
  timers.arm(near, 0);
  io.poll();
  io.poll();
  EXPECT_EQ(fired, (std::vector<int>{2}));
  EXPECT_TRUE(far.armed());
  // Re-arming the far entry for now replaces its hour-long wait.
  timers.arm(far, 0);
  io.poll();
  io.poll();
  EXPECT_EQ(fired, (std::vector<int>{2, 1}));
  timers.arm(near, kHour);
  timers.cancel(near);
  io.poll();
  EXPECT_EQ(timers.armed_count(), 0u);
}

}  // namespace
}  // namespace telvor
