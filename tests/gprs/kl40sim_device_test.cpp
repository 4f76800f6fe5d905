// The simulated device against a real GPRS session, both on the fake clock: duty and polls,
// commands with the parameter image, configuration lines and "wr", key change, faults; and the
// simulator's command line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "configurator/config/analyz.h"
#include "tests/gprs/gprs_fake_env.h"
#include "tools/kl40sim/sim_cli.h"
#include "tools/kl40sim/sim_device.h"
#include "tools/kl40sim/sim_runner.h"
#include "telvor/protocol/frame.h"

namespace telvor::testing {
namespace {

using kl40sim::DeviceConfig;
using kl40sim::SimDevice;

// Byte i is base + 3*i modulo 256, so different bases differ at byte 0; key_of(5) runs 5, 8, 11,
// ... and key_of(77) starts 77, 80, 83.
GostFullKey key_of(std::uint8_t base) {
  GostFullKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(base + 3 * i);
  return k;
}

// Fixture joining one GprsSession and one SimDevice through a FakeGprsEnv; tests change config and
// settings before start(), because start() hands them to the two objects it builds.
class SimAgainstSession : public ::testing::Test {
 protected:
  GostFullKey key = key_of(5);
  // SetUp copies this identifier into config.id, so the device and the session start out agreeing
  // on it.
  GprsSession::Id id{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  FakeGprsEnv env;
  GprsSettings settings;
  std::unique_ptr<GprsSession> session;
  std::unique_ptr<SimDevice> device;
  DeviceConfig config;
  std::vector<std::string> device_events;
  // Index into env.sent of the next session datagram not yet handed to the device; run() advances
  // it so each one is delivered exactly once.
  std::size_t delivered_to_device = 0;
  std::vector<std::uint64_t> duty1_at, duty2_at;  // when the device sent each duty message

  // Defaults shared by every test: a fixed 20 s duty, a 3 s answer wait, no time requests, and
  // parameters with two addresses and the periods gd-15.30 and gt-05.03 that the gc tests read
  // back from the image.
  void SetUp() override {
    config.id = id;
    config.key = key;
    config.duty_ms = 20000;
    config.answer_wait_ms = 3000;
    config.time_request_every = 0;
    kl40::ReadCommandsText("ip1-192,168,001,010.10001 ip4-010,000,000,002.10002 gd-15.30 gt-05.03",
                           config.params);
  }

  // Order matters: the session is attached, opened and settled before the device exists, so the
  // device's first tick meets an open session; the device starts its clock at env.now and reports
  // its log lines into device_events.
  void start() {
    env.session_set_up = true;
    session = std::make_unique<GprsSession>(env, id, key, settings);
    env.attach(session.get());
    session->opened();
    env.post(9);
    env.settle();
    device = std::make_unique<SimDevice>(config, env.now, 11,
                                         [this](const kl40sim::DeviceId&, std::string_view e) {
                                           device_events.emplace_back(e);
                                         });
  }

  void to_session(std::vector<std::vector<std::uint8_t>>& out) {
    for (const auto& framed : out) {
      FrameDecoder dec;
      dec.Feed(framed, [&](std::span<const std::uint8_t> raw) {
        session->IncomingPacketGPRS(GprsPeer{{127, 0, 0, 1}, 50000}, raw);
      });
    }
    out.clear();
  }

  // Runs both sides for |ms| in 10 ms steps.
  void run(std::uint64_t ms) {
    const std::uint64_t end = env.now + ms;
    std::vector<std::vector<std::uint8_t>> out;
    while (env.now < end) {
      // Counters before the tick; a changed duty1_sent or duty2_sent means this tick sent that
      // duty type, recorded at the current time.
      const kl40sim::DeviceStats before = device->stats();
      device->tick(env.now, out);
      if (device->stats().duty1_sent != before.duty1_sent) duty1_at.push_back(env.now);
      if (device->stats().duty2_sent != before.duty2_sent) duty2_at.push_back(env.now);
      to_session(out);
      env.settle();
      // Session replies go to the device one by one and whatever it answers goes straight back and
      // is settled, so a whole exchange finishes within one 10 ms step.
      while (delivered_to_device < env.sent.size()) {
        device->on_datagram(env.now, env.sent[delivered_to_device++].framed, out);
        to_session(out);
        env.settle();
      }
      // Time moves only here, so every recorded time is a multiple of 10 ms.
      env.advance(10);
    }
  }

  // Substring match over every line the device has logged.
  bool device_logged(std::string_view part) const {
    for (const auto& e : device_events)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }

  // The sequence byte is the low byte of number, so 0x0101 gives 1; code is 0x12 unless a test
  // passes 0x13.
  void command(std::uint16_t number, std::string text, std::int32_t code = 0x12) {
    env.commands.push_back(HostCommand{number, static_cast<std::uint8_t>(number), {text.begin(), text.end()}, false});
    session->Send_CMD_GPRS(code);
  }
};

// Over the first second an exchange brings the session to Duty; over the next 300 s the device
// sends nothing of its own, yet the session must never leave Duty.
TEST_F(SimAgainstSession, DutyIsKeptThroughPollsOfAQuietDevice) {
  config.duty_ms = 400000;      // quieter than the poll period: the device lives on DG2 answers
  config.time_request_every = 1;  // its one packet asks the time, so the session has replied once
  start();
  run(1000);
  ASSERT_EQ(session->state(), GprsState::Duty);
  run(300000);
  EXPECT_EQ(env.state_codes(), std::vector<std::int32_t>{ma_DUTY});
  EXPECT_TRUE(device_logged("DG2 poll answered"));
}

// Gaps between successive times.
std::vector<std::uint64_t> gaps(const std::vector<std::uint64_t>& at) {
  std::vector<std::uint64_t> out;
  // Starting at 1 gives n-1 gaps for n times and an empty result for empty or single-element
  // input.
  for (std::size_t i = 1; i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
  return out;
}

// Type 1 (status, no answer) every duty period 1, type 2 (DG2, acknowledged) every duty period 2;
// periods written with "gd" and "wr" take over the cadence.
TEST_F(SimAgainstSession, BothDutyPeriodsAndTheirChangeByWr) {
  config.duty_ms = 0;  // the parameters' periods: gd-15.30
  start();
  // In 61 s, four type 1 sends give three 15 s gaps and three type 2 sends give two 30 s gaps;
  // type 1 first goes 7500 ms after type 2 first.
  run(61000);
  EXPECT_EQ(gaps(duty1_at), (std::vector<std::uint64_t>{15000, 15000, 15000}));
  EXPECT_EQ(duty1_at.front() - duty2_at.front(), 7500u);  // half a period behind: never together
  EXPECT_EQ(gaps(duty2_at), (std::vector<std::uint64_t>{30000, 30000}));
  // Only the DG2 items were answered: one acknowledgement for each of the three.
  EXPECT_EQ(device->stats().acks_received, 3u);
  // Type 1 messages get no reply, so env.sent holds only the three acknowledgements.
  EXPECT_EQ(env.sent.size(), 3u);
  EXPECT_EQ(env.state_codes(), std::vector<std::int32_t>{ma_DUTY});

  // gd only stages the new periods; wr commits them, and each of the two commands yields one
  // result.
  command(1, "gd-20.40");
  run(2000);
  command(2, "wr");
  run(2000);
  ASSERT_EQ(env.results.size(), 2u);
  EXPECT_EQ(device->current().DutyCommand.Value1(), 20);
  duty1_at.clear();
  duty2_at.clear();
  // 200 s at 20 s and 40 s periods gives about ten and five sends, above the minimum counts
  // checked.
  run(200000);
  const std::vector<std::uint64_t> g1 = gaps(duty1_at), g2 = gaps(duty2_at);
  ASSERT_GE(g1.size(), 3u);
  ASSERT_GE(g2.size(), 2u);
  // The first gap may still be the old period, scheduled before the write.
  EXPECT_EQ(std::vector<std::uint64_t>(g1.begin() + 1, g1.end()), std::vector<std::uint64_t>(g1.size() - 1, 20000));
  EXPECT_EQ(std::vector<std::uint64_t>(g2.begin() + 1, g2.end()), std::vector<std::uint64_t>(g2.size() - 1, 40000));
  EXPECT_EQ(env.state_codes(), std::vector<std::int32_t>{ma_DUTY});
}

TEST_F(SimAgainstSession, GcIsAnsweredWithTheParameterImage) {
  start();
  run(500);
  command(0x0101, "gc");
  run(2000);
  ASSERT_FALSE(env.results.empty());
  EXPECT_EQ(env.results[0].status, kCmdAcknowledged);
  ASSERT_EQ(env.deliveries.size(), 1u);
  // The image comes back as one delivery of type 1 and 42 bytes.
  EXPECT_EQ(env.deliveries[0].type, 1);
  const auto& img = env.deliveries[0].data;
  ASSERT_EQ(img.size(), 42u);
  EXPECT_EQ(img[0], 3);
  EXPECT_EQ(img[1], 0x24);
  // Bytes 3 to 8 hold SetUp's ip1 line: four octets, then port 10001 big-endian, 0x27 * 256 + 0x11
  // = 10001.
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 3, img.begin() + 9),
            (std::vector<std::uint8_t>{192, 168, 1, 10, 0x27, 0x11}));
  // Bytes 17 to 22 hold ip4 in the same form, with port 10002 = 0x2712.
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 17, img.begin() + 23),
            (std::vector<std::uint8_t>{10, 0, 0, 2, 0x27, 0x12}));
  // The last seven bytes: gd-15.30 as the 16-bit big-endian values 15 and 30, then gt-05.03 as a
  // 16-bit 5 and a single byte 3.
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 35, img.end()),
            (std::vector<std::uint8_t>{0, 15, 0, 30, 0, 5, 3}));
  // The data was acknowledged: the device does not send it again.
  run(10000);
  EXPECT_EQ(env.deliveries.size(), 1u);
}

