// A device session: one channel type, identifier, unit number and port. It lives in its port's
// table and is owned by shared pointers: the table, the registries and every pending handler, so
// Close unlinks it and its memory goes when the last handler lets go. Every handler of one session
// runs on the session's shard, one after another on the shard's thread.
#pragma once

#include <asio/io_context.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "telvor/io/events.h"
#include "telvor/io/ids.h"
#include "telvor/io/shard_timers.h"
#include "telvor/protocol/frame.h"
#include "telvor/station/block_table.h"
#include "telvor/station/outgoing.h"
#include "telvor/station/session_words.h"

namespace telvor {

class Runtime;
class GprsBinding;
class PingBinding;
struct PortEntry;
struct Registration;

// Datagrams that may wait for one session on its shard; a flood beyond it is dropped.
inline constexpr std::uint32_t kSessionBacklogCap = 256;

// Transport of a session.
enum class Transport : std::uint8_t { Serial = 0, Udp = 1 };

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
 public:
  DeviceSession(Runtime& rt, std::int32_t type, const DeviceId& id, std::uint16_t unit,
                PortEntry* port, std::shared_ptr<Registration> reg, bool service_open);
  ~DeviceSession();

  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // ---- identity -------------------------------------------------------------------------------
  const std::int32_t type;
  const DeviceId id;
  const std::uint16_t unit;
  const Transport transport = Transport::Udp;
  PortEntry* const port;  // owned by the registry; outlives every session
  const std::shared_ptr<Registration> registration;
  const bool service_open;  // created by Open_svc (the key came from ZEB_GET_CYPHER_SVC)

  Runtime& runtime() { return rt_; }
  // The executor of the session's shard: whatever runs there runs in order with the session's
  // other events and never beside them.
  asio::io_context::executor_type& executor() { return executor_; }

  // ---- flags (any thread) ----------------------------------------------------------------------
  std::atomic<bool> active{false};
  std::atomic<bool> receiving{false};
  std::atomic<bool> send_running{false};
  std::atomic<bool> service_session{false};
  // Requests of GetMac, Set_tcp_ip_addr and Set_range_ip_addr, carried out by the station protocol.
  std::atomic<bool> req_get_mac{false};
  std::atomic<bool> req_get_mac_companion{false};
  std::atomic<bool> req_set_addresses{false};
  std::atomic<bool> req_set_ranges{false};
  std::atomic<bool> ranges_acknowledged{false};
  // Mirror of the GPRS session's "has a reply template" (the exports read it).
  std::atomic<bool> has_reply_template{false};
  // Datagrams handed to the session's shard and not yet handled; routing drops beyond the cap and
  // logs once per burst of drops.
  std::atomic<std::uint32_t> backlog{0};
  std::atomic<bool> dropping{false};
  // Slot in the port table (under the registry lock).
  std::uint32_t slot = 0;

  // ---- data guarded by data_mu (host thread and handlers) -------------------------------------
  std::mutex data_mu;
  std::array<std::uint8_t, 40> key{};
  bool keyed = false;
  BlockTable blocks;
  OutgoingQueue outgoing;  // Write pushes at the front
  SessionWords words;

  // ---- shard only ----------------------------------------------------------------------------
  // The session's reassembly ring, made when its first datagram arrives (an idle session has none).
  FrameDecoder& ring() {
    if (!ring_) ring_ = std::make_unique<FrameDecoder>();
    return *ring_;
  }

  // Key size of the session's channel type (40 for types 4 and 5, else 32).
  std::size_t key_size() const { return (type == 4 || type == 5) ? 40 : 32; }

  // GPRS side of a channel type 6 session (null for the other types).
  GprsBinding* gprs() { return gprs_.get(); }
  void attach_gprs(std::unique_ptr<GprsBinding> g);

  // Ping schedule of the session, made when it is first asked for (shard only).
  PingBinding& ping_binding();
  PingBinding* ping() { return ping_.get(); }

  // ---- events ---------------------------------------------------------------------------------

  // Posts |kind| to the session's shard.
  void post_event(EventKind kind);
  // Runs the handler of |kind| (on the shard).
  void dispatch(EventKind kind);
  // Send request: sets the send-running flag and posts SendRequest unless it was set.
  void request_send();

  // Arms the timer of |purpose| for |due_ms| (replacing the previous one) on the shard's timer
  // wheel; on expiry the event of the purpose is run on the shard when the session is still
  // active. An armed timer keeps the session alive. Shard only.
  void arm_timer(TimerPurpose purpose, std::uint64_t due_ms);
  // Cancels the timer of |purpose| (shard only); its event will not come.
  void cancel_timer(TimerPurpose purpose);
  // Cancels every timer (shard only).
  void stop_timers();

  // Hands a frame without its check bytes to the GPRS input (shard only).
  void gprs_input(const AddressRecord& from, std::span<const std::uint8_t> frame);
  // Hands a raw datagram to the station input (shard only).
  void station_input(const AddressRecord& from, std::span<const std::uint8_t> datagram);

  // Sends |bytes| to |to| through the port's socket. 0 started, -1 not active or no socket.
  int send(const AddressRecord& to, std::span<const std::uint8_t> bytes, bool immediate = false);

  // The closing step that must run on the shard: timers stopped, pinging stopped, GPRS session
  // closed.
  void stop_on_shard();

 private:
  // One timer of the session on the shard's wheel.
  struct Timer : kl40::TimerEntry {
    explicit Timer(DeviceSession* s) : kl40::TimerEntry(&DeviceSession::on_timer), owner(s) {}
    DeviceSession* owner;
  };
  static void on_timer(kl40::TimerEntry& entry);
  void timer_disarmed();

  Runtime& rt_;
  asio::io_context::executor_type executor_;
  ShardTimers& shard_timers_;
  std::array<Timer, kTimerPurposes> timers_;
  // Holds the session while one of its timers is armed (the wheel holds plain entries).
  std::shared_ptr<DeviceSession> timer_hold_;
  std::uint8_t timers_armed_ = 0;
  std::unique_ptr<GprsBinding> gprs_;
  std::unique_ptr<PingBinding> ping_;
  std::unique_ptr<FrameDecoder> ring_;
};

}  // namespace telvor
