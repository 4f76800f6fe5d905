/*
 * Exercises a timer wheel whose entries fire through a callback once the wheel is advanced to or
 * past their deadline, in deadline order and, within one millisecond, in arm order. Probe entries
 * record their id and the wheel's time when they fire, and may run an action inside the callback
 * to arm or cancel entries during an advance. Fixture owns a wheel and its probes; scripted cases
 * run arm, cancel and advance steps against an expected firing list. Separate tests cover
 * callbacks that change the wheel, next_wakeup, destruction and a long random run checked against
 * an ordered map.
 */
#include "common/timing/timer_wheel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kl40 {
namespace {

using Fired = std::vector<std::pair<int, std::uint64_t>>;  // entry id, wheel time when it fired

// An entry that records when it fires and may run an action from inside its callback.
struct Probe : TimerEntry {
  // The wheel calls back with a TimerEntry reference, so on_fire casts it back to the Probe that
  // holds it.
  Probe(int i, TimerWheel& w, Fired& f) : TimerEntry(&Probe::on_fire), id(i), wheel(w), fired(f) {}
  static void on_fire(TimerEntry& e) {
    auto& p = static_cast<Probe&>(e);
    // Records now() rather than the deadline: an entry armed for a time already past shows the
    // advance that fired it.
    p.fired.emplace_back(p.id, p.wheel.now());
    if (p.action) p.action(p);
  }
  int id;
  TimerWheel& wheel;
  Fired& fired;
  std::function<void(Probe&)> action;
};

struct Fixture {
  // start is the wheel's first now(); probes are numbered 0..entries-1, the same as their index.
  explicit Fixture(std::uint64_t start, int entries = 8) : wheel(start) {
    for (int i = 0; i < entries; ++i) probes.push_back(std::make_unique<Probe>(i, wheel, fired));
  }
  Probe& operator[](int i) { return *probes[static_cast<std::size_t>(i)]; }
  Fired fired;
  std::vector<std::unique_ptr<Probe>> probes;
  TimerWheel wheel;  // destroyed first: it leaves the probes still armed disarmed
};

// One step of a scripted case: arm entry |id| for |at|, cancel it, or advance the wheel to |at|.
struct Step {
  // at is unused for Cancel, and id is -1 for Advance.
  enum Op { Arm, Cancel, Advance } op;
  int id;
  std::uint64_t at;
};
Step arm(int id, std::uint64_t at) { return {Step::Arm, id, at}; }
Step cancel(int id) { return {Step::Cancel, id, 0}; }
Step advance(std::uint64_t at) { return {Step::Advance, -1, at}; }

struct Case {
  std::string name;
  std::uint64_t start;
  std::vector<Step> steps;
  Fired expected;
};

class TimerWheelScript : public ::testing::TestWithParam<Case> {};

TEST_P(TimerWheelScript, FiresInDeadlineThenArmOrder) {
  const Case& c = GetParam();
  Fixture f(c.start);
  for (const Step& s : c.steps) {
    switch (s.op) {
      case Step::Arm: f.wheel.arm(f[s.id], s.at); break;
      case Step::Cancel: f.wheel.cancel(f[s.id]); break;
      case Step::Advance: f.wheel.advance(s.at); break;
    }
  }
  EXPECT_EQ(f.fired, c.expected);
  // Afterwards no probe may still be armed for a time the wheel has already reached.
  for (auto& p : f.probes) EXPECT_FALSE(p->armed() && p->deadline() <= f.wheel.now()) << p->id;
}

// Milliseconds in a day: 24 * 3600 * 1000 = 86,400,000.
constexpr std::uint64_t kDay = 24ull * 3600 * 1000;

// In advance_backwards_fires_only_what_is_due, advance(400) from 500 leaves now() at 500, so entry
// 1, armed for 100, fires with 500 at advance(450) while entry 0 at 501 stays armed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerWheelScript,
    ::testing::Values(
        Case{"same_ms_in_arm_order", 0,
             {arm(0, 10), arm(1, 10), arm(2, 5), arm(3, 10), advance(20)},
             {{2, 5}, {0, 10}, {1, 10}, {3, 10}}},
        Case{"rearm_earlier_fires_once", 0,
             {arm(0, 100), arm(0, 50), advance(60), advance(200)}, {{0, 50}}},
        Case{"rearm_later_waits", 0,
             {arm(0, 50), arm(0, 100), advance(99), advance(100)}, {{0, 100}}},
        Case{"rearm_moves_to_back_of_its_ms", 0,
             {arm(0, 10), arm(1, 10), arm(0, 10), advance(10)}, {{1, 10}, {0, 10}}},
        Case{"cancel_then_nothing", 0, {arm(0, 10), arm(1, 11), cancel(0), advance(50)}, {{1, 11}}},
        Case{"cancel_unarmed_is_harmless", 0, {cancel(0), arm(0, 3), advance(3)}, {{0, 3}}},
        Case{"due_or_past_fires_at_next_advance_even_same_time", 500,
             {arm(0, 500), arm(1, 10), advance(500)}, {{0, 500}, {1, 500}}},
        Case{"advance_backwards_fires_only_what_is_due", 500,
             {arm(0, 501), advance(400), arm(1, 100), advance(450)}, {{1, 500}}},
        Case{"exactly_one_turn_and_beyond", 0,
             {arm(0, 255), arm(1, 256), arm(2, 257), arm(3, 511), arm(4, 512), advance(1000)},
             {{0, 255}, {1, 256}, {2, 257}, {3, 511}, {4, 512}}},
        Case{"far_levels_fire_on_their_ms", 3,
             {arm(0, 300), arm(1, 16384 + 7), arm(2, 70000), arm(3, 5000000), arm(4, 40 * kDay + 1),
              advance(100 * kDay)},
             {{0, 300}, {1, 16391}, {2, 70000}, {3, 5000000}, {4, 40 * kDay + 1}}},
        Case{"beyond_the_whole_wheel_span", 12345,
             {arm(0, 12345 + (1ull << 33) + 17), arm(1, 12345 + (1ull << 32)), advance(1ull << 40)},
             {{1, 12345 + (1ull << 32)}, {0, 12345 + (1ull << 33) + 17}}},
        // Entries armed long before their millisecond come down a level later than entries armed
        // close to it; they still fire first.
        Case{"cascaded_before_direct_in_same_ms", 0,
             {arm(0, 300), arm(1, 300), advance(250), arm(2, 300), arm(3, 299), advance(300)},
             {{3, 299}, {0, 300}, {1, 300}, {2, 300}}},
        Case{"two_levels_down_into_one_ms", 0,
             {arm(0, 20000), advance(16000), arm(1, 20000), advance(19900), arm(2, 20000),
              advance(20000)},
             {{0, 20000}, {1, 20000}, {2, 20000}}},
        Case{"start_near_level_boundaries", (1ull << 20) - 2,
             {arm(0, (1ull << 20) - 1), arm(1, 1ull << 20), arm(2, (1ull << 20) + 300),
              advance(1ull << 21)},
             {{0, (1ull << 20) - 1}, {1, 1ull << 20}, {2, (1ull << 20) + 300}}}),
    [](const auto& info) { return info.param.name; });

