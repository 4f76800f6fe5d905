/*
 * Runs many simulated KL40 devices in one process over one UDP socket: it resolves the server,
 * binds a local port, and builds devices that share one configuration but have consecutive
 * identifiers and staggered start offsets. A single-threaded loop alternates between advancing a
 * timer wheel, which holds one entry per device armed at that device's next due time, and batched
 * receives. Each received datagram goes to its device by the identifier peeked from its frame.
 * Everything the devices produce collects in one outgoing list, which is sent in batches after
 * each timer pass and after each receive batch. When the loop ends, the per-device counters are
 * summed into totals.
 */
#include "tools/kl40sim/sim_runner.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "common/timing/timer_wheel.h"
#include "telvor/protocol/frame.h"

namespace kl40sim {

namespace {

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Packs the six identifier bytes big-endian into the low 48 bits, so distinct identifiers give
// distinct map keys; for example 00 00 00 00 01 02 gives 0x0102 = 258.
std::uint64_t id_key(const DeviceId& id) {
  std::uint64_t v = 0;
  for (std::uint8_t b : id) v = (v << 8) | b;
  return v;
}

// Wall-clock local time of day with milliseconds for event lines, e.g. "14:03:07.045"; scheduling
// uses steady_ms instead, so clock changes never move due times.
std::string clock_text() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

// Datagrams per sendmmsg / recvmmsg call.
constexpr std::size_t kBatch = 64;
// Receive batches taken before the timers get their turn again.
constexpr int kReceiveRounds = 16;
// Size of each receive slot; a longer datagram arrives cut to this length.
constexpr std::size_t kReceiveBytes = 2048;

// Owns the descriptor so that every early return of run_devices closes it.
class Socket {
 public:
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_ = -1;
};

// All devices of one process on one thread: one socket, one timer wheel entry per device (armed
// for the device's next due time), replies and duty messages sent in batches.
class SimLoop {
 public:
  // The loop borrows |fd|; the Socket in run_devices keeps ownership.
  SimLoop(int fd, const sockaddr_in& server) : fd_(fd), server_(server) {}

  // The device's position in devices_ is also its slot index, and by_id_ maps its identifier to
  // that index. Devices must be added before run(), which sizes the slots only once.
  void add(std::unique_ptr<SimDevice> device) {
    const std::size_t i = devices_.size();
    by_id_[id_key(device->id())] = i;
    devices_.push_back(std::move(device));
  }

  // Runs until |stop| is set or |end_ms| (0: no end) is reached. Returns false with a message on
  // |errors| when waiting on the socket fails.
  bool run(const std::atomic<bool>& stop, std::uint64_t end_ms, std::ostream& errors) {
    // Wheel and slots live only for one run(); there is exactly one slot per device.
    wheel_ = std::make_unique<kl40::TimerWheel>(steady_ms());
    slots_ = std::make_unique<Slot[]>(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      slots_[i].loop = this;
      slots_[i].index = i;
      wheel_->arm(slots_[i], devices_[i]->next_due());
    }
    // One buffer region holds every receive slot; slot k starts at k * kReceiveBytes.
    std::vector<std::uint8_t> buffers(kBatch * kReceiveBytes);
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    while (!stop.load()) {
      const std::uint64_t now = steady_ms();
      if (end_ms && now >= end_ms) break;
      // Fires on_due for every entry due by now, so the resulting ticks fill out_ before flush
      // sends them.
      wheel_->advance(now);
      flush();
      // Capped at 200 ms so the stop flag and end time are checked at least that often; a wakeup
      // 50 ms ahead gives 50, an overdue one gives 0.
      int timeout = 200;
      if (const auto wake = wheel_->next_wakeup()) {
        const std::uint64_t t = steady_ms();
        timeout = static_cast<int>(std::min<std::uint64_t>(*wake > t ? *wake - t : 0, 200));
      }
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, timeout);
      if (ready < 0 && errno != EINTR) {
        errors << "kl40sim: poll failed: " << std::strerror(errno) << "\n";
        return false;
      }
      // On a timeout or EINTR, go back to the timers.
      if (ready <= 0) continue;
      // At most 16 × 64 = 1024 datagrams are taken per wake, so a flood of input cannot hold back
      // duty messages indefinitely.
      for (int round = 0; round < kReceiveRounds; ++round) {
        for (std::size_t k = 0; k < kBatch; ++k) {
          vectors[k] = {buffers.data() + k * kReceiveBytes, kReceiveBytes};
          // Headers are reset every round because recvmmsg writes msg_len and flags into them.
          headers[k] = {};
          headers[k].msg_hdr.msg_iov = &vectors[k];
          headers[k].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fd_, headers.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) break;
        const std::uint64_t at = steady_ms();
        for (int k = 0; k < got; ++k) {
          const auto& h = headers[static_cast<std::size_t>(k)];
          deliver(at, std::span<const std::uint8_t>(
                          static_cast<const std::uint8_t*>(h.msg_hdr.msg_iov->iov_base), h.msg_len));
        }
        flush();
        // A short batch means the socket is drained for now.
        if (static_cast<std::size_t>(got) < kBatch) break;
      }
    }
    wheel_.reset();  // disarms every entry before the slots go
    slots_.reset();
    return true;
  }

