/*
 * Carries out each C export against the runtime. Registrations map a device identifier to its
 * sessions, and ports hold the sockets and slot tables those sessions sit in. Calls from the host
 * thread take registry_mu, shared to look up and unique to change tables, then hand work that
 * touches session state to the session's shard through asio::post, where `active` is checked again
 * so a session closed in between does nothing. Open reaches only ports whose mask has the type's
 * bit, which ListPort sets, so ListPort must run first. Teardown waits up to close_wait_ for the
 * workers and otherwise hands the release to a detached thread.
 */
#include "telvor/api/library.h"

#include <asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <dlfcn.h>

#include "telvor/io/gprs_binding.h"
#include "telvor/io/ping_binding.h"
#include "telvor/protocol/gprs_session.h"
#include "telvor/station/block_table.h"

namespace telvor {

// The runtime starts with the caller's thread and shard choices; close_wait_ bounds how long
// teardown waits for the workers.
Library::Library(const LinkSettings& settings, LibraryOptions options)
    : rt_(std::make_unique<Runtime>(settings, options.threads, options.shards)),
      close_wait_(options.close_wait) {}

Library::~Library() { teardown(); }

namespace {

// Keeps this library mapped for the rest of the process: a worker left inside a host callback
// returns into its code even after the host has unloaded it.
void pin_library_code() {
  Dl_info info{};
  // When the function's address cannot be matched to a file, nothing is pinned.
  if (dladdr(reinterpret_cast<void*>(&pin_library_code), &info) == 0 || info.dli_fname == nullptr)
    return;
  // RTLD_NODELETE keeps the object mapped through any later dlclose, and this extra handle is
  // never released.
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);  // never closed, on purpose
}

}  // namespace

void Library::teardown() {
  // rt_ is null after an earlier teardown or once it has been moved into the detached thread, so a
  // second call returns at once.
  if (!rt_) return;
  // Every worker ends first; from then on one thread only touches the runtime. A worker still in
  // a host callback after the wait (a host holding its own lock across this call) does not hold
  // up the close: the runtime it uses is released by a thread of its own once it has left.
  if (!rt_->engine.shutdown_within(close_wait_)) {
    // Pinning happens before the thread starts, so the code that thread runs stays mapped even if
    // the host unloads the library right after this returns.
    pin_library_code();
    // The thread takes ownership of the runtime and leaves rt_ null; it then waits for the engine
    // with no time limit, while the Library itself can already be destroyed.
    std::thread([rt = std::move(rt_)]() mutable {
      rt->engine.shutdown();
      release(std::move(rt));
    }).detach();
    return;
  }
  // The workers ended in time, so the release runs here on the calling thread.
  release(std::move(rt_));
}

void Library::release(std::unique_ptr<Runtime> rt) {
  // Sessions are collected before the tables are cleared, so each stays alive until the queued
  // handlers have been drained below.
  std::vector<std::shared_ptr<DeviceSession>> sessions;
  for (auto& port : rt->ports) {
    for (auto& s : port->table)
      if (s) sessions.push_back(s);
    port->table.clear();
    port->index.clear();
    port->live = 0;
    port->high_water = 0;
    port->first_free = 0;
    // Closing the socket ends its pending receive; the PortSocket may still be held by a queued
    // handler.
    if (port->socket) port->socket->close();
    port->socket.reset();
  }
  for (auto& s : sessions) {
    // The flags go false before stop_on_shard, so any handler still queued sees the session as
    // inactive.
    s->active.store(false);
    s->receiving.store(false);
    s->stop_on_shard();
  }
  // Anything still holding a registration sees it as no longer linked.
  for (auto& [key, reg] : rt->registrations) reg->linked.store(false);
  // Handlers still queued run now and find their sessions inactive; they release what they hold.
  for (int i = 0; i < 1000 && rt->engine.poll() > 0; ++i) {
  }
  // Sessions are dropped only after the drain, which runs at most 1000 polls and ends at the first
  // poll that runs no handler.
  sessions.clear();
  rt->registrations.clear();
  rt->ports.clear();
  rt.reset();
}

