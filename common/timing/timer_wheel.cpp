/*
 * Keeps armed entries in a ring of 256 one-millisecond slots and in four further levels of 64
 * slots, each level's slot spanning 64 times the one below, with bitmaps hinting which slots are
 * occupied. arm() links an entry into the ring that covers its distance from now_, or straight
 * onto the due list. advance() jumps now_ from one next_wakeup() time to the next, cascades far
 * slots down a level at 256 ms boundaries, splices that millisecond's near slot onto the due list
 * and fires it. Entries are unlinked before their callback runs, so a callback sees them disarmed.
 */
#include "common/timing/timer_wheel.h"

#include <algorithm>
#include <bit>

namespace kl40 {
namespace {

// Offset from |start| to the first set bit of a 256-bit ring, or -1 when none is set.
int first_set_from(const std::array<std::uint64_t, 4>& bits, unsigned start) {
  const unsigned word = start >> 6;
  const unsigned bit = start & 63;
  // Bits at or after the start within its own word come first; for start 70 that is word 1 from
  // bit 6.
  if (const std::uint64_t w = bits[word] & (~std::uint64_t{0} << bit))
    return std::countr_zero(w) - static_cast<int>(bit);
  for (unsigned i = 1; i <= 4; ++i) {
    std::uint64_t w = bits[(word + i) & 3];
    // The next three words follow in ring order, then the start word below the start. From 70, a
    // lone bit 3 of word 0 gives 192 + 3 - 6 = 189, which is 3 - 70 + 256.
    if (i == 4) w &= (std::uint64_t{1} << bit) - 1;  // the first word again, below the start
    if (w) return static_cast<int>(i * 64) + std::countr_zero(w) - static_cast<int>(bit);
  }
  return -1;
}

}  // namespace

TimerWheel::TimerWheel(std::uint64_t now) : now_(now) {}

TimerWheel::~TimerWheel() {
  // Nulls each entry's links so that armed() is false for entries outliving the wheel, and empties
  // every ring.
  auto drop = [](TimerEntry& head) {
    for (TimerEntry* e = head.next_; e != &head;) {
      TimerEntry* next = e->next_;
      e->prev_ = e->next_ = nullptr;
      e = next;
    }
    head.prev_ = head.next_ = &head;
  };
  for (auto& head : near_) drop(head);
  for (auto& level : far_)
    for (auto& head : level) drop(head);
  drop(due_);
}

void TimerWheel::link_tail(TimerEntry& head, TimerEntry& entry) {
  // Inserts just before the head, which is the ring's tail, so a slot stays in arming order unless
  // a cascade adds older entries.
  entry.prev_ = head.prev_;
  entry.next_ = &head;
  head.prev_->next_ = &entry;
  head.prev_ = &entry;
}

void TimerWheel::unlink(TimerEntry& entry) {
  entry.prev_->next_ = entry.next_;
  entry.next_->prev_ = entry.prev_;
  entry.prev_ = entry.next_ = nullptr;
}

void TimerWheel::arm(TimerEntry& entry, std::uint64_t deadline) {
  // Cancelling first keeps an armed entry from being linked twice and keeps armed_ counting it
  // once.
  cancel(entry);
  entry.deadline_ = deadline;
  // A fresh, increasing number per arm makes a re-armed entry fire after entries armed earlier for
  // the same millisecond.
  entry.order_ = ++next_order_;
  ++armed_;
  if (deadline <= now_)
    link_tail(due_, entry);
  else
    place(entry);
}

void TimerWheel::cancel(TimerEntry& entry) {
  if (!entry.armed()) return;
  unlink(entry);
  --armed_;
}

// Puts an entry whose deadline is at or after now_ into the slot that covers it.
void TimerWheel::place(TimerEntry& entry) {
  std::uint64_t at = entry.deadline_;
  std::uint64_t delta = at - now_;
  // The slot is the deadline's low eight bits. No older lap shares it, because only distances
  // under 256 ms are placed here.
  if (delta < kNearSlots) {
    const auto slot = static_cast<std::size_t>(at & (kNearSlots - 1));
    link_tail(near_[slot], entry);
    near_bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    return;
  }
  if (delta >= kMaxSpan) {  // parked at the far end of the top level; placed again when it comes down
    // deadline_ itself is untouched; only the slot comes from the clamped time, and each later
    // cascade recomputes delta from deadline_.
    delta = kMaxSpan - 1;
    at = now_ + delta;
  }
  // Level L holds distances below 2^(8+6L), slotted by the deadline's bits from 8+6(L-1). At now
  // 0, deadline 1000 goes to level 1 slot 3, cascades at 768 and lands in near slot 232.
  for (unsigned level = 1; level <= kFarLevels; ++level) {
    if (delta < (std::uint64_t{1} << (shift_of(level) + kFarBits))) {
      const auto slot = static_cast<std::size_t>((at >> shift_of(level)) & (kFarSlots - 1));
      link_tail(far_[level - 1][slot], entry);
      far_bits_[level - 1] |= std::uint64_t{1} << slot;
      return;
    }
  }
}

void TimerWheel::cascade(unsigned level, std::size_t slot) {
  TimerEntry& head = far_[level - 1][slot];
  far_bits_[level - 1] &= ~(std::uint64_t{1} << slot);
  if (empty(head)) return;
  // The ring moves to a local head before re-placing, since place() may link an entry back into
  // this same slot; walking the slot itself would then never end.
  Head moving;
  moving.prev_ = head.prev_;
  moving.next_ = head.next_;
  moving.prev_->next_ = &moving;
  moving.next_->prev_ = &moving;
  head.prev_ = head.next_ = &head;
  while (!empty(moving)) {
    TimerEntry& e = *moving.next_;
    unlink(e);
    place(e);
  }
}

// Merge sort of a null-terminated run linked through next_, by arm order.
TimerEntry* TimerWheel::sort_by_order(TimerEntry* run) {
  // Splits at the middle with slow and fast pointers, then merges; taking |a| on equal orders
  // keeps the sort stable.
  if (run == nullptr || run->next_ == nullptr) return run;
  TimerEntry* slow = run;
  for (TimerEntry* fast = run->next_; fast != nullptr && fast->next_ != nullptr;
       fast = fast->next_->next_)
    slow = slow->next_;
  TimerEntry* second = slow->next_;
  slow->next_ = nullptr;
  TimerEntry* a = sort_by_order(run);
  TimerEntry* b = sort_by_order(second);
  Head head;
  TimerEntry* tail = &head;
  while (a != nullptr && b != nullptr) {
    TimerEntry*& take = (b->order_ < a->order_) ? b : a;
    tail->next_ = take;
    tail = take;
    take = take->next_;
  }
  tail->next_ = (a != nullptr) ? a : b;
  return head.next_;
}

// Moves the entries of one millisecond to the due list in arm order. Entries that came down from a
// higher level were armed before those placed here directly, so the slot is sorted when needed.
void TimerWheel::splice_near_slot(std::size_t slot) {
  TimerEntry& head = near_[slot];
  near_bits_[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63));
  if (empty(head)) return;
  bool sorted = true;
  // One pass over neighbouring pairs detects disorder, so an already ordered slot is never sorted.
  for (TimerEntry* e = head.next_; e->next_ != &head; e = e->next_)
    if (e->next_->order_ < e->order_) sorted = false;
  if (!sorted) {
    // Null-terminating the ring gives the plain run sort_by_order expects; link_tail rebuilds the
    // prev_ links afterwards.
    head.prev_->next_ = nullptr;
    TimerEntry* run = sort_by_order(head.next_);
    head.prev_ = head.next_ = &head;
    for (TimerEntry* e = run; e != nullptr;) {
      TimerEntry* next = e->next_;
      link_tail(head, *e);
      e = next;
    }
  }
  // Splices the whole ring onto due_'s tail in constant time, after entries already due, then
  // empties the slot.
  due_.prev_->next_ = head.next_;
  head.next_->prev_ = due_.prev_;
  head.prev_->next_ = &due_;
  due_.prev_ = head.prev_;
  head.prev_ = head.next_ = &head;
}

