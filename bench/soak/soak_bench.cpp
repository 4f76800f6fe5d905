// Soak: 100,000 devices from two kl40sim processes, 50,000 on each of two library ports, with the
// default duty periods (15 s status, 30 s DG2) and the host's default library settings.
//
// The library opens a registration on every port of its channel type, and one port holds at most
// 65,535 sessions, so one library cannot take 50,000 devices on each of two ports: each port is
// therefore served by a host process of its own (one library each), and the figures below add up
// both (CPU, devices, reports) or take the worse of the two (memory growth, pacing).
//
// Warm-up: the simulators spread their devices' first messages over duty period 1, so after
// about 15 s every device has sent one; the warm-up ends one second after the last device's first
// packet was traced (its duty report has landed by then). The measured window of --seconds N
// follows. Printed as the last line of standard output:
//
//  devices_on_duty_min      fewest devices on duty at any one-second sample of the window
//  false_disrepair_reports  disrepair or imitation reports (every device keeps sending)
//  lost_acknowledgements    DG2 messages with no acknowledgement within 2 s
//  rss_growth_pct           resident memory growth of this process over the window
//  library_cpu_pct          CPU of this process (library and its host) over the window, % of a core
//  pacing_error_p99_ms      99th percentile of |acknowledgement time - (DG2 time + 300 ms)|
//  simulator_cpu_pct        CPU of the two kl40sim processes over the window, % of a core
//
// Exit code 1 when a device goal is missed (duty, disrepair, acknowledgements), 3 when only a
// figure of this machine's speed or memory is (growth, CPU, pacing), 2 on bad usage or a failed
// start.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/load_host/load_host.h"
#include "telvor/api/telvor.h"
#include "tests/support/host_settings.h"
#include "tests/support/udp_port.h"

