// A fake environment for GPRS sessions: a millisecond clock that only moves when told, a small
// event loop that runs the session's events through the library's own GprsDriver (the same event
// handling and send-running rule as the engine), a host that records every callback and keeps a
// command queue, and a device side that builds and reads packets with the protocol core.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "telvor/protocol/frame.h"
#include "telvor/protocol/gprs_driver.h"
#include "telvor/protocol/gprs_env.h"
#include "telvor/protocol/gprs_session.h"
#include "telvor/protocol/packet.h"

namespace telvor::testing {

// One host_set_hard_state call as recorded, stamped with the fake clock's time; tests subtract
// these stamps from earlier times to check how long a timer waited.
struct StateReport {
  bool svc;
  std::int32_t state;
  std::int32_t reason;
  std::uint64_t at;
};

// One host_read_gprs call; counting these is how the tests tell whether data was delivered,
// delivered again or held back.
struct Delivery {
  std::int32_t type;
  std::vector<std::uint8_t> data;
};

struct Trace {
  std::int32_t type;
  std::vector<std::uint8_t> plain;
  std::int32_t direction;
};

// One host_cmd_result call, with the command number read back little-endian from record bytes 0
// and 1 and the sequence from byte 2.
struct CmdResult {
  std::int32_t type;
  std::uint16_t number;
  std::uint8_t sequence;
  std::int32_t status;
};

// A datagram exactly as handed to send_datagram, still framed; decode_sent turns it back into a
// packet.
struct Sent {
  std::uint64_t at;
  GprsPeer peer;
  std::vector<std::uint8_t> framed;
};

// A command the fake host hands out through ZEB_GET_CMD_GPRS.
struct HostCommand {
  // Written little-endian into record bytes 0 and 1, and matched against the number read back on a
  // marking call.
  std::uint16_t number = 0;
  std::uint8_t sequence = 0;
  std::vector<std::uint8_t> bytes;
  // Set by the marking call (non-zero mark); a taken command is skipped by later fetches.
  bool taken = false;
  std::int32_t type = 0;  // packet type it is handed out for; 0 = any
};

// Plays two roles: the GprsEnv the session calls into, and the GprsDriver::Loop the driver posts
// events to. Timers are three optional slots, one per GprsTimer purpose, and posted events wait in
// a queue; run_until serves both by deadline, then by one shared arming order.
class FakeGprsEnv : public GprsEnv, private GprsDriver::Loop {
 public:
  // ---- environment --------------------------------------------------------------------------
  std::uint64_t now_ms() override { return now; }
  // Re-arming replaces that purpose's earlier deadline; the order number makes equal deadlines
  // fire in arming order.
  void arm_timer(GprsTimer purpose, std::uint32_t due_ms) override {
    timer(purpose) = Timer{now + due_ms, ++order};
  }
  void cancel_timer(GprsTimer purpose) override { timer(purpose).reset(); }
  // Counted, then forwarded to the driver, so attach must have run first or driver is still null.
  void request_send() override {
    ++send_requests;
    driver->request_send();
  }
  void send_datagram(const GprsPeer& peer, std::span<const std::uint8_t> framed) override {
    sent.push_back(Sent{now, peer, {framed.begin(), framed.end()}});
  }
  // One-shot read: a second call returns false until set_session_set_up runs again.
  bool take_session_set_up() override {
    const bool was = session_set_up;
    session_set_up = false;
    return was;
  }
  void set_session_set_up() override { session_set_up = true; }
  // other_bound lets a test stand in for another session of the same device having bound already.
  bool has_bound_session() override { return bound || other_bound; }
  bool is_bound_session() override { return bound; }
  void bind_session() override { bound = true; }
  bool service_mode() override { return svc_mode; }
  bool created_by_service_open() override { return created_by_svc; }