// Sets bit `type` on each listed port, creating entries for numbers not seen, then clears that bit
// on every port not listed, so each call replaces the whole list for the type. Example: type 3
// with {5000, 5001} after {5001, 5002}: 5000 is created with bit 8, 5001 keeps it, 5002 loses it.
// Entries are never removed, even when their mask becomes zero.
std::int32_t Library::ListPort(std::int32_t type, const std::uint16_t* ports, std::int32_t count) {
  // A type outside 0..31 would shift past the 32-bit mask; it changes nothing and still returns 0.
  if (type < 0 || type > 31) return 0;
  const std::uint32_t bit = 1u << type;
  // count is cut to its low 16 bits; a count below 1 or a null list gives an empty list, which
  // clears the bit on every port.
  std::size_t n = static_cast<std::uint16_t>(count);
  if (count < 1 || ports == nullptr) n = 0;
  std::unique_lock lock(rt_->registry_mu);
  for (std::size_t i = 0; i < n; ++i) {
    PortEntry* p = rt_->find_port(ports[i]);
    if (!p) {
      rt_->ports.push_back(std::make_unique<PortEntry>(ports[i]));
      p = rt_->ports.back().get();
    }
    p->mask.fetch_or(bit);
  }
  for (auto& p : rt_->ports) {
    bool listed = false;
    for (std::size_t i = 0; i < n && !listed; ++i) listed = ports[i] == p->number;
    if (!listed) p->mask.fetch_and(~bit);
  }
  return 0;
}

bool Library::set_up_socket_locked(PortEntry* port) {
  std::error_code ec;
  // The socket is created on the port's shard executor, so its handlers run on that shard.
  asio::ip::udp::socket socket(rt_->engine.shard_of_port(port->number));
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return false;
  socket.set_option(asio::socket_base::broadcast(false), ec);
  if (ec) return false;
  // Port number 0 is left unbound.
  if (port->number > 0) {
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port->number), ec);
    if (ec) return false;
  }
  // Each failing step above returns false before anything is stored, and the local socket closes
  // when it leaves scope.
  port->socket = std::make_shared<PortSocket>(*rt_, *port, std::move(socket));
  port->socket_created = true;
  // Receiving starts only after the PortSocket is stored in the port.
  port->socket->start_receive();
  return true;
}

