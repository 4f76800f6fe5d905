/*
 * Holds the registration binding and routes received datagrams. route_datagram picks a frame ring
 * on a port with the GPRS type. That is the ring of the first session whose identifier starts the
 * datagram, fed on that session's shard; otherwise it is the port's fallback ring on the receive
 * chain. walk resolves each rebuilt frame, or the raw datagram when no frame completes, against
 * the port's index under the shared registry lock. hand_to then runs the result inline on the
 * session's shard or posts a bounded copy there.
 */
#include "telvor/io/runtime.h"

#include <asio/post.hpp>

#include <cstdio>

#include "telvor/io/session.h"
#include "telvor/protocol/gprs_session.h"

namespace telvor {

std::shared_ptr<DeviceSession> Registration::bound() const {
  std::lock_guard lock(mu_);
  return bound_.lock();
}

bool Registration::has_bound() const {
  std::lock_guard lock(mu_);
  // A destroyed session no longer counts as bound even before unbind_if runs, because the weak
  // pointer is checked too.
  return bound_raw_ != nullptr && !bound_.expired();
}

bool Registration::is_bound(const DeviceSession* s) const {
  std::lock_guard lock(mu_);
  return s != nullptr && bound_raw_ == s && !bound_.expired();
}

void Registration::bind(const std::shared_ptr<DeviceSession>& s) {
  std::lock_guard lock(mu_);
  bound_ = s;
  bound_raw_ = s.get();
}

// Only the bound session clears the binding, so a call from a session that has since been replaced
// leaves the newer binding in place.
void Registration::unbind_if(const DeviceSession* s) {
  std::lock_guard lock(mu_);
  if (bound_raw_ == s) {
    bound_.reset();
    bound_raw_ = nullptr;
  }
}

Runtime::Runtime(const LinkSettings& settings, bool threads, unsigned shards)
    : host(settings), engine(threads, 0, shards) {}

Runtime::~Runtime() {
  // Runs before any member is destroyed, so handlers stop before the registrations and ports,
  // declared after the engine, go away.
  engine.shutdown();
}

PortEntry* Runtime::find_port(std::uint16_t number) const {
  for (const auto& p : ports)
    if (p->number == number) return p.get();
  return nullptr;
}

std::shared_ptr<Registration> Runtime::find_registration(const DeviceId& id) const {
  auto it = registrations.find(id_key(id));
  return it == registrations.end() ? nullptr : it->second;
}

template <class Handler>
void Runtime::hand_to(const std::shared_ptr<DeviceSession>& s, std::span<const std::uint8_t> bytes,
                      const AddressRecord& from, Handler handler) {
  if (s->executor().running_in_this_thread()) {
    handler(*s, bytes, from);
    return;
  }
  // One hand-off to the session's shard. What waits there for one session is bounded, so that a
  // flood of one identifier costs a fixed amount of memory and delays no other session.
  if (s->backlog.fetch_add(1, std::memory_order_relaxed) >= kSessionBacklogCap) {
    s->backlog.fetch_sub(1, std::memory_order_relaxed);
    datagrams_dropped.fetch_add(1, std::memory_order_relaxed);
    if (!s->dropping.exchange(true)) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "telvor.dll::ThreadProcess - session backlog full (ID %02X%02X%02X%02X%02X%02X), "
                    "datagrams dropped",
                    s->id[0], s->id[1], s->id[2], s->id[3], s->id[4], s->id[5]);
      host.call_log(line);
    }
    return;
  }
  // The bytes are copied because the posted handler runs after this call has returned.
  asio::post(s->executor(), [s, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end()), from,
                             handler = std::move(handler)] {
    handler(*s, copy, from);
    if (s->backlog.fetch_sub(1, std::memory_order_relaxed) == 1) s->dropping.store(false);
  });
}