  void host_set_hard_state(bool svc, const std::uint8_t*, std::int32_t state,
                           std::int32_t reason) override {
    states.push_back(StateReport{svc, state, reason, now});
  }
  // The return value is refuse_data, so a test sets it to 1 to make the host refuse the data.
  std::int32_t host_read_gprs(std::int32_t type, const std::uint8_t*,
                              std::span<const std::uint8_t> data) override {
    deliveries.push_back(Delivery{type, {data.begin(), data.end()}});
    return refuse_data;
  }
  void host_trace(std::int32_t type, const std::uint8_t*, const GprsPeer&,
                  std::span<const std::uint8_t> plain, std::int32_t direction) override {
    traces.push_back(Trace{type, {plain.begin(), plain.end()}, direction});
  }
  // With mark 0 it fetches the first untaken command whose type is 0 or equals |type|, laying out
  // the record as number (bytes 0-1, little-endian), sequence (byte 2), length (bytes 3-4,
  // little-endian) and body from byte 5. For number 0x0102 that gives record[0] = 0x02 and
  // record[1] = 0x01. A non-zero mark reads the number back from the record and marks the matching
  // untaken command taken. Returns 1 when something matched, 0 otherwise.
  std::int32_t host_get_cmd_gprs(std::int32_t type, const std::uint8_t*, std::uint8_t* record,
                                 std::int32_t mark) override {
    get_cmd_calls.push_back({type, mark});
    if (mark == 0) {
      for (auto& c : commands) {
        if (c.taken || (c.type != 0 && c.type != type)) continue;
        // The record is cleared first so bytes from an earlier fetch do not survive past the new
        // body.
        std::memset(record, 0, kCommandRecordSize);
        record[0] = static_cast<std::uint8_t>(c.number);
        record[1] = static_cast<std::uint8_t>(c.number >> 8);
        record[2] = c.sequence;
        record[3] = static_cast<std::uint8_t>(c.bytes.size());
        record[4] = static_cast<std::uint8_t>(c.bytes.size() >> 8);
        std::memcpy(record + 5, c.bytes.data(), c.bytes.size());
        return 1;
      }
      return 0;
    }
    const std::uint16_t number = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
    // Sticky mode answers every mark with 1 and never sets taken, so the same command comes out of
    // each later fetch.
    if (sticky_commands) return 1;
    for (auto& c : commands) {
      if (c.number == number && !c.taken) {
        c.taken = true;
        return 1;
      }
    }
    return 0;
  }
  void host_cmd_result(std::int32_t type, const std::uint8_t*, const std::uint8_t* record,
                       std::int32_t status) override {
    results.push_back(CmdResult{type, static_cast<std::uint16_t>(record[0] | (record[1] << 8)),
                                record[2], status});
  }
  // Records the slot and flag of every call. With no host_key it returns 0; otherwise it copies 32
  // bytes only when both pointers are given and *len is at least 32, and returns 1 either way.
  std::int32_t host_get_cypher(bool svc, const std::uint8_t*, std::uint8_t* key,
                               std::int32_t* len, std::int32_t flag) override {
    cypher_calls.push_back({svc, flag});
    if (!host_key) return 0;
    if (key != nullptr && len != nullptr && *len >= 32) std::memcpy(key, host_key->data(), 32);
    return 1;
  }
  void log(std::string_view text) override { logs.emplace_back(text); }
  // A linear congruential step on rng, keeping the low byte; with the fixed seed the sealed
  // packets come out the same on every run.
  std::uint8_t random_byte() override { return static_cast<std::uint8_t>(rng = rng * 1103515245u + 12345u) ; }
  std::tm local_time() override { return clock_tm; }

  // ---- the engine's event loop --------------------------------------------------------------

  void attach(GprsSession* s) {
    // The driver shares send_running with this object, so tests can read whether a send is still
    // running after the driver finishes.
    driver = std::make_unique<GprsDriver>(static_cast<GprsDriver::Loop&>(*this), *s, send_running);
  }

  // Runs every event due up to and including |until|, moving the clock to each event's time and
  // finally to |until|.
  void run_until(std::uint64_t until) {
    // Each pass picks the earliest due event among the front of the posted queue and the three
    // timers, with ties broken by order. A handler may post or arm again, and the next pass sees
    // that. Events due after |until| stay where they are.
    for (;;) {
      int which = -1;
      std::uint64_t best_at = 0, best_order = 0;
      auto consider = [&](int w, std::uint64_t at, std::uint64_t ord) {
        if (at > until) return;
        if (which < 0 || at < best_at || (at == best_at && ord < best_order)) {
          which = w;
          best_at = at;
          best_order = ord;
        }
      };
      if (!posted.empty()) consider(0, posted.front().at, posted.front().order);
      if (session_timer) consider(1, session_timer->at, session_timer->order);
      if (send_delay_timer) consider(2, send_delay_timer->at, send_delay_timer->order);
      if (ack_timer) consider(3, ack_timer->at, ack_timer->order);
      if (which < 0) break;
      // The clock never moves backwards: an event posted at the current time is already due and
      // leaves now unchanged.
      if (best_at > now) now = best_at;
      switch (which) {
        case 0: {
          const int kind = posted.front().kind;
          posted.pop_front();
          driver->handle(static_cast<GprsEvent>(kind));
          break;
        }
        // Each timer slot is cleared before its handler runs, so the handler can arm the same
        // purpose again without its new deadline being lost.
        case 1:
          session_timer.reset();
          driver->handle(GprsEvent::SessionTimer);
          break;
        case 2:
          send_delay_timer.reset();
          driver->handle(GprsEvent::SendDelay);
          break;
        case 3:
          ack_timer.reset();
          driver->handle(GprsEvent::AckTimer);
          break;
      }
    }
    if (until > now) now = until;
  }
  void advance(std::uint64_t ms) { run_until(now + ms); }
  // Runs everything that is due now.
  void settle() { run_until(now); }

  // Stamped with the current time, so the event is due at once; it draws its order from the same
  // counter as the timers.
  void post(int kind) { posted.push_back(Posted{now, ++order, kind}); }
  void post(GprsEvent event) override { post(static_cast<int>(event)); }

  // ---- recorded traffic -----------------------------------------------------------------------