void Library::open_on_port(PortEntry* port, std::int32_t type, const DeviceId& id,
                           std::uint16_t unit, const std::shared_ptr<Registration>& reg, bool svc) {
  Host& host = rt_->host;
  // Settings word 32 is read on every open, even one rejected just below.
  serial_word_ = host.word(32);
  // A type outside 0..7 is only reported to the host as kStateBadType; nothing is created.
  if (type < 0 || type > 7) {
    host.call_state_report(type, id.data(), kStateBadType, 0, reg->service_mode.load(),
                           reg->created_by_service_open.load());
    return;
  }
  // A session with the same identifier and unit on this port stays as it is.
  bool duplicate = false;
  {
    std::shared_lock lock(rt_->registry_mu);
    for (const auto& s : port->sessions_with(id))
      if (s->unit == unit) duplicate = true;
  }
  if (duplicate) {
    // GPRS duplicates get their own state code.
    host.call_state_report(type, id.data(), type == kChannelGprs ? kStateDuplicateGprs : kStateDuplicate,
                           0, reg->service_mode.load(), reg->created_by_service_open.load());
    return;
  }

  auto s = std::make_shared<DeviceSession>(*rt_, type, id, unit, port, reg, svc);
  bool keyed = false;
  std::array<std::uint8_t, 40> key{};
  // Type 3 fetches no key and stays unkeyed; key_size limits how much of the 40-byte buffer the
  // host may fill.
  if (type != 3) keyed = host.fetch_key(svc, type, id.data(), std::span(key.data(), s->key_size()));

  {
    std::unique_lock lock(rt_->registry_mu);
    // The first session to reach a port without a socket creates it and becomes the port's owner.
    if (!port->socket) {
      if (!set_up_socket_locked(port)) {
        // The lock is released before the host error callback, so that callback never runs under
        // registry_mu.
        lock.unlock();
        char line[160];
        std::snprintf(line, sizeof line, kPortOpenError, static_cast<int>(port->number));
        host.call_error(line);
        return;
      }
      port->owner = s;
    }
  }
  // Both counts taken here are given back on the full-table path below and again in Close.
  rt_->engine.thread_start();
  port->open_count.fetch_add(1);

  {
    std::lock_guard data(s->data_mu);
    s->key = key;
    s->keyed = keyed;
    s->words.copy_from(host, type);
  }
  // The block table is built from a copy of the words outside data_mu, so the lock is not held
  // while it works with the host; the words it changes are written back with the table.
  if (block_table_size(type) > 0) {
    SessionWords words;
    {
      std::lock_guard data(s->data_mu);
      words = s->words;
    }
    BlockTable table = build_block_table(type, id.data(), host, words, keyed, false);
    std::lock_guard data(s->data_mu);
    s->words = words;
    s->blocks = std::move(table);
  }
  if (type == kChannelGprs) {
    GprsSession::Key gkey{};
    // The GPRS key is the first gkey.size() bytes of the fetched key.
    std::memcpy(gkey.data(), key.data(), gkey.size());
    s->attach_gprs(std::make_unique<GprsBinding>(*s, gkey, GprsSettings::from_slots(host.slots()), keyed));
  }

  bool stored = false;
  {
    std::unique_lock lock(rt_->registry_mu);
    std::uint32_t slot = 0;
    stored = port->insert(s, slot);
    if (stored) {
      // Types 3, GPRS and 7 become active inside the same lock as the insert, so they never show
      // in the table inactive; the other types are activated only after the insert.
      if (type == 3 || type == kChannelGprs || type == 7) {
        s->active.store(true);
        s->receiving.store(true);
      }
      if (type == kChannelGprs) {
        s->service_session.store(true);
        reg->session_set_up.store(true);
      }
    }
  }
  if (!stored) {
    // A full table keeps nothing: undo the thread start of the session.
    rt_->engine.session_stop();
    port->open_count.fetch_sub(1);
    return;
  }
  if (type == kChannelGprs) {
    // GPRS startup runs on the shard; the check covers a Close or teardown that lands before the
    // handler does.
    asio::post(s->executor(), [s] {
      if (!s->active.load() || !s->gprs()) return;
      s->gprs()->session().opened();
      s->dispatch(EventKind::SessionTimerArm);
    });
    return;
  }
  // Types 3 and 7 get no first event here; for type 3 it is Write that posts ServiceStep.
  if (type == 3 || type == 7) return;
  s->active.store(true);
  s->receiving.store(true);
  // Other types start with a ServiceStep, and types 4 and 5 also schedule pings.
  s->post_event(EventKind::ServiceStep);
  if (type == 4 || type == 5) s->post_event(EventKind::PingSchedule);
}