// Entry 0's callback cancels entry 1 before its turn in the same millisecond, so only 0 and 2 fire
// and nothing stays armed.
TEST(TimerWheel, CallbackCancelsAnotherOfTheSameMs) {
  Fixture f(0);
  f[0].action = [&](Probe&) { f.wheel.cancel(f[1]); };
  f.wheel.arm(f[0], 10);
  f.wheel.arm(f[1], 10);
  f.wheel.arm(f[2], 10);
  f.wheel.advance(10);
  EXPECT_EQ(f.fired, (Fired{{0, 10}, {2, 10}}));
  EXPECT_FALSE(f[1].armed());
  EXPECT_EQ(f.wheel.armed_count(), 0u);
}

// Trace: at 10, entry 0 fires, re-arms for 20 and arms 1 for 10, which fires next; at 20, entries
// 2, 0 and 1 fire; at 30, 0 fires without re-arming, since now is not below 30, and 1 fires once
// more.
TEST(TimerWheel, CallbackRearmsItselfAndArmsOthersForNow) {
  Fixture f(0);
  f[0].action = [&](Probe& p) {
    if (f.wheel.now() < 30) f.wheel.arm(p, f.wheel.now() + 10);  // periodic
    f.wheel.arm(f[1], f.wheel.now());  // due at once: fires in this advance, after what is due
  };
  f.wheel.arm(f[0], 10);
  f.wheel.arm(f[2], 20);
  f.wheel.advance(100);
  // Entry 2 was armed for 20 before entry 0 re-armed itself for 20.
  EXPECT_EQ(f.fired, (Fired{{0, 10}, {1, 10}, {2, 20}, {0, 20}, {1, 20}, {0, 30}, {1, 30}}));
}

// A re-arm followed by a cancel inside the callback leaves nothing pending, so next_wakeup is
// empty.
TEST(TimerWheel, CallbackCancelsItselfAfterRearm) {
  Fixture f(0);
  f[0].action = [&](Probe& p) {
    f.wheel.arm(p, 20);
    f.wheel.cancel(p);
  };
  f.wheel.arm(f[0], 10);
  f.wheel.advance(100);
  EXPECT_EQ(f.fired, (Fired{{0, 10}}));
  EXPECT_FALSE(f.wheel.next_wakeup().has_value());
}