TEST_F(SimAgainstSession, ConfigurationLinesTakeEffectWithWr) {
  start();
  run(500);
  // Type 0x13: the 70-byte limit of type 0x12 would not take these lines.
  command(1, "ip4-010,000,000,001.80 ip5-010,000,000,003.81 gd-20.40 gt-07.04", 0x13);
  run(2000);
  command(2, "gc", 0x13);
  run(2000);
  ASSERT_EQ(env.deliveries.size(), 1u);
  EXPECT_EQ(env.deliveries[0].data[36], 15);  // not written yet: still the old duty period
  command(3, "wr", 0x13);
  run(2000);
  command(4, "gc", 0x13);
  run(2000);
  ASSERT_EQ(env.deliveries.size(), 2u);
  const auto& img = env.deliveries[1].data;
  // After wr, ip4 and ip5 fill bytes 17 to 28 with ports 80 and 81 written as 0,80 and 0,81, and
  // the tail shows the new periods 20, 40 and 7, 4.
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 17, img.begin() + 29),
            (std::vector<std::uint8_t>{10, 0, 0, 1, 0, 80, 10, 0, 0, 3, 0, 81}));
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 35, img.end()),
            (std::vector<std::uint8_t>{0, 20, 0, 40, 0, 7, 4}));
  // All four commands, the lines, both gc and wr, were acknowledged.
  for (const auto& r : env.results) EXPECT_EQ(r.status, kCmdAcknowledged);
}

