/*
 * Runs each device session's events on the shard picked from its id. post_event queues dispatch on
 * that shard's executor, holding a shared pointer so the session outlives the handler. Session
 * timers are entries on the shard's shared wheel; while any of them is armed, the session holds a
 * strong reference to itself. dispatch sends each event to a runtime hook, the ping binding or the
 * attached GPRS driver, and some handlers post a follow-up event. stop_on_shard stops timers,
 * pinging and the GPRS session, and must run on the shard.
 */
#include "telvor/io/session.h"

#include <asio/post.hpp>

#include "telvor/io/gprs_binding.h"
#include "telvor/io/ping_binding.h"
#include "telvor/net/asio_echo_io.h"
#include "telvor/io/runtime.h"

namespace telvor {

// The executor and the timer wheel both come from the shard chosen by the id, so every event of
// one id runs on one thread. Each of the six Timer entries points back at this session so that
// on_timer can find it from a bare wheel entry.
DeviceSession::DeviceSession(Runtime& rt, std::int32_t t, const DeviceId& i, std::uint16_t u,
                             PortEntry* p, std::shared_ptr<Registration> reg, bool svc)
    : type(t),
      id(i),
      unit(u),
      port(p),
      registration(std::move(reg)),
      service_open(svc),
      rt_(rt),
      executor_(rt.engine.shard_of(i).get_executor()),
      shard_timers_(rt.engine.timers(rt.engine.shard_index_of(i))),
      timers_{Timer(this), Timer(this), Timer(this), Timer(this), Timer(this), Timer(this)} {}

DeviceSession::~DeviceSession() = default;

void DeviceSession::attach_gprs(std::unique_ptr<GprsBinding> g) { gprs_ = std::move(g); }

// Built on first use and must be called after the session is owned by a shared pointer, since the
// echo I/O keeps a weak pointer that its pending operations lock. A runtime hook, when set,
// supplies the echo I/O in place of the Asio one.
PingBinding& DeviceSession::ping_binding() {
  if (!ping_) {
    std::unique_ptr<EchoIo> io;
    if (rt_.hooks.echo_io)
      io = rt_.hooks.echo_io(*this);
    else
      io = std::make_unique<AsioEchoIo>(executor_.context(), weak_from_this());
    ping_ = std::make_unique<PingBinding>(*this, std::move(io));
  }
  return *ping_;
}

void DeviceSession::post_event(EventKind kind) {
  // The captured shared pointer keeps the session alive until the handler has run, even if every
  // table drops it meanwhile.
  asio::post(executor_, [self = shared_from_this(), kind] { self->dispatch(kind); });
}

// For sessions without GPRS, the exchange folds repeated requests into one event: three calls
// before the shard runs post one SendRequest, until dispatch clears the flag.
void DeviceSession::request_send() {
  if (gprs_) {
    gprs_->driver().request_send();
    return;
  }
  if (!send_running.exchange(true)) post_event(EventKind::SendRequest);
}

// Re-arming a timer that is already armed leaves the count alone; only the change from 0 to 1
// takes the self-hold, because the wheel keeps plain entries that must not outlive the session.
void DeviceSession::arm_timer(TimerPurpose purpose, std::uint64_t due_ms) {
  Timer& timer = timers_[static_cast<std::size_t>(purpose)];
  if (!timer.armed()) {
    if (timers_armed_++ == 0) timer_hold_ = shared_from_this();
  }
  shard_timers_.arm(timer, due_ms);
}

// Called once per expiry or cancel, matching the single increment made in arm_timer.
void DeviceSession::timer_disarmed() {
  if (--timers_armed_ == 0) {
    auto last = std::move(timer_hold_);  // may be the last holder: released as this call ends
  }
}

// The purpose is the entry's index in timers_: an entry at timers_[2] gives purpose 2. The local
// self is taken before timer_disarmed, which may drop the last reference.
void DeviceSession::on_timer(kl40::TimerEntry& entry) {
  DeviceSession& s = *static_cast<Timer&>(entry).owner;
  const auto purpose = static_cast<TimerPurpose>(&static_cast<Timer&>(entry) - s.timers_.data());
  auto self = s.shared_from_this();
  s.timer_disarmed();
  self->dispatch(timer_event(purpose));
}

void DeviceSession::cancel_timer(TimerPurpose purpose) {
  Timer& timer = timers_[static_cast<std::size_t>(purpose)];
  // An unarmed timer returns here, so timers_armed_ is never decremented without a matching arm.
  if (!timer.armed()) return;
  shard_timers_.cancel(timer);
  timer_disarmed();
}

void DeviceSession::stop_timers() {
  for (std::size_t i = 0; i < timers_.size(); ++i) cancel_timer(static_cast<TimerPurpose>(i));
}

void DeviceSession::stop_on_shard() {
  const auto keep = shared_from_this();  // the timers' hold may be the last one
  stop_timers();
  if (ping_) ping_->close();
  if (gprs_) gprs_->session().close();
  if (registration) registration->unbind_if(this);
}

// Frames for a session without GPRS, or an inactive one, are dropped. After each frame the
// reply-template state is copied into the atomic so other threads can read it.
void DeviceSession::gprs_input(const AddressRecord& from, std::span<const std::uint8_t> frame) {
  if (!gprs_ || !active.load()) return;
  GprsPeer peer;
  peer.ip = from.ip;
  peer.port = from.port;
  gprs_->session().IncomingPacketGPRS(peer, frame);
  has_reply_template.store(gprs_->session().has_reply_template());
}

void DeviceSession::station_input(const AddressRecord& from, std::span<const std::uint8_t> datagram) {
  if (!active.load() || !receiving.load()) return;
  if (rt_.hooks.station_input) rt_.hooks.station_input(*this, from, datagram);
}

int DeviceSession::send(const AddressRecord& to, std::span<const std::uint8_t> bytes, bool immediate) {
  if (!active.load() || port == nullptr) return -1;
  std::shared_ptr<PortSocket> socket;
  {
    // The socket is copied under the shared registry lock; the send then uses that copy outside
    // the lock.
    std::shared_lock lock(rt_.registry_mu);
    socket = port->socket;
  }
  if (!socket) return -1;
  // Returns -1 when inactive, without a port or without a socket; otherwise returns what the
  // socket's call returns.
  if (immediate) return socket->send_now(to, bytes);
  return socket->send_to(to, bytes);
}

void DeviceSession::dispatch(EventKind kind) {
  switch (kind) {
    case EventKind::Shutdown:
    case EventKind::UdpReceive:
    case EventKind::SerialRead:
    case EventKind::SerialWait:
    case EventKind::SendDone:
      return;  // not session events on this engine
    case EventKind::ServiceStep: {
      // The step's timer is cancelled first, so a step posted directly does not also run later
      // from a pending timer.
      cancel_timer(TimerPurpose::ServiceStep);
      if (!active.load()) return;
      const int again = rt_.hooks.service_step ? rt_.hooks.service_step(*this) : 0;
      // A nonzero return from the hook asks for another step; active is checked again because the
      // hook may have ended the session.
      if (again != 0 && type != 3 && type != kChannelGprs && active.load())
        post_event(EventKind::ServiceStep);
      return;
    }
    case EventKind::PingSchedule:
      if (active.load()) ping_binding().session().schedule();
      return;
    case EventKind::PingTimer:
      // The echo runs asynchronously; its end posts the next schedule step.
      if (active.load() && ping_) ping_->session().ping_due();
      return;
    case EventKind::SessionTimerArm:
    case EventKind::SessionTimer:
    case EventKind::SendRequest:
    case EventKind::SendDelay:
    case EventKind::AckTimer:
      if (gprs_) {
        // static_cast keeps the numeric value, so these EventKind values must equal their
        // GprsEvent counterparts.
        gprs_->driver().handle(static_cast<GprsEvent>(kind));
        has_reply_template.store(gprs_->session().has_reply_template());
      } else if (kind != EventKind::SessionTimerArm && kind != EventKind::SessionTimer &&
                 (kind != EventKind::SendRequest || active.load())) {
        // Clearing the flag lets the next request_send post again; SessionTimerArm and
        // SessionTimer leave it untouched.
        send_running.store(false);  // only GPRS sessions send through these events
      }
      return;
    case EventKind::SerialArm:
      if (active.load() && rt_.hooks.serial_arm) rt_.hooks.serial_arm(*this);
      return;
    case EventKind::SerialTimer:
      if (!active.load()) return;
      // A nonzero result from the serial timer hook re-arms serial handling through a posted
      // SerialArm.
      if (rt_.hooks.serial_timer && rt_.hooks.serial_timer(*this) != 0 && active.load())
        post_event(EventKind::SerialArm);
      return;
  }
}

}  // namespace telvor