// due is the deadline clamped to start, so W{1000, 900} expects a wakeup at 1000; the first wakeup
// must equal due only where exact is set.
TEST(TimerWheel, NextWakeupIsExactWhenNearAndNeverLate) {
  struct W {
    std::uint64_t start, deadline;
    bool exact;
  };
  for (const W w : {W{0, 1, true}, W{0, 255, true}, W{100, 355, true}, W{1000, 1000, true},
                    W{1000, 900, true}, W{0, 256, false}, W{0, 40000, false},
                    W{7, 3 * kDay, false}, W{5, 1ull << 35, false}}) {
    Fixture f(w.start);
    f.wheel.arm(f[0], w.deadline);
    const auto first = f.wheel.next_wakeup();
    ASSERT_TRUE(first.has_value());
    const std::uint64_t due = std::max(w.deadline, w.start);
    if (w.exact) {
      EXPECT_EQ(*first, due) << w.deadline;
    }
    // Driving the wheel only at the times it asks for reaches the deadline exactly, in few steps.
    int wakeups = 0;
    // Runs until the entry fires or the wheel reports no wakeup; no requested time may pass due.
    for (auto next = first; next && f.fired.empty(); next = f.wheel.next_wakeup()) {
      EXPECT_LE(*next, due);
      f.wheel.advance(*next);
      ++wakeups;
    }
    EXPECT_EQ(f.fired, (Fired{{0, due}})) << w.deadline;
    EXPECT_LE(wakeups, 12) << w.deadline;
    EXPECT_FALSE(f.wheel.next_wakeup().has_value());
  }
}

TEST(TimerWheel, DestroyedWheelLeavesEntriesDisarmed) {
  Fired fired;
  auto wheel = std::make_unique<TimerWheel>(0);
  // near and far are armed for very different spans, and both outlive the wheel.
  Probe near(0, *wheel, fired), far(1, *wheel, fired);
  wheel->arm(near, 5);
  wheel->arm(far, 1ull << 30);
  wheel.reset();
  EXPECT_FALSE(near.armed());
  EXPECT_FALSE(far.armed());
}

// Random arms, re-arms, cancels and advances of many entries over every level, checked against a
// plain ordered map of (deadline, arm order).
TEST(TimerWheel, MatchesAnOrderedModel) {
  // A fixed seed makes every run draw the same sequence.
  std::mt19937_64 rng(20261211);
  constexpr int kEntries = 200;
  Fixture f(987654, kEntries);
  // order grows with every arm, so equal due times sort in arm order, the rule the wheel keeps; a
  // re-armed entry gets a new order.
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> model;  // (due, order) -> id
  std::vector<std::pair<std::uint64_t, std::uint64_t>> key_of(kEntries, {0, 0});
  std::vector<bool> in_model(kEntries, false);
  std::uint64_t order = 0;
  Fired expected;
  // Advances draw from the first four spans only and arms from all six, so far deadlines pile up
  // until the final advance.
  const std::uint64_t spans[] = {3, 300, 20000, 2000000, 300000000, 1ull << 33};

  auto drop = [&](int id) {
    if (in_model[id]) model.erase(key_of[id]);
    in_model[id] = false;
  };
  for (int round = 0; round < 20000; ++round) {
    const int id = static_cast<int>(rng() % kEntries);
    switch (rng() % 8) {
      case 0:
        f.wheel.cancel(f[id]);
        drop(id);
        break;
      case 1: {  // advance, then take everything due off the model in its order
        const std::uint64_t to = f.wheel.now() + rng() % spans[rng() % 4];
        f.wheel.advance(to);
        // Everything at or before the advance target leaves the model in key order, which is the
        // firing order expected from the wheel.
        while (!model.empty() && model.begin()->first.first <= to) {
          const auto [key, who] = *model.begin();
          expected.emplace_back(who, key.first);
          model.erase(model.begin());
          in_model[who] = false;
        }
        break;
      }
      default: {
        const std::uint64_t at = f.wheel.now() + rng() % spans[rng() % 6];
        f.wheel.arm(f[id], at);
        // A re-arm replaces the entry's earlier model key, as arming an armed entry replaces its
        // deadline.
        drop(id);
        key_of[id] = {std::max(at, f.wheel.now()), ++order};
        model.emplace(key_of[id], id);
        in_model[id] = true;
        break;
      }
    }
    // The wheel's armed count must match the model after every round; the round number is printed
    // on a mismatch.
    ASSERT_EQ(f.wheel.armed_count(), model.size()) << round;
  }
  // 2^34 past now covers the longest span, 2^33, so every entry still armed fires, and the rest of
  // the model is appended in order.
  f.wheel.advance(f.wheel.now() + (1ull << 34));
  for (const auto& [key, who] : model) expected.emplace_back(who, key.first);
  ASSERT_EQ(f.fired.size(), expected.size());
  EXPECT_EQ(f.fired, expected);
}

}  // namespace
}  // namespace kl40
