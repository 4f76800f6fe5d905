// The sharded engine: a session's events stay in order when its datagrams arrive on another
// shard, what waits for one session is bounded, Close from inside a host callback, Write racing
// Close, and sessions opened and closed on every shard while traffic flows.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <thread>

#include "telvor/api/library.h"
#include "telvor/io/session.h"
#include "tests/engine/device.h"
#include "tests/engine/recording_host.h"

namespace telvor::test {
namespace {

constexpr unsigned kShards = 4;
const Id kStation = {127, 0, 0, 1, 0, 0};  // a type 3 device is named by its sender address
const std::string kBacklogLine =
    "telvor.dll::ThreadProcess - session backlog full (ID 7F0000010000), datagrams dropped";

// A free port whose socket lives on another shard than sessions with |id|.
std::uint16_t port_on_other_shard(Engine& engine, const Id& id) {
  for (int i = 0; i < 100; ++i) {
    const std::uint16_t p = free_udp_port();
    if (p % engine.shard_count() != engine.shard_index_of(id)) return p;
  }
  ADD_FAILURE() << "no port on another shard";
  return 0;
}

// Station input calls seen by the hook: the first two bytes as a sequence number.
struct StationInputs {
  std::mutex mu;
  std::vector<int> sequence;
  std::set<std::thread::id> threads;
  bool off_port_shard = true;
};

class ShardTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::get().reset(); }
  void TearDown() override { lib_.reset(); }

  void start(bool threads = true) {
    lib_ = std::make_unique<Library>(recording_settings(30000, 0),
                                     LibraryOptions{.threads = threads, .shards = kShards});
  }
  Engine& engine() { return lib_->runtime().engine; }

  // Records every raw datagram given to a station session.
  std::shared_ptr<StationInputs> record_station_inputs(std::uint16_t port) {
    auto seen = std::make_shared<StationInputs>();
    lib_->runtime().hooks.station_input = [this, seen, port](DeviceSession&, const AddressRecord&,
                                                             std::span<const std::uint8_t> bytes) {
      const bool on_port_shard =
          engine().shard_of_port(port).get_executor().running_in_this_thread();
      {
        std::lock_guard lock(seen->mu);
        seen->sequence.push_back(bytes.size() >= 2 ? bytes[0] << 8 | bytes[1] : -1);
        seen->threads.insert(std::this_thread::get_id());
        if (on_port_shard) seen->off_port_shard = false;
      }
      Recorder::get().notify();
    };
    return seen;
  }

  std::unique_ptr<Library> lib_;
};

TEST_F(ShardTest, DatagramsArrivingOnAnotherShardReachTheSessionInOrderOnOneThread) {
  start();
  const std::uint16_t port = port_on_other_shard(engine(), kStation);
  auto seen = record_station_inputs(port);
  lib_->ListPort(3, &port, 1);
  lib_->Open(3, kStation.data(), 0, false);
  constexpr int kCount = 200;  // below the backlog cap: none may be dropped
  Device device;
  for (int i = 0; i < kCount; ++i)
    device.send(port, {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x55});
  ASSERT_TRUE(Recorder::get().wait_for([&] {
    std::lock_guard lock(seen->mu);
    return seen->sequence.size() >= kCount;
  }));
  std::lock_guard lock(seen->mu);
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(seen->sequence, expected);
  EXPECT_EQ(seen->threads.size(), 1u);
  EXPECT_TRUE(seen->off_port_shard) << "the session ran on the port's shard";
  EXPECT_EQ(lib_->runtime().datagrams_dropped.load(), 0u);
}

TEST_F(ShardTest, AFloodOfOneSessionIsCutAtTheBacklogCapAndLoggedOncePerBurst) {
  start(/*threads=*/false);
  const std::uint16_t port = 0;
  auto seen = record_station_inputs(port);
  lib_->ListPort(3, &port, 1);
  lib_->Open(3, kStation.data(), 0, false);
  engine().poll();
  Runtime& rt = lib_->runtime();
  AddressRecord from;
  from.ip = {127, 0, 0, 1};
  from.port = 4000;
  const std::vector<std::uint8_t> datagram = {0, 1, 2};
  // Routed from this thread, which runs no shard: every datagram is a hand-off.
  for (int burst = 1; burst <= 2; ++burst) {
    for (std::uint32_t i = 0; i < kSessionBacklogCap + 100; ++i)
      rt.route_datagram(*rt.ports.front(), datagram, from);
    EXPECT_EQ(rt.datagrams_dropped.load(), 100u * burst);
    EXPECT_EQ(Recorder::get().count_logs(kBacklogLine), static_cast<std::size_t>(burst));
    while (engine().poll() > 0) {
    }
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->sequence.size(), kSessionBacklogCap * burst);
  }
}