std::int32_t Library::Open(std::int32_t type, const std::uint8_t* id_bytes, std::int32_t unit_arg,
                           bool svc) {
  // A null identifier is ignored and still returns 0.
  if (id_bytes == nullptr) return 0;
  const DeviceId id = device_id_from(id_bytes);
  const auto unit = static_cast<std::uint16_t>(unit_arg);
  Host& host = rt_->host;
  std::shared_ptr<Registration> reg;
  bool found = false;
  {
    std::unique_lock lock(rt_->registry_mu);
    // A registration created by a service open starts in service mode and is marked as
    // service-created.
    reg = rt_->find_registration(id);
    if (!reg) {
      reg = std::make_shared<Registration>(id);
      if (svc) {
        reg->service_mode.store(true);
        reg->created_by_service_open.store(true);
      }
      rt_->registrations.emplace(id_key(id), reg);
    } else {
      found = true;
    }
  }

  bool restore_created = false;
  bool previous_created = false;
  // For an existing registration, a service open turns service mode on for good, but its
  // service-created mark is put back afterwards. A plain open clears that mark and leaves service
  // mode.
  if (found) {
    const bool was_service = reg->service_mode.load();
    if (svc) {
      previous_created = reg->created_by_service_open.load();
      restore_created = true;
      reg->service_mode.store(true);
      reg->created_by_service_open.store(true);
    } else {
      reg->created_by_service_open.store(false);
      if (was_service) reg->service_mode.store(false);
    }
    // A registration that was already in service mode opens nothing. A bound session reports duty
    // from its shard; without one, and with no GPRS session set up yet, the host is told the
    // device is ma_DISREPAIR.
    if (was_service) {
      if (auto bound = reg->bound()) {
        // Report duty for the bound session from its own shard (its state lives there).
        asio::post(bound->executor(), [bound] {
          if (auto* g = bound->gprs()) g->session().report_state(ma_DUTY, g->session().fault_reason());
        });
      } else if (!reg->session_set_up.load()) {
        host.call_sethardst(svc, kChannelGprs, id.data(), ma_DISREPAIR, kReasonOther);
      }
      // Example: existing registration with the mark false and svc true: the mark is true during
      // the call and false again here, so a later Close of types 0..6 still returns early.
      if (restore_created) reg->created_by_service_open.store(previous_created);
      return 0;
    }
  }

  // The port list is copied under a shared lock, because open_on_port takes registry_mu itself and
  // calls the host.
  std::vector<PortEntry*> ports;
  {
    std::shared_lock lock(rt_->registry_mu);
    for (auto& p : rt_->ports)
      if (p->has_type(type)) ports.push_back(p.get());
  }
  for (PortEntry* p : ports) open_on_port(p, type, id, unit, reg, svc);
  if (restore_created) reg->created_by_service_open.store(previous_created);
  return 0;
}