  const std::vector<std::unique_ptr<SimDevice>>& devices() const { return devices_; }

 private:
  // The timer entry is embedded so on_due can cast back to its loop and device index; this cast
  // relies on every entry armed on this wheel being a Slot.
  struct Slot : kl40::TimerEntry {
    Slot() : kl40::TimerEntry(&SimLoop::on_due) {}
    SimLoop* loop = nullptr;
    std::size_t index = 0;
  };

  static void on_due(kl40::TimerEntry& entry) {
    Slot& slot = static_cast<Slot&>(entry);
    SimLoop& loop = *slot.loop;
    // Ticks use the wheel's time rather than the clock, so all devices fired by one advance see
    // the same now.
    loop.devices_[slot.index]->tick(loop.wheel_->now(), loop.out_);
    loop.rearm(slot.index);
  }

  void deliver(std::uint64_t now, std::span<const std::uint8_t> datagram) {
    DeviceId id{};
    // A datagram with no readable identifier, or with one belonging to no device here, is dropped
    // without any count.
    if (!telvor::FramePeekIdentifier(datagram, id)) return;
    const auto found = by_id_.find(id_key(id));
    if (found == by_id_.end()) return;
    devices_[found->second]->on_datagram(now, datagram, out_);
    // A reply can change the device's next due time (an acknowledgement ending retries) or its
    // identifier.
    rearm(found->second);
  }

  // After the device acted: its entry follows its next due time, and its traffic its identifier
  // (a "wr" may have given it a new one).
  void rearm(std::size_t i) {
    SimDevice& d = *devices_[i];
    wheel_->arm(slots_[i], d.next_due());
    const std::uint64_t key = id_key(d.id());
    const auto found = by_id_.find(key);
    // Fast path when the identifier is unchanged. Otherwise the old entry is found by a full scan,
    // and assigning the new key overwrites any device already mapped to it.
    if (found != by_id_.end() && found->second == i) return;
    for (auto it = by_id_.begin(); it != by_id_.end(); ++it) {
      if (it->second == i) {
        by_id_.erase(it);
        break;
      }
    }
    by_id_[key] = i;
  }