TEST_F(ShardTest, CloseFromInsideAHostCallbackClosesTheSession) {
  start();
  const Id id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(6, &port, 1);
  lib_->Open(6, id.data(), 0, true);
  std::atomic<int> closes{0};
  Recorder::get().set_on_trace([&] {
    if (closes.fetch_add(1) == 0) lib_->Close_svc(6, id.data(), 0);
    Recorder::get().notify();
  });
  GostFullKey key{};
  key.fill(0x11);
  Device device;
  device.send(port, device_frame(id, 2, 2, {1, 0x41}, 0x21436587, &key));
  ASSERT_TRUE(Recorder::get().wait_for([&] { return lib_->ports()[0].sessions == 0; }));
  EXPECT_EQ(lib_->registration_count(), 0u);
  EXPECT_EQ(engine().started_threads(), 0);
  Recorder::get().set_on_trace(nullptr);
  // The library goes on: the device, opened again, gets its reply.
  lib_->Open(6, id.data(), 0, true);
  device.send(port, device_frame(id, 2, 2, {2, 0x41}, 0x21436588, &key));
  EXPECT_TRUE(device.receive(std::chrono::milliseconds(5000)).has_value());
}

TEST_F(ShardTest, WriteRacingCloseNeitherCrashesNorLeavesASession) {
  start();
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(3, &port, 1);
  const std::uint8_t message[] = {0x00, 0x31, 0x10, 0x01};
  for (int round = 0; round < 50; ++round) {
    lib_->Open(3, kStation.data(), 0, false);
    std::latch go(2);
    std::thread writer([&] {
      go.arrive_and_wait();
      for (int i = 0; i < 20; ++i) lib_->Write(3, kStation.data(), 0, message, sizeof message);
    });
    go.arrive_and_wait();
    lib_->Close(3, kStation.data(), 0, nullptr);
    writer.join();
    ASSERT_EQ(lib_->ports()[0].sessions, 0u) << "round " << round;
  }
  EXPECT_EQ(engine().started_threads(), 0);
  EXPECT_EQ(lib_->registration_count(), 0u);
}

TEST_F(ShardTest, SessionsOnEveryShardOpenAndCloseWhileDatagramsArrive) {
  start();
  // Identifiers that differ in their last byte only must still cover every shard.
  std::vector<Id> ids;
  std::set<std::size_t> shards;
  for (std::uint8_t n = 1; n <= 4 * kShards; ++n) {
    const Id id = {0x42, 0, 0, 0, 0, n};
    ids.push_back(id);
    shards.insert(engine().shard_index_of(id));
  }
  ASSERT_EQ(shards.size(), kShards);
  const std::uint16_t ports[] = {free_udp_port(), free_udp_port()};
  lib_->ListPort(6, ports, 2);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    Device device;
    GostFullKey key{};
    key.fill(0x11);
    std::uint8_t seq = 0;
    while (!stop.load()) {
      ++seq;
      for (const Id& id : ids)
        for (std::uint16_t p : ports) device.send(p, device_frame(id, 2, 2, {seq, 0x41}, 0x21436587, &key));
    }
  });
  for (int round = 0; round < 20; ++round) {
    for (const Id& id : ids) lib_->Open(6, id.data(), 0, round % 2 == 0);
    for (const Id& id : ids) lib_->Close(6, id.data(), 0, nullptr);
  }
  stop.store(true);
  sender.join();
  EXPECT_EQ(engine().started_threads(), 0);
  EXPECT_EQ(lib_->registration_count(), 0u);
  for (const auto& p : lib_->ports()) {
    EXPECT_EQ(p.sessions, 0u);
    EXPECT_FALSE(p.socket_open);
  }
}

}  // namespace
}  // namespace telvor::test