void TimerWheel::fire_due() {
  while (!empty(due_)) {
    // Unlinked and uncounted before the callback, so it may re-arm itself; entries armed for now_
    // join due_'s tail and fire in this same loop.
    TimerEntry& e = *due_.next_;
    unlink(e);
    --armed_;
    e.fire_(e);
  }
}

std::optional<std::uint64_t> TimerWheel::next_near_tick() const {
  for (;;) {
    // The search starts one millisecond after now_: at now_ 300 it starts at slot 45, and an entry
    // in slot 50 gives 305.
    const auto start = static_cast<unsigned>((now_ + 1) & (kNearSlots - 1));
    const int offset = first_set_from(near_bits_, start);
    if (offset < 0) return std::nullopt;
    const std::size_t slot = (start + static_cast<unsigned>(offset)) & (kNearSlots - 1);
    if (!empty(near_[slot])) return now_ + 1 + static_cast<std::uint64_t>(offset);
    // A stale bit (its entries were cancelled) is cleared and the scan repeats, which is why the
    // hint bitmaps are mutable.
    near_bits_[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63));
  }
}

// Start of the earliest block of |level| that holds an entry: the time it comes down a level.
std::optional<std::uint64_t> TimerWheel::next_far_block(unsigned level) const {
  const unsigned shift = shift_of(level);
  for (;;) {
    const std::uint64_t bits = far_bits_[level - 1];
    if (bits == 0) return std::nullopt;
    const std::uint64_t current = now_ >> shift;
    const auto start = static_cast<int>((current + 1) & (kFarSlots - 1));
    // Rotating puts the block after the current one at bit 0, so countr_zero counts blocks ahead;
    // bits is nonzero here. At now_ 0, level 1 slot 3 gives start 1, offset 2 and block 3 << 8 =
    // 768.
    const auto offset = static_cast<unsigned>(std::countr_zero(std::rotr(bits, start)));
    const std::size_t slot = (static_cast<unsigned>(start) + offset) & (kFarSlots - 1);
    if (!empty(far_[level - 1][slot])) return (current + 1 + offset) << shift;
    far_bits_[level - 1] &= ~(std::uint64_t{1} << slot);
  }
}