  // Sends what the devices produced, in batches; a full socket buffer is waited for.
  void flush() {
    std::size_t at = 0;
    while (at < out_.size()) {
      // Up to 64 datagrams per call; sendmmsg may send fewer, so |at| advances only by the count
      // actually sent.
      const std::size_t n = std::min(kBatch, out_.size() - at);
      std::array<mmsghdr, kBatch> headers{};
      std::array<iovec, kBatch> vectors{};
      for (std::size_t k = 0; k < n; ++k) {
        vectors[k] = {out_[at + k].data(), out_[at + k].size()};
        headers[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&server_);
        headers[k].msg_hdr.msg_namelen = sizeof server_;
        headers[k].msg_hdr.msg_iov = &vectors[k];
        headers[k].msg_hdr.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
      if (sent > 0) {
        at += static_cast<std::size_t>(sent);
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Waits up to 100 ms for buffer space, then retries the same batch, so flush returns only
        // once every datagram is sent or skipped.
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        ++at;  // a datagram the network refuses (no listener yet): the device sends again later
      }
    }
    // Every datagram has been sent or skipped by now.
    out_.clear();
  }

  int fd_;
  sockaddr_in server_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
  std::unordered_map<std::uint64_t, std::size_t> by_id_;
  std::unique_ptr<kl40::TimerWheel> wheel_;
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::vector<std::uint8_t>> out_;
};

}  // namespace

bool parse_host_port(const std::string& text, std::string& host, std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  const std::string p = text.substr(colon + 1);
  if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::stoul(p);
  if (v == 0 || v > 65535) return false;
  host = text.substr(0, colon);
  port = static_cast<std::uint16_t>(v);
  return true;
}

int run_devices(const RunOptions& options, const std::atomic<bool>& stop, std::ostream& events,
                std::ostream& errors, RunTotals* totals) {
  sockaddr_in server{};
  {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    // IPv4 only; the first result is used and the port is set afterwards.
    const int rc = ::getaddrinfo(options.server_host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
      errors << "kl40sim: cannot resolve server \"" << options.server_host << "\": "
             << ::gai_strerror(rc) << "\n";
      return 1;
    }
    std::memcpy(&server, res->ai_addr, sizeof server);
    ::freeaddrinfo(res);
    server.sin_port = htons(options.server_port);
  }
  Socket sock;
  sock.fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock.fd_ < 0) {
    errors << "kl40sim: cannot create a UDP socket: " << std::strerror(errno) << "\n";
    return 1;
  }
  {
    // Requests 4 MiB buffers; the results are not checked, so the kernel's limits may give less.
    int size = 4 << 20;
    ::setsockopt(sock.fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(sock.fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick one.
    local.sin_port = htons(options.local_port);
    if (::bind(sock.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      errors << "kl40sim: cannot bind UDP port " << options.local_port << ": "
             << std::strerror(errno) << "\n";
      return 1;
    }
  }

  auto shared = std::make_shared<DeviceShared>();
  shared->config = options.device;
  if (!options.quiet) {
    shared->sink = [&events](const DeviceId& id, std::string_view text) {
      events << clock_text() << ' ' << id_text(id) << ' ' << text << '\n' << std::flush;
    };
  }

  const std::uint64_t start = steady_ms();
  SimLoop loop(sock.fd_, server);
  // Duty period 1 in milliseconds, either from the configuration or from the parameters in seconds
  // with a 1 s minimum. With 10000 ms and four devices, the offsets are 0, 2500, 5000 and 7500 ms.
  const std::uint32_t duty = options.device.duty_ms
                                 ? options.device.duty_ms
                                 : static_cast<std::uint32_t>(
                                       std::max(1, options.device.params.DutyCommand.Value1()) * 1000);
  for (std::uint64_t i = 0; i < options.count; ++i) {
    // Staggered over duty period 1: every device has sent its first message one period after start.
    const auto offset = options.stagger && options.count > 1
                            ? static_cast<std::uint32_t>((std::uint64_t{duty} * i) / options.count)
                            : 0u;
    // Each device gets a different seed, so their random faults and tags differ.
    loop.add(std::make_unique<SimDevice>(shared, id_plus(options.device.id, i), offset, start,
                                         options.seed + static_cast<std::uint32_t>(i)));
  }
  // An end of 0 means run until |stop| is set.
  const std::uint64_t end =
      options.run_for_s > 0 ? start + static_cast<std::uint64_t>(options.run_for_s * 1000.0) : 0;
  // A poll failure is reported on |errors|; the counts are still gathered afterwards.
  loop.run(stop, end, errors);

  RunTotals t;
  for (const auto& d : loop.devices()) {
    t.sent += d->stats().sent;
    t.received += d->stats().received;
    t.undecodable += d->stats().undecodable;
    t.commands += d->stats().commands;
    t.duty1_sent += d->stats().duty1_sent;
    t.duty2_sent += d->stats().duty2_sent;
  }
  if (!options.quiet) {
    events << clock_text() << " kl40sim stopped: " << loop.devices().size() << " device(s), " << t.sent
           << " datagram(s) sent, " << t.received << " received\n"
           << std::flush;
  }
  if (totals) *totals = t;
  return 0;
}

}  // namespace kl40sim