TEST_F(SimAgainstSession, NewIdentifierTakesEffectAfterTheAcknowledgement) {
  start();
  run(500);
  command(1, "gi-ABCDEF012345");
  run(2000);
  command(2, "wr");
  run(2000);
  ASSERT_EQ(env.results.size(), 2u);
  EXPECT_EQ(env.results[1].status, kCmdAcknowledged);  // the "wr" ack still came from the old id
  // Once acknowledged, the device carries the identifier from gi, shown upper-case by id_text.
  EXPECT_EQ(kl40sim::id_text(device->id()), "ABCDEF012345");
}

TEST_F(SimAgainstSession, KeyChangeWithTheDevice) {
  const GostFullKey next = key_of(77);
  // The device is told the key to switch to; env.host_key below is set to the same key on the host
  // side, so both ends agree after the change.
  config.new_key = next;
  start();
  run(500);
  env.host_key = next;
  session->ChangeKeyNow_GPRS(0x12);
  run(5000);
  EXPECT_EQ(env.states.back().state, kStateKeyChanged);
  EXPECT_EQ(session->key(), next);
  EXPECT_EQ(device->key(), next);
  // Traffic goes on under the new key.
  command(9, "gc");
  run(3000);
  // One gc image delivered, which needs both sides to work under the new key.
  EXPECT_EQ(env.deliveries.size(), 1u);
  EXPECT_TRUE(device_logged("key change complete"));
}