namespace {

using namespace kl40::load;

constexpr std::uint64_t kDevices = 100000;
constexpr std::uint64_t kPerPort = kDevices / 2;
constexpr std::uint64_t kFirstId = 0x010000000000ull;
constexpr double kPacingMs = 300;
constexpr double kAckDeadlineMs = 2000;
constexpr std::uint8_t kItemDg2 = 0x81;
constexpr std::uint8_t kItemAck = 4;
constexpr double kWarmupLimitMs = 60000;

enum : std::uint8_t { kUnknown = 0, kDuty = 1, kFault = 2 };

struct Soak {
  std::unique_ptr<std::atomic<std::uint8_t>[]> state{new std::atomic<std::uint8_t>[kPerPort]};
  std::unique_ptr<std::atomic<bool>[]> seen{new std::atomic<bool>[kPerPort]};
  std::unique_ptr<std::atomic<double>[]> dg2_at{new std::atomic<double>[kPerPort]};  // 0: none
  std::atomic<std::int64_t> on_duty{0};
  std::atomic<std::uint64_t> seen_count{0};
  std::atomic<std::uint64_t> faults{0};
  std::atomic<std::uint64_t> lost{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> measuring{false};
  LatencyHistogram pacing;
};
Soak* g = nullptr;
std::uint64_t g_first = kFirstId;  // identifier of this host's first device

// Index of a soak device, or -1 for an identifier that is not one.
std::int64_t index_of(const std::uint8_t* id) {
  if (!id) return -1;
  const std::uint64_t n = id_number(id);
  return n >= g_first && n < g_first + kPerPort ? static_cast<std::int64_t>(n - g_first) : -1;
}

// Whether the plain packet (from offset 0, without the inner checksum) holds an item of |kind|.
bool has_item(const std::uint8_t* plain, std::int32_t length, std::uint8_t kind) {
  if (!plain || length < 21) return false;
  const std::size_t end = static_cast<std::size_t>(length);
  const std::uint8_t type = plain[17];
  const bool long_type = type == 1 || type == 7 || type == 8 || type == 9 || type == 0x11 || type >= 0x17;
  const std::size_t count = long_type ? 1 : plain[18];
  std::size_t at = 19;
  for (std::size_t i = 0; i < count && at + 1 < end; ++i) {
    if (plain[at + 1] == kind) return true;
    at += static_cast<std::size_t>(plain[at]) + 2;
  }
  return false;
}

extern "C" std::int32_t on_trace(std::int32_t, const std::uint8_t* id, const std::uint8_t*, std::int32_t,
                                 const std::uint8_t* plain, std::int32_t length, std::int32_t direction) {
  const std::int64_t i = index_of(id);
  if (i < 0) return 0;
  const double t = now_ms();
  if (direction == 0) {
    g->received.fetch_add(1, std::memory_order_relaxed);
    if (!g->seen[i].exchange(true)) g->seen_count.fetch_add(1);
    if (has_item(plain, length, kItemDg2)) {
      // A DG2 still waiting here was never acknowledged (the next one comes a period later).
      if (g->dg2_at[i].exchange(t) != 0) g->lost.fetch_add(1);
    }
  } else if (has_item(plain, length, kItemAck)) {
    const double since = g->dg2_at[i].exchange(0);
    if (since != 0 && g->measuring.load(std::memory_order_relaxed)) g->pacing.add(t - since - kPacingMs);
  }
  return 0;
}

extern "C" std::int32_t on_state(std::int32_t, const std::uint8_t* id, std::int32_t, std::int32_t state,
                                 std::int32_t, std::int32_t, std::int32_t) {
  const std::int64_t i = index_of(id);
  if (i < 0) return 0;
  if (state == TELVOR_STATE_DUTY) {
    if (g->state[i].exchange(kDuty) != kDuty) g->on_duty.fetch_add(1);
  } else if (state == TELVOR_STATE_DISREPAIR || state == TELVOR_STATE_IMITATION) {
    g->faults.fetch_add(1);
    if (g->state[i].exchange(kFault) == kDuty) g->on_duty.fetch_sub(1);
  }
  return 0;
}

extern "C" std::int32_t on_cypher(std::int32_t, const std::uint8_t*, std::uint8_t* key, std::int32_t* len,
                                  std::int32_t) {
  if (key && len && *len >= 32) std::memset(key, 0x3C, 32);
  return 1;
}

// Acknowledgements overdue at |now| are lost.
void collect_overdue(double now) {
  for (std::uint64_t i = 0; i < kPerPort; ++i) {
    double since = g->dg2_at[i].load(std::memory_order_relaxed);
    if (since != 0 && now - since > kAckDeadlineMs && g->dg2_at[i].compare_exchange_strong(since, 0))
      g->lost.fetch_add(1);
  }
}

// One host: one library, one port, |kPerPort| devices from one kl40sim. Writes its figures to |out|.
struct HostFigures {
  double warmed = 0, warmup_s = 0, on_duty_min = 0, faults = 0, lost = 0, rss0 = 0, rss1 = 0;
  double cpu_s = 0, sim_cpu_s = 0, window_s = 0, datagrams = 0, pacing_p99 = -1, pacing_samples = 0;
};

int run_host(int part, double seconds, HostFigures& f) {
  Soak soak;
  g = &soak;
  const std::uint64_t first = kFirstId + kPerPort * static_cast<std::uint64_t>(part);
  g_first = first;
  for (std::uint64_t i = 0; i < kPerPort; ++i) {
    soak.state[i].store(kUnknown);
    soak.seen[i].store(false);
    soak.dg2_at[i].store(0);
  }
  LinkSettings s = kl40_host_settings();
  s.callback[TELVOR_CB_TRACE] = reinterpret_cast<void*>(&on_trace);
  s.callback[TELVOR_CB_SETHARDST_SVC] = reinterpret_cast<void*>(&on_state);
  s.callback[TELVOR_CB_GET_CYPHER] = reinterpret_cast<void*>(&on_cypher);
  s.callback[TELVOR_CB_GET_CYPHER_SVC] = reinterpret_cast<void*>(&on_cypher);
  InitLib(&s);
  const std::uint16_t port = kl40::testing::free_udp_port();
  if (port == 0) return 2;
  ListPort(6, &port, 1);
  for (std::uint64_t i = 0; i < kPerPort; ++i) {
    std::uint8_t id[6];
    const std::uint64_t n = first + i;
    for (int b = 0; b < 6; ++b) id[b] = static_cast<std::uint8_t>(n >> (8 * (5 - b)));
    Open_svc(6, id, 0);
  }
  std::string key;
  for (int i = 0; i < 32; ++i) key += "3C";
  const pid_t sim = spawn_quiet(KL40SIM_PATH, {"--server", "127.0.0.1:" + std::to_string(port), "--id",
                                               id_hex(first), "--key", key, "--count",
                                               std::to_string(kPerPort), "--quiet"});
  if (sim < 0) return 2;

  // Warm-up: every device's first packet, then one second for the last duty reports.
  const double t_start = now_ms();
  while (soak.seen_count.load() < kPerPort && now_ms() - t_start < kWarmupLimitMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  f.warmed = soak.seen_count.load() == kPerPort ? 1 : 0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  f.warmup_s = (now_ms() - t_start) / 1000.0;

  soak.measuring.store(true);
  f.rss0 = rss_kib();
  const double cpu0 = cpu_seconds_self();
  const double sim0 = cpu_seconds_of(sim);
  const std::uint64_t received0 = soak.received.load();
  const double w0 = now_ms();
  std::int64_t on_duty_min = soak.on_duty.load();
  for (double next = w0 + 1000; next <= w0 + seconds * 1000; next += 1000) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next - now_ms()));
    on_duty_min = std::min(on_duty_min, soak.on_duty.load());
    collect_overdue(now_ms());
  }
  const double w1 = now_ms();
  f.cpu_s = cpu_seconds_self() - cpu0;
  f.sim_cpu_s = cpu_seconds_of(sim) - sim0;
  f.rss1 = rss_kib();
  f.datagrams = static_cast<double>(soak.received.load() - received0);
  soak.measuring.store(false);
  collect_overdue(now_ms());
  stop_child(sim);
  CloseLib();
  f.window_s = (w1 - w0) / 1000.0;
  f.on_duty_min = static_cast<double>(on_duty_min);
  f.faults = static_cast<double>(soak.faults.load());
  f.lost = static_cast<double>(soak.lost.load());
  f.pacing_p99 = soak.pacing.percentile(0.99);
  f.pacing_samples = static_cast<double>(soak.pacing.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  if (!parse_seconds(argc, argv, seconds)) return 2;
  // The hosts are forked before any library is loaded: the parent has no threads yet.
  pid_t hosts[2];
  int pipes[2][2];
  for (int part = 0; part < 2; ++part) {
    if (::pipe(pipes[part]) != 0) return 2;
    hosts[part] = ::fork();
    if (hosts[part] < 0) return 2;
    if (hosts[part] == 0) {
      ::close(pipes[part][0]);
      HostFigures f;
      const int rc = run_host(part, seconds, f);
      if (::write(pipes[part][1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(2);
      _exit(rc);
    }
    ::close(pipes[part][1]);
  }
  HostFigures f[2];
  bool started = true;
  for (int part = 0; part < 2; ++part) {
    const ssize_t got = ::read(pipes[part][0], &f[part], sizeof f[part]);
    int status = 0;
    ::waitpid(hosts[part], &status, 0);
    started = started && got == static_cast<ssize_t>(sizeof f[part]) && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0;
  }
  if (!started) {
    std::fprintf(stderr, "soak_bench: a host did not start (free ports, %s)\n", KL40SIM_PATH);
    return 2;
  }
  const double window_s = std::min(f[0].window_s, f[1].window_s);
  const double on_duty_min = f[0].on_duty_min + f[1].on_duty_min;
  const double faults = f[0].faults + f[1].faults;
  const double lost = f[0].lost + f[1].lost;
  auto growth = [](const HostFigures& h) { return h.rss0 > 0 ? 100.0 * (h.rss1 - h.rss0) / h.rss0 : 0; };
  const double rss_growth_pct = std::max(growth(f[0]), growth(f[1]));
  const double library_cpu_pct = 100.0 * (f[0].cpu_s / f[0].window_s + f[1].cpu_s / f[1].window_s);
  const double simulator_cpu_pct = 100.0 * (f[0].sim_cpu_s / f[0].window_s + f[1].sim_cpu_s / f[1].window_s);
  const double pacing_p99 = std::max(f[0].pacing_p99, f[1].pacing_p99);
  const bool devices_met = f[0].warmed == 1 && f[1].warmed == 1 &&
                           on_duty_min == static_cast<double>(kDevices) && faults == 0 && lost == 0;
  const bool figures_met = rss_growth_pct <= 1.0 && library_cpu_pct <= 50.0 && pacing_p99 >= 0 &&
                           pacing_p99 <= 5.0;
  const bool met = devices_met && figures_met;
  std::printf("%s\n", json_line({{"devices", static_cast<double>(kDevices)},
                                  {"window_s", window_s},
                                  {"warmup_s", std::max(f[0].warmup_s, f[1].warmup_s)},
                                  {"devices_on_duty_min", on_duty_min},
                                  {"false_disrepair_reports", faults},
                                  {"lost_acknowledgements", lost},
                                  {"rss_growth_pct", rss_growth_pct},
                                  {"rss_kib", f[0].rss1 + f[1].rss1},
                                  {"library_cpu_pct", library_cpu_pct},
                                  {"simulator_cpu_pct", simulator_cpu_pct},
                                  {"datagrams_per_s", f[0].datagrams / f[0].window_s + f[1].datagrams / f[1].window_s},
                                  {"pacing_error_p99_ms", pacing_p99},
                                  {"pacing_samples", f[0].pacing_samples + f[1].pacing_samples},
                                  {"goals_met", met ? 1.0 : 0.0}})
                          .c_str());
  return !devices_met ? 1 : figures_met ? 0 : 3;
}
