// Flood while supervising: 10,000 kl40sim devices on duty (duty periods 5 s and 10 s, the shortest
// a device takes) on one library port, and on the same port, from another process, datagrams as
// fast as it can send them, in equal shares:
//   unknown   valid frames of identifiers nobody registered, sealed with the default key (each is
//             a new identifier for the library: one ZEB_NEW_ID per datagram read);
//   garbage   random bytes without frame marks (never a frame);
//   replays   the same valid frame of one unknown identifier, again and again.
// The warm-up waits until every device is on duty; then the flood runs for --seconds N. Printed as
// the last line of standard output:
//   devices_on_duty_min  fewest devices on duty at any one-second sample of the flood
//   disrepair_reports    disrepair or imitation reports during warm-up and flood
//   new_id_reports       ZEB_NEW_ID calls; new_id_mismatch: reports less frames the library read
//                        that named no session (0 when every such frame was reported once)
//   flood_per_s          datagrams the flooder sent per second; library_read_per_s those the
//                        library read (the rest overflowed the socket buffer in the kernel)
//   backlog_drops        datagrams the library dropped because a session's backlog was full
//   rss_kib_start, rss_kib_end, rss_growth_pct   resident memory of the library's process
//   library_cpu_pct      CPU of the library's process during the flood, % of one core
// Exit code 1 when a device left duty, a report was missing or extra, or memory grew by more than
// 10 %; 2 on bad usage or a failed start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/load_host/load_host.h"
#include "telvor/api/library.h"
#include "telvor/protocol/frame.h"
#include "telvor/protocol/packet.h"
#include "tests/support/host_settings.h"
#include "tests/support/udp_port.h"

