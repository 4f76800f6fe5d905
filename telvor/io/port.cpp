/*
 * Keeps each port's session table and identifier index, and runs the port's UDP socket. Sessions
 * take the lowest free slot, and the index keeps each identifier's slots ascending, so its first
 * slot is the earliest such session. The receive chain waits for readiness, drains up to a batch
 * of datagrams under the mutex, and routes each through Runtime after releasing it. It then waits
 * again, while sends from any thread take the same mutex.
 */
#include "telvor/io/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "telvor/io/runtime.h"
#include "telvor/io/session.h"

namespace telvor {

std::int64_t PortEntry::first_slot(const DeviceId& id) const {
  auto it = index.find(id_key(id));
  if (it == index.end() || it->second.empty()) return -1;
  return it->second.front();
}

std::size_t PortEntry::count_with(const DeviceId& id) const {
  auto it = index.find(id_key(id));
  return it == index.end() ? 0 : it->second.size();
}

std::vector<std::shared_ptr<DeviceSession>> PortEntry::sessions_with(const DeviceId& id) const {
  std::vector<std::shared_ptr<DeviceSession>> out;
  auto it = index.find(id_key(id));
  if (it == index.end()) return out;
  for (auto slot : it->second) out.push_back(table[slot]);
  return out;
}

// first_free can point at an occupied slot, so it is first advanced to the next null one. A full
// table of kPortTableSize entries rejects. Example: index slots {2, 7} plus a session in slot 4
// become {2, 4, 7} via upper_bound.
bool PortEntry::insert(const std::shared_ptr<DeviceSession>& s, std::uint32_t& slot_out) {
  while (first_free < table.size() && table[first_free]) ++first_free;
  if (first_free >= kPortTableSize) return false;
  if (first_free == table.size()) table.emplace_back();
  const std::size_t slot = first_free;
  table[slot] = s;
  ++first_free;
  ++live;
  if (slot + 1 > high_water) high_water = slot + 1;
  auto& slots = index[id_key(s->id)];
  slots.insert(std::upper_bound(slots.begin(), slots.end(), static_cast<std::uint32_t>(slot)),
               static_cast<std::uint32_t>(slot));
  slot_out = static_cast<std::uint32_t>(slot);
  s->slot = slot_out;
  return true;
}

// A slot that is out of range or already free is ignored. After clearing, high_water falls back
// past trailing free slots and the table shrinks to it. With slots 0, 1 and 4 in use, removing 4
// leaves high_water 2 and a table of two entries. first_free is then clamped to that size.
void PortEntry::remove(std::uint32_t slot) {
  if (slot >= table.size() || !table[slot]) return;
  auto it = index.find(id_key(table[slot]->id));
  if (it != index.end()) {
    auto& slots = it->second;
    slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
    if (slots.empty()) index.erase(it);
  }
  table[slot].reset();
  --live;
  if (slot < first_free) first_free = slot;
  while (high_water > 0 && !table[high_water - 1]) --high_water;
  // Keep the table no longer than it needs to be.
  if (table.size() > high_water) table.resize(high_water);
  if (first_free > table.size()) first_free = table.size();
}

struct PortSocket::Batch {
  std::array<std::array<std::uint8_t, kReceiveBufferSize>, kReceiveBatch> buffers{};
  std::array<sockaddr_in, kReceiveBatch> senders{};
  std::array<iovec, kReceiveBatch> iov{};
  std::array<mmsghdr, kReceiveBatch> headers{};

  // recvmmsg overwrites each name length and message length, so every header is rebuilt to point
  // at its own buffer and sender slot before each call.
  void reset() {
    for (std::size_t i = 0; i < kReceiveBatch; ++i) {
      iov[i] = {buffers[i].data(), buffers[i].size()};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &senders[i];
      headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
  }
};

// A failing local_endpoint leaves local_port_ at 0.
PortSocket::PortSocket(Runtime& rt, PortEntry& port, asio::ip::udp::socket socket)
    : rt_(rt), port_(port), socket_(std::move(socket)), batch_(std::make_unique<Batch>()) {
  std::error_code ec;
  auto local = socket_.local_endpoint(ec);
  if (!ec) local_port_ = local.port();
}

PortSocket::~PortSocket() = default;

bool PortSocket::is_open() {
  std::lock_guard lock(mu_);
  return !closed_ && socket_.is_open();
}

void PortSocket::start_receive() {
  std::lock_guard lock(mu_);
  arm_locked();
}

void PortSocket::arm_locked() {
  if (closed_) return;
  // The handler holds a shared pointer, so this object lives until the wait completes.
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](const std::error_code& ec) { self->on_readable(ec); });
}