  std::uint64_t now = 1000000;
  bool session_set_up = false;
  bool bound = false;
  bool other_bound = false;
  bool svc_mode = false;
  bool created_by_svc = false;
  // Atomic because the driver holds a reference to it.
  std::atomic<bool> send_running{false};
  int send_requests = 0;
  std::int32_t refuse_data = 0;
  // Used to check that a host repeating one command does not keep the session busy.
  bool sticky_commands = false;  // the host hands out the same command whatever the marks say
  // While empty, host_get_cypher reports no key.
  std::optional<GostFullKey> host_key;
  std::uint32_t rng = 7;
  std::tm clock_tm{};

  std::vector<StateReport> states;
  std::vector<Delivery> deliveries;
  std::vector<Trace> traces;
  // Pairs of (packet type, mark) in call order.
  std::vector<std::pair<std::int32_t, std::int32_t>> get_cmd_calls;
  std::vector<CmdResult> results;
  // Pairs of (service slot, flag) in call order.
  std::vector<std::pair<bool, std::int32_t>> cypher_calls;
  std::vector<std::string> logs;
  std::vector<Sent> sent;
  std::deque<HostCommand> commands;

  // Prefix match: rfind with position 0 can only match at the start of the line.
  bool logged(std::string_view prefix) const {
    for (const auto& l : logs)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int count_logged(std::string_view prefix) const {
    int n = 0;
    for (const auto& l : logs)
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::vector<std::int32_t> state_codes() const {
    std::vector<std::int32_t> out;
    for (const auto& s : states) out.push_back(s.state);
    return out;
  }

 private:
  struct Timer {
    std::uint64_t at;
    std::uint64_t order;
  };
  struct Posted {
    std::uint64_t at;
    std::uint64_t order;
    int kind;
  };

  // Any purpose other than Session and SendDelay falls to the ack timer slot.
  std::optional<Timer>& timer(GprsTimer p) {
    switch (p) {
      case GprsTimer::Session: return session_timer;
      case GprsTimer::SendDelay: return send_delay_timer;
      default: return ack_timer;
    }
  }

  // Reports the loop as active in every case.
  bool active() override { return true; }

  std::unique_ptr<GprsDriver> driver;
  std::optional<Timer> session_timer, send_delay_timer, ack_timer;
  std::deque<Posted> posted;
  // One counter for timers and posted events, so ties between the two kinds also follow arming
  // order.
  std::uint64_t order = 0;
};

// ---- the device side ----------------------------------------------------------------------------

struct Item {
  std::uint8_t kind;
  std::vector<std::uint8_t> data;
};

// A packet as the device would send it, raw and without the outer checksum (what the frame
// decoder hands to the session).
inline std::vector<std::uint8_t> device_packet(const GprsSession::Id& id, const GostFullKey& key,
                                               std::uint8_t type, std::uint32_t tag,
                                               const std::vector<Item>& items, bool encrypted = true,
                                               GostRandomRecord* random = nullptr,
                                               bool fresh = true) {
  PacketBuffer p;
  // With encrypted false the cipher flag byte is 0, and the packet goes out in clear.
  p.StartNew(id, encrypted ? kCipherOn : 0, type);
  p.SetTimeTag(tag);
  for (const auto& it : items) p.AppendItem(it.kind, it.data);
  p.AppendInnerChecksum();
  // A zeroed random record is used when the caller does not want to pass in or see the random
  // bytes.
  GostRandomRecord local{};
  PacketSeal(p, key, random ? random : &local, fresh);
  return {p.Bytes().begin(), p.Bytes().end()};
}

// One datagram the session sent, unframed, opened and indexed.
struct Decoded {
  bool ok = false;
  PacketBuffer packet;
  std::vector<Item> items;
  std::uint32_t tag() const { return packet.TimeTag(); }
  std::uint8_t type() const { return packet.Type(); }
  bool has(std::uint8_t kind) const {
    for (const auto& i : items)
      if (i.kind == kind) return true;
    return false;
  }
};

// Keeps the last complete frame the FrameDecoder yields; no frame, a failed open or a bad inner
// checksum leaves ok false and items empty.
inline Decoded decode_sent(const std::vector<std::uint8_t>& framed, const GostFullKey& key) {
  Decoded d;
  FrameDecoder dec;
  std::vector<std::uint8_t> raw;
  dec.Feed(framed, [&](std::span<const std::uint8_t> f) { raw.assign(f.begin(), f.end()); });
  if (raw.empty()) return d;
  d.packet.Assign(raw);
  // The cipher flag is read before PacketOpen runs, and the inner checksum is checked only for
  // packets that were sent encrypted.
  const bool encrypted = d.packet.CipherFlag() == kCipherOn;
  if (PacketOpen(d.packet, &key, nullptr) != PacketVerdict::kOk) return d;
  if (encrypted && !d.packet.InnerChecksumOk()) return d;
  d.packet.IndexItems();
  // Items are copied out so the Decoded keeps its own bytes.
  for (std::size_t i = 0; i < d.packet.ItemCount(); ++i) {
    const auto it = d.packet.Item(i);
    d.items.push_back(Item{it.kind, {it.data.begin(), it.data.end()}});
  }
  d.ok = true;
  return d;
}

}  // namespace telvor::testing