TEST_F(SimAgainstSession, KeyChangeFailsWhenTheDeviceIgnoresIt) {
  // The device never takes up the new key; 40 s leaves the session time to give up, and it keeps
  // the fixture's old key.
  config.faults.ignore_key_change = true;
  start();
  run(500);
  env.host_key = key_of(77);
  session->ChangeKeyNow_GPRS(0x12);
  run(40000);
  EXPECT_EQ(env.states.back().state, kStateKeyChangeFailed);
  EXPECT_EQ(session->key(), key);
}

// One case of the command fault table: the two device fault switches and the status the host must
// receive.
struct CommandFault {
  const char* name;
  bool refuse;
  bool ignore;
  std::int32_t status;
};

class SimCommandFaults : public SimAgainstSession, public ::testing::WithParamInterface<CommandFault> {};

TEST_P(SimCommandFaults, StatusReachesTheHost) {
  config.faults.refuse_commands = GetParam().refuse;
  config.faults.ignore_commands = GetParam().ignore;
  start();
  run(500);
  command(1, "gc");
  // Waiting the full acknowledgement timeout plus 2 s lets the Ignored case time out; exactly one
  // result must arrive in every case.
  run(settings.ToWaitKvitCmd_GPRS + 2000);
  ASSERT_EQ(env.results.size(), 1u);
  EXPECT_EQ(env.results[0].status, GetParam().status);
}