namespace {

using namespace kl40::load;

constexpr std::uint64_t kDevices = 10000;
constexpr std::uint64_t kFirstId = 0x030000000000ull;
constexpr std::uint64_t kUnknownBase = 0x770000000000ull;
constexpr std::uint64_t kReplayId = 0x780000000001ull;
constexpr double kWarmupLimitMs = 60000;
constexpr std::size_t kPool = 4096;
constexpr std::size_t kBatch = 64;

struct Counts {
  std::unique_ptr<std::atomic<bool>[]> duty{new std::atomic<bool>[kDevices]};
  std::atomic<std::int64_t> on_duty{0};
  std::atomic<std::uint64_t> faults{0};
  std::atomic<std::uint64_t> new_ids{0};
};
Counts* g = nullptr;

extern "C" std::int32_t on_state(std::int32_t, const std::uint8_t* id, std::int32_t, std::int32_t state,
                                 std::int32_t, std::int32_t, std::int32_t) {
  if (!id) return 0;
  const std::uint64_t n = id_number(id);
  if (n < kFirstId || n >= kFirstId + kDevices) return 0;
  const std::size_t i = n - kFirstId;
  if (state == TELVOR_STATE_DUTY) {
    if (!g->duty[i].exchange(true)) g->on_duty.fetch_add(1);
  } else if (state == TELVOR_STATE_DISREPAIR || state == TELVOR_STATE_IMITATION) {
    g->faults.fetch_add(1);
    if (g->duty[i].exchange(false)) g->on_duty.fetch_sub(1);
  }
  return 0;
}

extern "C" std::int32_t on_new_id(std::int32_t, const std::uint8_t*) {
  g->new_ids.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

extern "C" std::int32_t on_cypher(std::int32_t, const std::uint8_t*, std::uint8_t* key, std::int32_t* len,
                                  std::int32_t) {
  if (key && len && *len >= 32) std::memset(key, 0x3C, 32);
  return 1;
}

// A framed, sealed status packet of |id| under the default key, as a device that still carries it
// sends.
std::vector<std::uint8_t> default_key_frame(std::uint64_t id_number_value, std::uint32_t tag) {
  std::array<std::uint8_t, 6> id{};
  for (int b = 0; b < 6; ++b) id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(id_number_value >> (8 * (5 - b)));
  telvor::GostFullKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = i % 2 ? 0x5A : 0x3C;
  telvor::PacketBuffer p;
  p.StartNew(id, telvor::kCipherOn, 2);
  p.SetTimeTag(tag);
  const std::uint8_t seq = 1;
  p.AppendItem(telvor::kItemStatus, std::span<const std::uint8_t>(&seq, 1));
  p.AppendInnerChecksum();
  telvor::GostRandomRecord random{};
  telvor::PacketSeal(p, key, &random, true);
  p.AppendOuterChecksum();
  return telvor::FrameEncode(p.Bytes(), telvor::FrameEscapeMask(telvor::kChannelGprs));
}

struct FloodCounts {
  std::uint64_t unknown = 0, garbage = 0, replays = 0;
  double seconds = 0;
};

// The flooder (a child process): sends its three streams to |port| until |control| says stop.
FloodCounts flood(std::uint16_t port, int control) {
  std::mt19937 rng(7);
  std::vector<std::vector<std::uint8_t>> unknown, garbage;
  for (std::size_t i = 0; i < kPool; ++i) unknown.push_back(default_key_frame(kUnknownBase + i, static_cast<std::uint32_t>(rng())));
  for (std::size_t i = 0; i < kPool; ++i) {
    std::vector<std::uint8_t> g(1 + rng() % 200);
    for (auto& b : g) {
      b = static_cast<std::uint8_t>(rng());
      if (b == 0x7E || b == 0x7F) b = 0;
    }
    garbage.push_back(std::move(g));
  }
  const std::vector<std::uint8_t> replay = default_key_frame(kReplayId, 0x11223344);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  FloodCounts c;
  char go = 0;
  if (::read(control, &go, 1) != 1) return c;  // the start signal
  ::fcntl(control, F_SETFL, O_NONBLOCK);
  const double t0 = now_ms();
  std::size_t k = 0;
  for (;;) {
    if (::read(control, &go, 1) == 1) break;  // the stop signal
    std::array<mmsghdr, kBatch> h{};
    std::array<iovec, kBatch> v{};
    std::array<int, kBatch> stream{};
    for (std::size_t j = 0; j < kBatch; ++j, ++k) {
      const std::vector<std::uint8_t>* d = nullptr;
      stream[j] = static_cast<int>(k % 3);
      if (stream[j] == 0) d = &unknown[(k / 3) % kPool];
      else if (stream[j] == 1) d = &garbage[(k / 3) % kPool];
      else d = &replay;
      v[j] = {const_cast<std::uint8_t*>(d->data()), d->size()};
      h[j].msg_hdr.msg_name = &to;
      h[j].msg_hdr.msg_namelen = sizeof to;
      h[j].msg_hdr.msg_iov = &v[j];
      h[j].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(fd, h.data(), kBatch, 0);
    for (int j = 0; j < sent; ++j) {
      if (stream[static_cast<std::size_t>(j)] == 0) ++c.unknown;
      else if (stream[static_cast<std::size_t>(j)] == 1) ++c.garbage;
      else ++c.replays;
    }
    if (sent < static_cast<int>(kBatch)) k -= kBatch - static_cast<std::size_t>(std::max(sent, 0));
  }
  c.seconds = (now_ms() - t0) / 1000.0;
  ::close(fd);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  if (!parse_seconds(argc, argv, seconds)) return 2;
  const std::uint16_t port = kl40::testing::free_udp_port();
  if (port == 0) return 2;

  // The flooder is forked before the library starts its threads.
  int control[2], result[2];
  if (::pipe(control) != 0 || ::pipe(result) != 0) return 2;
  const pid_t flooder = ::fork();
  if (flooder < 0) return 2;
  if (flooder == 0) {
    ::close(control[1]);
    ::close(result[0]);
    const FloodCounts c = flood(port, control[0]);
    _exit(::write(result[1], &c, sizeof c) == static_cast<ssize_t>(sizeof c) ? 0 : 2);
  }
  ::close(control[0]);
  ::close(result[1]);

  Counts counts;
  g = &counts;
  for (std::uint64_t i = 0; i < kDevices; ++i) counts.duty[i].store(false);
  LinkSettings s = kl40_host_settings();
  s.callback[TELVOR_CB_SETHARDST_SVC] = reinterpret_cast<void*>(&on_state);
  s.callback[TELVOR_CB_NEW_ID] = reinterpret_cast<void*>(&on_new_id);
  s.callback[TELVOR_CB_GET_CYPHER] = reinterpret_cast<void*>(&on_cypher);
  s.callback[TELVOR_CB_GET_CYPHER_SVC] = reinterpret_cast<void*>(&on_cypher);
  auto lib = std::make_unique<telvor::Library>(s);
  lib->ListPort(6, &port, 1);
  for (std::uint64_t i = 0; i < kDevices; ++i) {
    std::uint8_t id[6];
    for (int b = 0; b < 6; ++b) id[b] = static_cast<std::uint8_t>((kFirstId + i) >> (8 * (5 - b)));
    lib->Open(6, id, 0, true);
  }
  std::string key;
  for (int i = 0; i < 32; ++i) key += "3C";
  const pid_t sim = spawn_quiet(KL40SIM_PATH, {"--server", "127.0.0.1:" + std::to_string(port), "--id",
                                               id_hex(kFirstId), "--key", key, "--count",
                                               std::to_string(kDevices), "--duty-ms", "5000",
                                               "--duty2-ms", "10000", "--quiet"});
  if (sim < 0) return 2;
  const double t_start = now_ms();
  while (counts.on_duty.load() < static_cast<std::int64_t>(kDevices) && now_ms() - t_start < kWarmupLimitMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool warmed = counts.on_duty.load() == static_cast<std::int64_t>(kDevices);

  telvor::Runtime& rt = lib->runtime();
  const double rss0 = rss_kib();
  const double cpu0 = cpu_seconds_self();
  const std::uint64_t routed0 = rt.datagrams_routed.load();
  const std::uint64_t unclaimed0 = rt.frames_unclaimed.load();
  const std::uint64_t dropped0 = rt.datagrams_dropped.load();
  const std::uint64_t new0 = counts.new_ids.load();
  if (::write(control[1], "g", 1) != 1) return 2;
  const double w0 = now_ms();
  std::int64_t on_duty_min = counts.on_duty.load();
  for (double next = w0 + 1000; next <= w0 + seconds * 1000; next += 1000) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next - now_ms()));
    on_duty_min = std::min(on_duty_min, counts.on_duty.load());
  }
  if (::write(control[1], "s", 1) != 1) return 2;
  FloodCounts fc;
  const bool flooded = ::read(result[0], &fc, sizeof fc) == static_cast<ssize_t>(sizeof fc);
  ::waitpid(flooder, nullptr, 0);
  const double cpu1 = cpu_seconds_self();
  const double w1 = now_ms();
  // What the library still has queued is read and reported before the counters are compared.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double rss1 = rss_kib();
  const std::uint64_t routed = rt.datagrams_routed.load() - routed0;
  const std::uint64_t unclaimed = rt.frames_unclaimed.load() - unclaimed0;
  const std::uint64_t dropped = rt.datagrams_dropped.load() - dropped0;
  const std::uint64_t new_ids = counts.new_ids.load() - new0;
  stop_child(sim);
  lib.reset();

  const double window_s = (w1 - w0) / 1000.0;
  const double sent = static_cast<double>(fc.unknown + fc.garbage + fc.replays);
  const double rss_growth_pct = rss0 > 0 ? 100.0 * (rss1 - rss0) / rss0 : 0;
  const double mismatch = static_cast<double>(new_ids) - static_cast<double>(unclaimed);
  const bool met = warmed && flooded && on_duty_min == static_cast<std::int64_t>(kDevices) &&
                   counts.faults.load() == 0 && mismatch == 0 && new_ids > 0 && rss_growth_pct <= 10.0;
  std::printf("%s\n",
              json_line({{"devices", static_cast<double>(kDevices)},
                         {"window_s", window_s},
                         {"devices_on_duty_min", static_cast<double>(on_duty_min)},
                         {"disrepair_reports", static_cast<double>(counts.faults.load())},
                         {"new_id_reports", static_cast<double>(new_ids)},
                         {"new_id_mismatch", mismatch},
                         {"flood_per_s", fc.seconds > 0 ? sent / fc.seconds : 0},
                         {"unknown_sent", static_cast<double>(fc.unknown)},
                         {"garbage_sent", static_cast<double>(fc.garbage)},
                         {"replays_sent", static_cast<double>(fc.replays)},
                         {"library_read_per_s", static_cast<double>(routed) / window_s},
                         {"backlog_drops", static_cast<double>(dropped)},
                         {"rss_kib_start", rss0},
                         {"rss_kib_end", rss1},
                         {"rss_growth_pct", rss_growth_pct},
                         {"library_cpu_pct", 100.0 * (cpu1 - cpu0) / window_s},
                         {"goals_met", met ? 1.0 : 0.0}})
                  .c_str());
  return met ? 0 : 1;
}
