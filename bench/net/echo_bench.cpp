// How long n echoes to 127.0.0.1 take when they all run at once on one event loop (as n sessions
// of a shard ping), beside the same n echoes one after another (what a worker blocked for each
// reply would give). Both kinds of ICMP socket are measured where the system allows them: a raw
// socket sees every echo reply of the host, so concurrent raw echoes wake each other.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>

#include <memory>
#include <vector>

#include "telvor/net/asio_echo_io.h"
#include "telvor/net/icmp_echo.h"

namespace {

using namespace telvor;

constexpr Ipv4 kLoopback{127, 0, 0, 1};

bool available(asio::io_context& io, EchoSockets kind) {
  AsioEchoIo probe(io, {}, kind);
  return probe.open().has_value();
}

void run(benchmark::State& state, EchoSockets kind, bool at_once) {
  asio::io_context io(1);
  if (!available(io, kind)) {
    state.SkipWithError("this kind of ICMP socket is not allowed here");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  auto owner = std::make_shared<int>(0);
  std::vector<std::unique_ptr<IcmpEcho>> echoes;
  for (std::size_t i = 0; i < n; ++i)
    echoes.push_back(std::make_unique<IcmpEcho>(std::make_unique<AsioEchoIo>(io, owner, kind),
                                                next_echo_identifier()));
  std::size_t replies = 0;
  for (auto _ : state) {
    if (at_once) {
      for (auto& e : echoes)
        e->start("", kLoopback, 2000, [&](EchoResult r) { replies += r == EchoResult::Reply; });
      io.restart();
      io.run();
    } else {
      for (auto& e : echoes) {
        e->start("", kLoopback, 2000, [&](EchoResult r) { replies += r == EchoResult::Reply; });
        io.restart();
        io.run();
      }
    }
  }
  state.counters["replies_per_round"] =
      benchmark::Counter(static_cast<double>(replies) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_EchoesAtOnce_Raw(benchmark::State& s) { run(s, EchoSockets::RawOnly, true); }
void BM_EchoesInTurn_Raw(benchmark::State& s) { run(s, EchoSockets::RawOnly, false); }
void BM_EchoesAtOnce_Datagram(benchmark::State& s) { run(s, EchoSockets::DatagramOnly, true); }
void BM_EchoesInTurn_Datagram(benchmark::State& s) { run(s, EchoSockets::DatagramOnly, false); }

BENCHMARK(BM_EchoesAtOnce_Raw)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoesInTurn_Raw)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoesAtOnce_Datagram)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoesInTurn_Datagram)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