// The name field becomes the test name suffix, for example
// Cases/SimCommandFaults.StatusReachesTheHost/Refused.
INSTANTIATE_TEST_SUITE_P(Cases, SimCommandFaults,
                         ::testing::Values(CommandFault{"Accepted", false, false, kCmdAcknowledged},
                                           CommandFault{"Refused", true, false, kCmdRefused},
                                           CommandFault{"Ignored", false, true, kCmdNoAcknowledgement}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimAgainstSession, TimeRequestsGetTheLibraryClock) {
  // Every packet asks the time; tm_year counts from 1900 and tm_mon from zero, which the expected
  // reply text reflects.
  config.time_request_every = 1;
  env.clock_tm.tm_year = 126;
  env.clock_tm.tm_mon = 0;
  env.clock_tm.tm_mday = 2;
  start();
  run(1000);
  EXPECT_TRUE(device_logged("time reply ts-26/01/02,00:00:00"));
}

struct FaultVerdict {
  const char* name;
  bool bad_tags;
  bool replay;
  std::int32_t state;
};

class SimFaultVerdicts : public SimAgainstSession, public ::testing::WithParamInterface<FaultVerdict> {};

TEST_P(SimFaultVerdicts, FaultsAreSeenByTheSession) {
  config.faults.bad_tags = GetParam().bad_tags;
  config.faults.replay = GetParam().replay;
  // With a 1 s duty about thirty packets go out in 30 s; the case passes if its state code appears
  // at any point.
  config.duty_ms = 1000;
  start();
  run(30000);
  bool seen = false;
  for (auto s : env.state_codes()) seen = seen || s == GetParam().state;
  EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimFaultVerdicts,
                         ::testing::Values(FaultVerdict{"BadTags", true, false, ma_DISRP_IMIT_UT},
                                           FaultVerdict{"Replay", false, true, ma_DISRP_IMIT_UT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimAgainstSession, SilenceGivesDisrepairAndTheDeviceComesBack) {
  // DG2 after 3 s of silence, retried every 1 s twice: disrepair comes during the device's 10 s
  // silence from 2 s on, and duty returns when it speaks again, all within 20 s, as exactly these
  // three state changes.
  settings.ToSendDG2_GPRS = 3000;
  settings.ToRetrySendDG2_GPRS = 1000;
  settings.CountRetrySendDG2_GPRS = 2;
  config.duty_ms = 1000;
  config.faults.silent_after_s = 2;
  config.faults.silent_for_s = 10;
  start();
  run(20000);
  EXPECT_EQ(env.state_codes(), (std::vector<std::int32_t>{ma_DUTY, ma_DISREPAIR, ma_DUTY}));
}

TEST_F(SimAgainstSession, DroppedDatagramsNeverArrive) {
  // Every datagram is lost, so the session sees nothing: no trace, and it stays Opening.
  config.faults.drop = 1.0;
  config.duty_ms = 1000;
  start();
  run(3000);
  EXPECT_TRUE(env.traces.empty());
  EXPECT_EQ(session->state(), GprsState::Opening);
  EXPECT_TRUE(device_logged("datagram dropped"));
}

TEST_F(SimAgainstSession, CorruptedDatagramsAreBadPackets) {
  // Every datagram is spoiled: traces exist, but each incoming one (direction 0) has type 0 and no
  // state is reported.
  config.faults.corrupt = 1.0;
  config.duty_ms = 500;
  start();
  run(4000);
  EXPECT_TRUE(env.states.empty());  // no packet was good enough for duty
  ASSERT_FALSE(env.traces.empty());
  for (const auto& t : env.traces) {
    if (t.direction == 0) {
      EXPECT_EQ(t.type, 0);
    }
  }
  EXPECT_NE(session->fault_reason(), kReasonOther);  // five bad packets recorded their reason
}

TEST_F(SimAgainstSession, DuplicatedDataIsDeliveredOnce) {
  // Every datagram is sent twice; no two neighbouring deliveries are equal, so a repeat right
  // after its first copy was not passed on.
  config.faults.duplicate = 1.0;
  config.data_every_s = 1;
  start();
  run(3500);
  ASSERT_GE(env.deliveries.size(), 3u);
  for (std::size_t i = 1; i < env.deliveries.size(); ++i) {
    EXPECT_NE(env.deliveries[i].data, env.deliveries[i - 1].data);
  }
}

// ---- the runner over a real socket ------------------------------------------------------------

// Many devices on one thread: every one sends its first duty message within one duty period 1
// (staggered), from one socket, each framed with its own identifier.
TEST(Kl40simRunner, EveryDeviceStartsWithinOnePeriod) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // An 8 MiB receive buffer, so that a burst from thousands of devices fits in the kernel before
  // the loop reads it; the return value is not checked.
  int size = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Loopback with port 0: bind picks a free port and getsockname reads it back for o.server_port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

  kl40sim::RunOptions o;
  o.server_port = ntohs(a.sin_port);
  // 5000 devices with identifiers counting up from 02 00 00 00 00 00, a 500 ms duty each, running
  // for 1 s.
  o.count = 5000;
  o.quiet = true;
  o.run_for_s = 1.0;
  o.device.id = {0x02, 0, 0, 0, 0, 0};
  o.device.key = key_of(9);
  o.device.duty_ms = 500;
  o.device.time_request_every = 0;
  std::atomic<bool> stop{false};
  kl40sim::RunTotals totals;
  std::ostringstream events, errors;
  int rc = -1;
  // The runner works on its own thread while this one drains the socket; rc, totals and the
  // streams are read only after join.
  std::thread runner([&] { rc = kl40sim::run_devices(o, stop, events, errors, &totals); });

  std::set<std::uint64_t> seen;
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1500) <= 0) break;  // the runner has stopped sending
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) continue;
    kl40sim::DeviceId id{};
    // Every datagram must carry a readable identifier in its frame.
    ASSERT_TRUE(FramePeekIdentifier(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), id));
    std::uint64_t v = 0;
    // Six bytes big-endian into one number, so 02 00 00 00 00 01 becomes 0x020000000001 and the
    // set's ends are the lowest and highest identifiers.
    for (std::uint8_t b : id) v = (v << 8) | b;
    seen.insert(v);
  }
  runner.join();
  ::close(fd);
  EXPECT_EQ(rc, 0) << errors.str();
  // 5000 distinct values between 0x020000000000 and +4999 mean every device in the range was heard
  // from.
  EXPECT_EQ(seen.size(), 5000u);
  EXPECT_EQ(*seen.begin(), 0x020000000000u);
  EXPECT_EQ(*seen.rbegin(), 0x020000000000u + 4999);
  // Each device sent its type 2 message at start and its type 1 message half a period later.
  EXPECT_GE(totals.duty2_sent, 5000u);
  EXPECT_GE(totals.duty1_sent, 5000u);
}