void Library::run_on_shard(DeviceSession& s, std::function<void()> fn) {
  // Running inline when no engine thread runs, or when already on this shard, avoids waiting for a
  // post that would never be served.
  if (!rt_->engine.running() || s.executor().running_in_this_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // `keep` holds the session alive until the handler has run, even when the wait below has given
  // up.
  asio::post(s.executor(), [fn = std::move(fn), done, keep = s.shared_from_this()] {
    fn();
    done->set_value();
  });
  // After 20 s the caller goes on without the result; the promise stays shared with the handler,
  // so a late set_value still has somewhere to land.
  future.wait_for(std::chrono::seconds(20));
}

std::int32_t Library::Close(std::int32_t type, const std::uint8_t* id_bytes, std::int32_t unit_arg,
                            const char* /*com_name*/) {
  // A negative type or a null identifier closes nothing and returns 0.
  if (type < 0 || id_bytes == nullptr) return 0;
  const DeviceId id = device_id_from(id_bytes);
  const auto unit = static_cast<std::uint16_t>(unit_arg);
  std::shared_ptr<Registration> reg;
  {
    std::shared_lock lock(rt_->registry_mu);
    reg = rt_->find_registration(id);
  }
  // Types 0..6 do not close a registration that is in service mode but not service-created; higher
  // types always pass this check, and Close_svc calls in only when the registration is
  // service-created.
  if (type <= 6 && reg && reg->service_mode.load() && !reg->created_by_service_open.load()) return 0;

  struct Victim {
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<PortSocket> socket_to_close;
  };
  std::vector<Victim> victims;
  {
    std::unique_lock lock(rt_->registry_mu);
    for (auto& p : rt_->ports) {
      if (!p->has_type(type)) continue;
      for (auto& s : p->sessions_with(id)) {
        if (s->unit != unit || s->type != type) continue;
        // Flags are cleared inside the unique lock, before removal, so a handler looking the
        // session up finds it inactive.
        s->active.store(false);
        s->receiving.store(false);
        p->remove(s->slot);
        Victim v{s, nullptr};
        // The port's last live session takes the socket with it; the socket is closed after the
        // lock has been released.
        if (p->live == 0 && p->socket) {
          v.socket_to_close = p->socket;
          p->socket.reset();
          p->socket_created = false;
          p->owner.reset();
        }
        victims.push_back(std::move(v));
      }
    }
  }
  for (auto& v : victims) {
    if (v.socket_to_close) v.socket_to_close->close();
    // Waits for a handler of the session that is running now; later ones find it inactive.
    run_on_shard(*v.session, [s = v.session] { s->stop_on_shard(); });
    // This gives back the thread start and open count taken in open_on_port.
    rt_->engine.session_stop();
    v.session->port->open_count.fetch_sub(1);
  }
  if (reg) {
    std::unique_lock lock(rt_->registry_mu);
    bool left = false;
    for (auto& p : rt_->ports)
      if (p->count_with(id) > 0) left = true;
    // The registration is erased only when no port still holds a session with this identifier, of
    // any type.
    if (!left) {
      reg->linked.store(false);
      rt_->registrations.erase(id_key(id));
    }
  }
  return 0;
}

std::int32_t Library::Close_svc(std::int32_t type, const std::uint8_t* id_bytes, std::int32_t unit) {
  if (id_bytes == nullptr) return 0;
  std::shared_ptr<Registration> reg;
  {
    std::shared_lock lock(rt_->registry_mu);
    reg = rt_->find_registration(device_id_from(id_bytes));
  }
  if (!reg) return 0;
  // Without the service-created mark it only leaves service mode and closes nothing.
  if (!reg->created_by_service_open.load()) {
    reg->service_mode.store(false);
    return 0;
  }
  return Close(type, id_bytes, unit, nullptr);
}

std::int32_t Library::Write(std::int32_t type, const std::uint8_t* id_bytes, std::int32_t unit,
                            const std::uint8_t* data, std::int32_t length) {
  // A negative length, one above kOutgoingMessageSize, or a non-empty length with null data is
  // refused.
  if (id_bytes == nullptr || length < 0 || static_cast<std::size_t>(length) > kOutgoingMessageSize ||
      (length > 0 && data == nullptr))
    return -1;
  const DeviceId id = device_id_from(id_bytes);
  std::shared_ptr<DeviceSession> target;
  {
    std::shared_lock lock(rt_->registry_mu);
    if (!rt_->find_registration(id)) return -1;
    for (auto& p : rt_->ports) {
      if (!p->has_type(type)) continue;
      for (auto& s : p->sessions_with(id)) {
        // Only type 3 sessions take writes; the type argument only picks which ports are searched.
        if (s->type == 3 && s->unit == static_cast<std::uint16_t>(unit)) {
          target = s;
          break;
        }
      }
      if (target) break;
    }
    if (!target) return -1;
    // The message is built while the shared lock is still held, so the registration cannot be
    // erased under it.
    auto msg = make_outgoing_message(std::span(data, static_cast<std::size_t>(length)));
    if (!msg) return -1;
    {
      std::lock_guard guard(target->data_mu);
      // With kOutgoingLimit at 1024, the 1025th queued message is refused.
      if (target->outgoing.size() >= kOutgoingLimit) return -1;
      // New messages go to the front of the queue.
      target->outgoing.push_front(std::move(*msg));
    }
    target->active.store(true);
    target->receiving.store(true);
  }
  // The event is posted after the registry lock has been released.
  target->post_event(EventKind::ServiceStep);
  return -1;
}

std::shared_ptr<DeviceSession> Library::first_session_locked(std::int32_t type,
                                                             const DeviceId& id) const {
  // Port order is the order in which ListPort created the entries.
  for (auto& p : rt_->ports) {
    if (!p->has_type(type)) continue;
    for (auto& s : p->sessions_with(id))
      if (s->type == type) return s;
  }
  return nullptr;
}

std::int32_t Library::RefreshUnit(std::int32_t type, const std::uint8_t* id_bytes,
                                  std::int32_t block_no) {
  // Only types 0, 4 and 5 carry refreshable blocks.
  if (id_bytes == nullptr || !(type == 0 || type == 4 || type == 5)) return 0;
  // block_no counts from 1 up to the table size for the type.
  if (block_no < 1 || static_cast<std::size_t>(block_no) > block_table_size(type)) return 0;
  std::shared_ptr<DeviceSession> s;
  {
    std::shared_lock lock(rt_->registry_mu);
    s = first_session_locked(type, device_id_from(id_bytes));
  }
  if (!s) return 0;
  {
    std::lock_guard guard(s->data_mu);
    if (s->blocks.size() == 0) return 0;
  }
  // The host is asked without data_mu held, which is taken again only for the refresh.
  const bool present = rt_->host.call_has_block(type, s->id.data(), block_no) != 0;
  std::lock_guard guard(s->data_mu);
  refresh_block(s->blocks, block_no, present, rt_->host);
  return 0;
}

std::int32_t Library::Set_tcp_ip_addr(std::int32_t type, const std::uint8_t* id_bytes, const void* a,
                                      const void* b, const void* c) {
  if (id_bytes == nullptr || a == nullptr || b == nullptr || c == nullptr) return 0;
  // The three 8-byte records are stored library-wide before the lookup, so they are kept even when
  // no session matches.
  std::memcpy(addresses_[0].data(), a, 8);
  std::memcpy(addresses_[1].data(), b, 8);
  std::memcpy(addresses_[2].data(), c, 8);
  std::shared_lock lock(rt_->registry_mu);
  // The matching session only receives a request flag.
  if (auto s = first_session_locked(type, device_id_from(id_bytes))) s->req_set_addresses.store(true);
  return 0;
}

std::int32_t Library::Set_range_ip_addr(std::int32_t type, const std::uint8_t* id_bytes,
                                        std::int32_t count, const void* ranges) {
  // count is cut to its low 8 bits: 300 gives 44 ranges.
  const std::size_t n = static_cast<std::uint8_t>(count);
  if (id_bytes == nullptr || (n > 0 && ranges == nullptr)) return 0;
  // The earlier ranges are replaced; a count of 0 clears them.
  ranges_.assign(n, {});
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(ranges_[i].data(), static_cast<const std::uint8_t*>(ranges) + 8 * i, 8);
  std::shared_lock lock(rt_->registry_mu);
  if (auto s = first_session_locked(type, device_id_from(id_bytes))) {
    s->req_set_ranges.store(true);
    // Clearing the acknowledgement marks the new ranges as not yet taken up.
    s->ranges_acknowledged.store(false);
  }
  return 0;
}

std::int32_t Library::GetMac(std::int32_t type, const std::uint8_t* id_bytes) {
  if (id_bytes == nullptr) return 0;
  std::shared_lock lock(rt_->registry_mu);
  if (auto s = first_session_locked(type, device_id_from(id_bytes))) {
    // Both request flags are set together.
    s->req_get_mac.store(true);
    s->req_get_mac_companion.store(true);
  }
  return 0;
}

std::int32_t Library::ChangeKeyNow(std::int32_t type, const std::uint8_t* id_bytes) {
  if (id_bytes == nullptr) return 0;
  std::shared_ptr<DeviceSession> s;
  {
    std::shared_lock lock(rt_->registry_mu);
    s = first_session_locked(type, device_id_from(id_bytes));
  }
  if (!s) return 0;
  if (s->gprs()) {
    // A GPRS session changes its key on its own shard.
    asio::post(s->executor(), [s] {
      if (s->active.load() && s->gprs()) s->gprs()->session().ChangeKeyNow();
    });
    return 0;
  }
  std::array<std::uint8_t, 40> key{};
  const bool svc = false;
  // Other channels fetch the key again as a non-service open; a failed fetch keeps the old key
  // bytes but marks the session unkeyed.
  const bool keyed = rt_->host.fetch_key(svc, type, s->id.data(), std::span(key.data(), s->key_size()));
  std::lock_guard guard(s->data_mu);
  if (keyed) s->key = key;
  s->keyed = keyed;
  return 0;
}

namespace {

int gprs_channel_of(std::int32_t code) {
  // Codes 1..9 and 0x11..0x19 address the GPRS channel; any other code maps to channel 0, whose
  // sessions must still pass the same GPRS checks.
  return ((code >= 1 && code <= 9) || (code >= 0x11 && code <= 0x19)) ? kChannelGprs : 0;
}

// The session a GPRS request export addresses: the registration's bound session of that channel
// type that has already answered the device (it has a reply to build on). A receive hold whose
// receive has finished is released, so the request is not kept waiting.
std::shared_ptr<DeviceSession> bound_gprs_session(Runtime& rt, int type, const DeviceId& id) {
  std::shared_ptr<DeviceSession> target;
  {
    std::shared_lock lock(rt.registry_mu);
    auto reg = rt.find_registration(id);
    if (!reg) return nullptr;
    for (auto& p : rt.ports) {
      if (!p->has_type(type)) continue;
      for (auto& s : p->sessions_with(id))
        if (s->type == type && s->gprs() && s->has_reply_template.load() && reg->is_bound(s.get())) {
          target = s;
          break;
        }
      if (target) break;
    }
  }
  return target;
}

}  // namespace

std::int32_t Library::ChangeKeyNow_GPRS(std::int32_t code, const std::uint8_t* id_bytes) {
  if (id_bytes == nullptr) return 0;
  const auto target = bound_gprs_session(*rt_, gprs_channel_of(code), device_id_from(id_bytes));
  if (!target) return 0;
  asio::post(target->executor(), [target, code] {
    // Only the active check is repeated on the shard, covering a Close between the lookup and this
    // handler.
    if (target->active.load()) target->gprs()->session().ChangeKeyNow_GPRS(code);
  });
  return 0;
}

std::int32_t Library::Send_CMD_GPRS(std::int32_t code, const std::uint8_t* id_bytes) {
  if (id_bytes == nullptr) return 0;
  const auto target = bound_gprs_session(*rt_, gprs_channel_of(code), device_id_from(id_bytes));
  if (!target) return 0;
  asio::post(target->executor(), [target, code] {
    if (target->active.load()) target->gprs()->session().Send_CMD_GPRS(code);
  });
  return 0;
}

std::int32_t Library::Run_Pinger(std::int32_t type, const std::uint8_t* id_bytes, const char* host_name,
                                std::int32_t period, std::int32_t timeout, std::int32_t limit) {
  if (id_bytes == nullptr) return 0;
  std::shared_ptr<DeviceSession> s;
  {
    std::shared_lock lock(rt_->registry_mu);
    s = first_session_locked(type, device_id_from(id_bytes));
  }
  if (!s) return 0;
  // Without a session the call returns 0; a non-GPRS session returns 1 and nothing is done.
  if (s->type != kChannelGprs) return 1;
  std::optional<std::string> host;
  // A null host name stops the pinger rather than starting it.
  if (host_name != nullptr) host = host_name;
  // The ping state lives on the session's shard; the request goes there.
  asio::post(s->executor(), [s, host = std::move(host), period = static_cast<std::uint16_t>(period),
                             timeout = static_cast<std::uint16_t>(timeout), limit] {
    if (!s->active.load()) return;
    PingSession& ping = s->ping_binding().session();
    if (host)
      ping.run(*host, period, timeout, limit);
    else
      ping.stop();
  });
  // Returns 1 once the request is posted, before it has run.
  return 1;
}

std::vector<Library::PortView> Library::ports() const {
  std::vector<PortView> out;
  // The snapshot is taken under the shared lock, so the counts within it agree with one another.
  std::shared_lock lock(rt_->registry_mu);
  for (auto& p : rt_->ports) {
    PortView v;
    v.number = p->number;
    v.mask = p->mask.load();
    v.socket_open = p->socket != nullptr && p->socket->is_open();
    // A port without a socket reports local port 0.
    v.local_port = p->socket ? p->socket->local_port() : 0;
    v.sessions = p->live;
    out.push_back(v);
  }
  return out;
}

std::shared_ptr<DeviceSession> Library::find_session(std::int32_t type, const std::uint8_t* id,
                                                     std::uint16_t port_number) const {
  std::shared_lock lock(rt_->registry_mu);
  PortEntry* p = rt_->find_port(port_number);
  if (!p) return nullptr;
  // Gives the first session of the type on that single port, or null when the port is unknown.
  for (auto& s : p->sessions_with(device_id_from(id)))
    if (s->type == type) return s;
  return nullptr;
}

std::shared_ptr<Registration> Library::find_registration(const std::uint8_t* id) const {
  std::shared_lock lock(rt_->registry_mu);
  return rt_->find_registration(device_id_from(id));
}

std::size_t Library::registration_count() const {
  std::shared_lock lock(rt_->registry_mu);
  return rt_->registrations.size();
}

}  // namespace telvor