std::optional<std::uint64_t> TimerWheel::next_wakeup() const {
  if (!empty(due_)) return now_;
  if (armed_ == 0) return std::nullopt;
  std::optional<std::uint64_t> best = next_near_tick();
  for (unsigned level = 1; level <= kFarLevels; ++level) {
    const auto block = next_far_block(level);
    if (block && (!best || *block < *best)) best = block;
  }
  return best;
}

void TimerWheel::advance(std::uint64_t now) {
  fire_due();
  for (;;) {
    const auto tick = next_wakeup();
    if (!tick || *tick > now) break;
    now_ = *tick;
    // A 256 ms boundary brings down the level-1 slot. When that slot index is 0, a level-2 block
    // also begins, and so on upward, hence the break at a nonzero slot.
    if ((now_ & (kNearSlots - 1)) == 0) {
      for (unsigned level = 1; level <= kFarLevels; ++level) {
        const auto slot = static_cast<std::size_t>((now_ >> shift_of(level)) & (kFarSlots - 1));
        cascade(level, slot);
        if (slot != 0) break;
      }
    }
    splice_near_slot(static_cast<std::size_t>(now_ & (kNearSlots - 1)));
    fire_due();
  }
  // A |now| behind the wheel never moves it back.
  now_ = std::max(now_, now);
}

}  // namespace kl40
