/*
 * Implements the GprsEnv that a GPRS protocol session calls into by forwarding each call to its
 * DeviceSession. Timers and events go to the session's shard. Datagrams go to the session's send
 * path, and flags go to its Registration. Host callbacks go to the runtime's host with the channel
 * fixed to GPRS. The GprsSession and the GprsDriver built on it both hold this binding, so the
 * session's send requests reach the driver through request_send.
 */
#include "telvor/io/gprs_binding.h"

#include "telvor/crypto/random_bytes.h"
#include "telvor/io/runtime.h"
#include "telvor/io/session.h"

namespace telvor {
namespace {

// Maps the protocol's timer kinds onto the session's timer purposes one to one. The return after
// the switch covers a value outside the three enumerators, which then counts as the session timer.
TimerPurpose purpose_of(GprsTimer t) {
  switch (t) {
    case GprsTimer::Session: return TimerPurpose::Session;
    case GprsTimer::SendDelay: return TimerPurpose::SendDelay;
    case GprsTimer::Ack: return TimerPurpose::Ack;
  }
  return TimerPurpose::Session;
}

}  // namespace

// gprs_ is declared before driver_, so it is built first and the driver receives an already
// constructed session.
GprsBinding::GprsBinding(DeviceSession& session, const GprsSession::Key& key,
                         const GprsSettings& settings, bool keyed)
    : s_(session),
      gprs_(*this, session.id, key, settings, keyed),
      driver_(*this, gprs_, session.send_running) {}

std::uint64_t GprsBinding::now_ms() { return ShardTimers::now_ms(); }

// The event is passed on by its numeric value, so each GprsEvent must share its number with the
// EventKind it stands for.
void GprsBinding::post(GprsEvent event) { s_.post_event(static_cast<EventKind>(event)); }

bool GprsBinding::active() { return s_.active.load(); }

void GprsBinding::arm_timer(GprsTimer purpose, std::uint32_t due_ms) {
  s_.arm_timer(purpose_of(purpose), due_ms);
}

void GprsBinding::cancel_timer(GprsTimer purpose) { s_.cancel_timer(purpose_of(purpose)); }

void GprsBinding::request_send() { driver_.request_send(); }

void GprsBinding::send_datagram(const GprsPeer& peer, std::span<const std::uint8_t> framed) {
  AddressRecord to;
  to.ip = peer.ip;
  to.port = peer.port;
  s_.send(to, framed);
}

// exchange reads and clears the flag in one step, so only one caller sees true for each set. These
// registration accessors all dereference s_.registration, so the session must have one.
bool GprsBinding::take_session_set_up() { return s_.registration->session_set_up.exchange(false); }
void GprsBinding::set_session_set_up() { s_.registration->session_set_up.store(true); }
bool GprsBinding::has_bound_session() { return s_.registration->has_bound(); }
// Compares by this session's address, and a binding whose weak pointer has expired counts as not
// bound.
bool GprsBinding::is_bound_session() { return s_.registration->is_bound(&s_); }
void GprsBinding::bind_session() { s_.registration->bind(s_.shared_from_this()); }
bool GprsBinding::service_mode() { return s_.registration->service_mode.load(); }
bool GprsBinding::created_by_service_open() {
  return s_.registration->created_by_service_open.load();
}

void GprsBinding::host_set_hard_state(bool svc, const std::uint8_t* id, std::int32_t state,
                                      std::int32_t reason) {
  s_.runtime().host.call_sethardst(svc, kChannelGprs, id, state, reason);
}

std::int32_t GprsBinding::host_read_gprs(std::int32_t packet_type, const std::uint8_t* id,
                                         std::span<const std::uint8_t> data) {
  return s_.runtime().host.call_read_gprs(packet_type, id, data);
}

void GprsBinding::host_trace(std::int32_t packet_type, const std::uint8_t* id, const GprsPeer& peer,
                             std::span<const std::uint8_t> plain, std::int32_t direction) {
  s_.runtime().host.call_trace(packet_type, id, peer.ip.data(), peer.port, plain, direction);
}

std::int32_t GprsBinding::host_get_cmd_gprs(std::int32_t packet_type, const std::uint8_t* id,
                                            std::uint8_t* record, std::int32_t mark) {
  return s_.runtime().host.call_get_cmd_gprs(packet_type, id, record, mark);
}

void GprsBinding::host_cmd_result(std::int32_t packet_type, const std::uint8_t* id,
                                  const std::uint8_t* record, std::int32_t status) {
  s_.runtime().host.call_cmd_result(packet_type, id, record, status);
}

std::int32_t GprsBinding::host_get_cypher(bool svc, const std::uint8_t* id,
                                          std::uint8_t* key_or_null, std::int32_t* len,
                                          std::int32_t flag) {
  return s_.runtime().host.call_get_cypher(svc, kChannelGprs, id, key_or_null, len, flag);
}

void GprsBinding::log(std::string_view utf8_text) { s_.runtime().host.call_log(utf8_text); }

std::uint8_t GprsBinding::random_byte() { return ThreadRandomByte(); }

}  // namespace telvor