// ---- helpers and the command line -------------------------------------------------------------

TEST(Kl40simHelpers, IdentifiersAndKeys) {
  kl40sim::DeviceId id{};
  // Lower-case hex is accepted; 11 digits, or the non-hex G, are refused.
  EXPECT_TRUE(kl40sim::parse_id("0123456789ab", id));
  EXPECT_EQ(id, (kl40sim::DeviceId{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
  EXPECT_FALSE(kl40sim::parse_id("0123456789A", id));
  EXPECT_FALSE(kl40sim::parse_id("0123456789AG", id));
  // id_plus carries across bytes: ...00FF + 1 gives ...0100, and all FF + 2 wraps past 48 bits to
  // 1.
  EXPECT_EQ(kl40sim::id_text(kl40sim::id_plus({0, 0, 0, 0, 0, 0xFF}, 1)), "000000000100");
  EXPECT_EQ(kl40sim::id_text(kl40sim::id_plus({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2)), "000000000001");
  kl40::T_DEVICE_CommandMX3 set;
  // key_of_parts joins gk1 to gk4, eight bytes each in order, so k[0] and k[1] are the first bytes
  // of gk1, k[15] the last of gk2 and k[31] the last of gk4.
  kl40::ReadCommandsText("gk1-0011223344556677 gk2-8899AABBCCDDEEFF gk3-0000000000000000 gk4-3C5A3C5A3C5A3C5A", set);
  GostFullKey k{};
  ASSERT_TRUE(kl40sim::key_of_parts(set, k));
  EXPECT_EQ(k[0], 0x00);
  EXPECT_EQ(k[1], 0x11);
  EXPECT_EQ(k[15], 0xFF);
  EXPECT_EQ(k[31], 0x5A);
}

struct CliCase {
  std::vector<const char*> args;
  int exit_code;  // -1: runs
};

class Kl40simCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Kl40simCli, BadArgumentsExitWithTwo) {
  // argv[0] is the program name, as a real main would pass it.
  std::vector<const char*> argv{"kl40sim"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  kl40sim::RunOptions options;
  std::ostringstream out, err;
  const int rc = kl40sim::parse_command_line(static_cast<int>(argv.size()), argv.data(), options, out, err);
  EXPECT_EQ(rc, GetParam().exit_code) << err.str();
  // Every refusal must explain itself on err.
  if (rc == kl40sim::kExitBadArguments) {
    EXPECT_FALSE(err.str().empty());
  }
}

// 64 hex digits, a full 32-byte key; the "00" case below is too short.
constexpr const char* kKey64 = "3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A";

// Two valid sets run; a missing --server, a server without a port or with port 70000, a short id
// or key, drop 1.5, count 0 or 65536, an unreadable config path and an unknown flag exit 2; count
// 65535 is the largest accepted; --help alone exits 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kl40simCli,
    ::testing::Values(
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64}, -1},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--count", "3",
                 "--drop", "0.5", "--bad-tags", "--silent-after", "2.5"}, -1},
        CliCase{{"--id", "0123456789AB", "--key", kKey64}, 2},
        CliCase{{"--server", "127.0.0.1", "--id", "0123456789AB", "--key", kKey64}, 2},
        CliCase{{"--server", "127.0.0.1:70000", "--id", "0123456789AB", "--key", kKey64}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123", "--key", kKey64}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", "00"}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--drop", "1.5"}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--count", "0"}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--count", "65535"}, -1},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--count", "65536"}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--config",
                 "/nonexistent/x.ini"}, 2},
        CliCase{{"--server", "127.0.0.1:10001", "--id", "0123456789AB", "--key", kKey64, "--bogus"}, 2},
        CliCase{{"--help"}, 0}));

}  // namespace
}  // namespace telvor::testing
