// A hierarchical timer wheel with 1 ms resolution, free of any I/O or clock of its own: the owner
// tells it what time it is (advance) and asks when it next has work (next_wakeup).
//
// Entries are intrusive: the owner embeds a TimerEntry in its own object, so arming, re-arming and
// cancelling are a few pointer writes and never allocate. Entries due in the same millisecond fire
// in the order they were (last) armed; entries of different milliseconds fire in deadline order.
// A callback may arm, re-arm or cancel any entry, itself included, and an entry it arms for a
// time already reached fires within the same advance(), after the entries already due.
//
// Not thread-safe: one wheel belongs to one thread (one event loop).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kl40 {

class TimerWheel;

class TimerEntry {
 public:
  // Called by TimerWheel::advance() when the entry is due; the entry is no longer armed then.
  using Fire = void (*)(TimerEntry&);

  explicit TimerEntry(Fire fire) : fire_(fire) {}
  // An armed entry must be cancelled (or its wheel gone) before it is destroyed.
  ~TimerEntry() = default;
  TimerEntry(const TimerEntry&) = delete;
  TimerEntry& operator=(const TimerEntry&) = delete;

  bool armed() const { return next_ != nullptr; }
  // The time the entry was armed for (meaningful while armed).
  std::uint64_t deadline() const { return deadline_; }

 private:
  friend class TimerWheel;

  TimerEntry* prev_ = nullptr;
  TimerEntry* next_ = nullptr;  // null while not armed
  std::uint64_t deadline_ = 0;
  std::uint64_t order_ = 0;  // arm order, for entries of one millisecond
  Fire fire_ = nullptr;
};

class TimerWheel {
 public:
  // |now| is the wheel's starting time in milliseconds.
  explicit TimerWheel(std::uint64_t now = 0);
  // Leaves every entry disarmed.
  ~TimerWheel();
  TimerWheel(const TimerWheel&) = delete;
  TimerWheel& operator=(const TimerWheel&) = delete;

  // Arms |entry| for |deadline| (absolute milliseconds), disarming it first when it is armed. A
  // deadline at or before now() makes it due at once: it fires at the next advance().
  void arm(TimerEntry& entry, std::uint64_t deadline);
  // Disarms |entry| (armed on this wheel); a no-op when it is not armed.
  void cancel(TimerEntry& entry);

  // Moves the wheel to |now| and fires every entry whose deadline is at or before it. A |now|
  // before the wheel's time fires only what is already due.
  void advance(std::uint64_t now);

  // The earliest time at which advance() has work: never later than the earliest deadline, and
  // exactly it when that deadline lies within 256 ms or is already due. Nothing when no entry is
  // armed. Far deadlines are reached through a few earlier wake-ups that sort them closer.
  std::optional<std::uint64_t> next_wakeup() const;

  std::uint64_t now() const { return now_; }
  std::size_t armed_count() const { return armed_; }

 private:
  static constexpr unsigned kNearBits = 8;  // level 0: one slot per millisecond
  static constexpr unsigned kFarBits = 6;   // levels 1 and up
  static constexpr unsigned kFarLevels = 4;
  static constexpr std::size_t kNearSlots = std::size_t{1} << kNearBits;
  static constexpr std::size_t kFarSlots = std::size_t{1} << kFarBits;
  // Deadlines further than this are parked in the top level and sorted again when they come down.
  static constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << (kNearBits + kFarBits * kFarLevels);

  // The head of one slot's ring of entries.
  struct Head : TimerEntry {
    Head() : TimerEntry(nullptr) { prev_ = next_ = this; }
  };

  static unsigned shift_of(unsigned level) { return kNearBits + kFarBits * (level - 1); }

  void place(TimerEntry& entry);
  void cascade(unsigned level, std::size_t slot);
  void fire_due();
  void splice_near_slot(std::size_t slot);
  std::optional<std::uint64_t> next_far_block(unsigned level) const;
  std::optional<std::uint64_t> next_near_tick() const;

  static TimerEntry* sort_by_order(TimerEntry* run);
  static void link_tail(TimerEntry& head, TimerEntry& entry);
  static void unlink(TimerEntry& entry);
  static bool empty(const TimerEntry& head) { return head.next_ == &head; }

  std::uint64_t now_;
  std::uint64_t next_order_ = 0;
  std::size_t armed_ = 0;
  std::array<Head, kNearSlots> near_;
  std::array<std::array<Head, kFarSlots>, kFarLevels> far_;
  // Occupancy hints: a clear bit means an empty slot; a set bit may be stale after a cancel and is
  // cleared when a scan finds the slot empty.
  mutable std::array<std::uint64_t, kNearSlots / 64> near_bits_{};
  mutable std::array<std::uint64_t, kFarLevels> far_bits_{};
  Head due_;  // entries due now, in firing order
};

}  // namespace kl40