void Runtime::route_datagram(PortEntry& port, std::span<const std::uint8_t> datagram,
                             const AddressRecord& from) {
  if (datagram.empty()) return;
  // Counted once the datagram has been handed on (or dropped), so that a reader of the counter
  // knows routing of that datagram is over.
  struct CountWhenDone {
    std::atomic<std::uint64_t>& counter;
    ~CountWhenDone() { counter.fetch_add(1, std::memory_order_release); }
  } count_when_done{datagrams_routed};
  try {
    bool raw_given = false;
    if (!port.has_type(kChannelGprs)) {
      walk(port, nullptr, std::nullopt, datagram, from, raw_given);
      return;
    }
    std::shared_ptr<DeviceSession> ring_owner;
    DeviceId peek{};
    // The index is read under the shared lock, but the ring is fed on the owner's shard after the
    // lock is released.
    if (FramePeekIdentifier(datagram, peek)) {
      std::shared_lock lock(registry_mu);
      const std::int64_t slot = port.first_slot(peek);
      if (slot >= 0) ring_owner = port.table[static_cast<std::size_t>(slot)];
    }
    if (ring_owner) {
      hand_to(ring_owner, datagram, from, [this, &port](DeviceSession& s, std::span<const std::uint8_t> bytes,
                                                         const AddressRecord& sender) {
        bool given = false;
        try {
          const std::size_t frames = s.ring().Feed(bytes, [&](std::span<const std::uint8_t> frame) {
            // Passing &s lets a frame or raw datagram meant for this same session run inline
            // instead of being posted again.
            walk(port, &s, frame, bytes, sender, given);
          });
          if (frames == 0) walk(port, &s, std::nullopt, bytes, sender, given);
        } catch (...) {
          // A handler that fails loses this datagram only.
        }
      });
      return;
    }
    const std::size_t frames = port.fallback_ring.Feed(datagram, [&](std::span<const std::uint8_t> frame) {
      walk(port, nullptr, frame, datagram, from, raw_given);
    });
    if (frames == 0) walk(port, nullptr, std::nullopt, datagram, from, raw_given);
  } catch (...) {
    // Out of memory or a failing handler: this datagram is lost, the receive goes on.
  }
}

void Runtime::walk(PortEntry& port, const DeviceSession* on_shard_of,
                   std::optional<std::span<const std::uint8_t>> frame,
                   std::span<const std::uint8_t> datagram, const AddressRecord& from,
                   bool& raw_given) {
  std::shared_ptr<DeviceSession> frame_target;
  std::shared_ptr<DeviceSession> raw_target;
  bool unclaimed = false;
  DeviceId fid{};
  {
    std::shared_lock lock(registry_mu);
    const DeviceId aid = from.as_identifier();
    const std::int64_t s_addr = port.first_slot(aid);
    std::int64_t s_frame = -1;
    // A frame takes part only if it has at least six bytes and its identifier is registered;
    // otherwise only the sender address can choose.
    if (frame && frame->size() >= 6) {
      fid = device_id_from(frame->data());
      if (find_registration(fid)) s_frame = port.first_slot(fid);
    }
    // The session in the earlier slot wins. A frame owner in slot 3 beats an address owner in slot
    // 5, but an address owner in slot 2 takes the raw datagram instead.
    if (s_frame >= 0 && (s_addr < 0 || s_frame <= s_addr)) {
      frame_target = port.table[static_cast<std::size_t>(s_frame)];
    } else if (s_addr >= 0) {
      raw_target = port.table[static_cast<std::size_t>(s_addr)];
    } else if (frame && frame->size() >= 6) {
      // Reported only when the port holds some session not carrying that identifier. For example,
      // with live 3 and none carrying it, 3 > 0 reports, while a port with no sessions never does.
      unclaimed = port.live > port.count_with(fid);
    }
  }

  if (frame_target) {
    if (frame_target->type != kChannelGprs || id_all_zero(frame_target->id) ||
        !frame_target->active.load())
      return;
    if (frame_target.get() == on_shard_of) {
      frame_target->gprs_input(from, *frame);
    } else {
      hand_to(frame_target, *frame, from,
              [](DeviceSession& s, std::span<const std::uint8_t> bytes, const AddressRecord& sender) {
                s.gprs_input(sender, bytes);
              });
    }
    return;
  }
  if (raw_target) {
    // raw_given is shared by every frame of one datagram, so the raw datagram is delivered at most
    // once.
    if (raw_given) return;
    raw_given = true;
    if (raw_target.get() == on_shard_of) {
      raw_target->station_input(from, datagram);
    } else {
      hand_to(raw_target, datagram, from,
              [](DeviceSession& s, std::span<const std::uint8_t> bytes, const AddressRecord& sender) {
                s.station_input(sender, bytes);
              });
    }
    return;
  }
  if (!unclaimed) return;
  frames_unclaimed.fetch_add(1, std::memory_order_relaxed);
  // Every unclaimed frame is counted, but the host hears of a new identifier only when a packet
  // type comes back.
  if (auto type = gprs_unknown_id_packet_type(*frame)) {
    host.call_new_id(*type, fid.data());
    host.call_log(kLogNewIdInGprs);
  }
}

}  // namespace telvor