void PortSocket::log_receive_error(int code) {
  char line[200];
  std::snprintf(line, sizeof line,
                "telvor.dll::PostRecvFrom - SOCKET_ERROR (ошибка сокета = %d чтение порта %d - "
                "остановлено!!!)",
                code, static_cast<int>(port_.number));
  rt_.host.call_log(line);
}

void PortSocket::on_readable(const std::error_code& ec) {
  // Close cancels the wait with operation_aborted, which ends the chain silently. Any other error
  // is logged and the chain stops with no new wait.
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    log_receive_error(ec.value());
    return;
  }
  int got = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    batch_->reset();
    // Done under the mutex so a close cannot overlap it. MSG_DONTWAIT returns at once with up to
    // kReceiveBatch queued datagrams.
    got = ::recvmmsg(socket_.native_handle(), batch_->headers.data(), kReceiveBatch, MSG_DONTWAIT,
                     nullptr);
  }
  if (got < 0) {
    const int err = errno;
    // Nothing after all, or an ICMP error of an earlier send: wait again.
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNREFUSED &&
        err != ECONNRESET) {
      log_receive_error(err);
      return;
    }
  }
  // A tolerated error leaves got negative, so this loop is skipped and the wait is armed again.
  // Routing runs with the mutex released, so a send on this socket reached from routing does not
  // block on a lock this thread holds.
  for (int i = 0; i < got; ++i) {
    const auto& h = batch_->headers[static_cast<std::size_t>(i)];
    const std::size_t bytes = std::min<std::size_t>(h.msg_len, kReceiveBufferSize);
    if (bytes == 0) continue;
    const sockaddr_in& sa = batch_->senders[static_cast<std::size_t>(i)];
    AddressRecord from;
    // The address is kept as four bytes in network order; only the port is converted to host
    // order.
    std::memcpy(from.ip.data(), &sa.sin_addr.s_addr, 4);
    from.port = ntohs(sa.sin_port);
    rt_.route_datagram(port_, std::span<const std::uint8_t>(batch_->buffers[static_cast<std::size_t>(i)].data(), bytes),
                       from);
  }
  std::lock_guard lock(mu_);
  arm_locked();
}

void PortSocket::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  std::error_code ec;
  socket_.close(ec);
}

namespace {
asio::ip::udp::endpoint endpoint_of(const AddressRecord& to) {
  return asio::ip::udp::endpoint(asio::ip::address_v4(to.ip), to.port);
}
}  // namespace

int PortSocket::send_to(const AddressRecord& to, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  if (closed_ || !socket_.is_open()) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr.s_addr, to.ip.data(), 4);
  sa.sin_port = htons(to.port);
  const ssize_t sent = ::sendto(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (sent >= 0) return 0;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  // The send buffer is full: wait for room with a copy of the bytes.
  auto copy = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  // The completion handler captures the shared copy, so the bytes stay alive until the send ends.
  // Its result is not checked.
  socket_.async_send_to(asio::buffer(*copy), endpoint_of(to), [copy](const std::error_code&, std::size_t) {});
  return 0;
}
int PortSocket::send_now(const AddressRecord& to, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  if (closed_ || !socket_.is_open()) return -1;
  std::error_code ec;
  socket_.send_to(asio::buffer(bytes.data(), bytes.size()), endpoint_of(to), 0, ec);
  if (!ec) return 0;
  // Unlike send_to, a full send buffer is reported to the caller as -2 rather than queued.
  if (ec == asio::error::would_block || ec == asio::error::try_again) return -2;
  return -1;
}

}  // namespace telvor
