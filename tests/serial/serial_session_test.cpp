/*
 * Runs SerialSession on FakeSerialEnv to check the calls each incoming block causes and their
 * order, the acknowledgement written back, and the supervision that reports state 96 or 64 with a
 * log line as blocks come in or stop. Sessions use 80000 ms as the wait for a first block after
 * opening and 90000 ms as the silence allowed after a block; the fake fires these timers only as
 * the test advances its clock.
 */
#include "telvor/serial/serial_session.h"

#include <gtest/gtest.h>

#include "fake_serial_env.h"

namespace telvor {
namespace {

using test::FakeSerialEnv;

// Expected log lines: kDuty1 on the first block, kDuty5 on a block after disrepair, kNoAnswer when
// nothing came after opening, kSilent when blocks stopped after duty.
const std::string kDuty1 = "telvor.dll::IncomingPacketCOM(1) - ma_DUTY";
const std::string kDuty5 =
    "telvor.dll::IncomingPacketCOM(5) - ma_DUTY  (исправность после ожидания включения в режиме "
    "'неисправность')";
const std::string kNoAnswer = "telvor.dll::Timers_COM_1(1) - ma_DISREPAIR (после открытия канала ответа не поступило)";
const std::string kSilent = "telvor.dll::Timers_COM_1(2) - ma_DISREPAIR";

void feed(SerialSession& s, const std::string& bytes) {
  s.IncomingPacketCOM(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

struct SerialSessionTest : ::testing::Test {
  FakeSerialEnv env;
  SerialSession session{env, SerialTiming{80000, 90000}};

  // run_until(0) runs the posted supervision arm, which leaves the supervision timer due at 80000.
  void SetUp() override {
    session.open();
    env.run_until(session, 0);
  }
};

TEST_F(SerialSessionTest, BlockIsHandedOverParsedAndAcknowledgedInOrder) {
  // Noise before the line feed is dropped, and '|' is the terminator taken from the registration's
  // settings.
  feed(session, "noise\n12|ALRM|K4|TEXT|7|U15|\r");
  ASSERT_GE(env.calls.size(), 5u);
  // Call order: read0 with the block, the event with the registration's host words (100 to 107),
  // kDuty1, state 96, then read1 with the 0x06 acknowledgement that is also written to the port.
  EXPECT_EQ(env.calls[0].kind, "read0");
  EXPECT_EQ(env.calls[0].data, "\n12|ALRM|K4|TEXT|7|U15|\r");
  EXPECT_EQ(env.calls[1].kind, "event");
  EXPECT_EQ(env.calls[1].event.flags, 0x17);
  EXPECT_EQ(env.calls[1].event.host[7], 107);
  EXPECT_EQ(env.calls[2].data, kDuty1);
  EXPECT_EQ(env.calls[3].state, 96);
  EXPECT_EQ(env.calls[4].kind, "read1");
  EXPECT_EQ(env.calls[4].data, "\x06");
  EXPECT_EQ(env.written, "\x06");
}

TEST_F(SerialSessionTest, EventRecordsOnlyForCommandBlocksAndNeverInRawMode) {
  auto events = [&] {
    int n = 0;
    for (const auto& c : env.calls) n += c.kind == "event";
    return n;
  };
  // Of RCVA, OKAY and ALRM only ALRM yields an event, yet all three are acknowledged; with
  // raw_mode set even ALRM yields none and is still acknowledged.
  feed(session, "\n12|RCVA\r\n12|OKAY\r\n12|ALRM\r");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(env.written, "\x06\x06\x06");
  env.reg->raw_mode = 1;
  feed(session, "\n12|ALRM\r");
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(env.written, "\x06\x06\x06\x06");
}

TEST_F(SerialSessionTest, TwoBlocksInOneReadGiveTwoBlocksAndTwoAcknowledgements) {
  feed(session, "\nA|B\r\nC|D\r");
  std::vector<std::string> reads;
  for (const auto& c : env.calls) {
    if (c.kind == "read0" || c.kind == "read1") reads.push_back(c.kind + ":" + c.data);
  }
  // Each block's acknowledgement is reported before the next block is read.
  EXPECT_EQ(reads, (std::vector<std::string>{"read0:\nA|B\r", "read1:\x06", "read0:\nC|D\r", "read1:\x06"}));
}

TEST_F(SerialSessionTest, ClosedPortIsStillAcknowledgedButNothingElse) {
  // With no registration no host call is made, but the block is still acknowledged on the port.
  env.reg.reset();
  feed(session, "\n12|ALRM\r");
  EXPECT_TRUE(env.calls.empty());
  EXPECT_EQ(env.written, "\x06");
}

TEST_F(SerialSessionTest, SupervisionDutyDisrepairAndDutyAgain) {
  EXPECT_EQ(env.timers.at(SerialTimer::Supervision), 80000u);
  // A block at 1000 ms gives duty, binds the registration to this session's token, and moves the
  // supervision deadline to 1000 + 90000.
  env.advance(session, 1000);
  feed(session, "\n1\rA\r");
  env.advance(session, 0);
  EXPECT_EQ(session.state(), SupervisionState::Duty);
  EXPECT_EQ(env.reg->bound.load(), session.token());
  EXPECT_EQ(env.timers.at(SerialTimer::Supervision), 1000u + 90000u);

  // Blocks every 60 s keep duty without further reports.
  for (int i = 0; i < 5; ++i) {
    env.advance(session, 60000);
    feed(session, "\n1\rA\r");
  }
  // Blocks at 61000 to 301000 each push the deadline to 90000 ms after themselves: 89999 ms after
  // the last one nothing is reported, and one more millisecond gives 64.
  env.advance(session, 89999);
  EXPECT_EQ(env.states(), std::vector<std::int32_t>{96});
  EXPECT_EQ(session.state(), SupervisionState::Duty);

  env.advance(session, 1);
  EXPECT_EQ(env.states(), (std::vector<std::int32_t>{96, 64}));
  EXPECT_EQ(session.state(), SupervisionState::Disrepair);
  // After disrepair the supervision timer is gone, so 600000 ms of further silence report nothing.
  EXPECT_FALSE(env.timers.count(SerialTimer::Supervision));
  env.advance(session, 600000);  // silence is reported once
  EXPECT_EQ(env.states().size(), 2u);

  // The next block brings duty back with kDuty5, so the logs read kDuty1, kSilent, kDuty5.
  feed(session, "\n1\rA\r");
  env.advance(session, 0);
  EXPECT_EQ(env.states(), (std::vector<std::int32_t>{96, 64, 96}));
  EXPECT_EQ(session.state(), SupervisionState::Duty);
  EXPECT_EQ(env.logs(), (std::vector<std::string>{kDuty1, kSilent, kDuty5}));
}

TEST_F(SerialSessionTest, NoAnswerAfterOpenReportsDisrepairOnceThenDutyOnTheNextBlock) {
  env.advance(session, 79999);
  EXPECT_TRUE(env.states().empty());
  // The 80000 ms after opening pass without a block: 64 with kNoAnswer.
  env.advance(session, 1);
  EXPECT_EQ(env.states(), std::vector<std::int32_t>{64});
  EXPECT_EQ(session.state(), SupervisionState::Disrepair);
  feed(session, "\n1\rA\r");
  env.advance(session, 0);
  EXPECT_EQ(env.states(), (std::vector<std::int32_t>{64, 96}));
  EXPECT_EQ(env.logs(), (std::vector<std::string>{kNoAnswer, kDuty5}));
  EXPECT_EQ(session.state(), SupervisionState::Duty);
}

TEST(SerialSession, PortServedBeforeKeepsQuietWhenANewSessionGetsNoAnswer) {
  FakeSerialEnv env;
  SerialSession earlier(env, {}), later(env, {80000, 90000});
  // The port is bound to the earlier session's token, so the later one, left without an answer,
  // turns to Disrepair but makes no host call.
  env.reg->bound.store(earlier.token());
  later.open();
  env.run_until(later, 80000);
  EXPECT_TRUE(env.calls.empty());
  EXPECT_EQ(later.state(), SupervisionState::Disrepair);
}

TEST(SerialSession, FirstInputAfterLoadingWaitsOneSecondAndKeepsOrder) {
  FakeSerialEnv env;
  env.first_input = true;
  SerialSession s(env, {80000, 90000});
  s.open();
  env.run_until(s, 0);
  // "B" is completed by the read at 400 ms; no acknowledgement is written until 1000 ms, then all
  // three come together in block order.
  feed(s, "\nA\r\nB");
  env.advance(s, 400);
  feed(s, "\r\nC\r");
  EXPECT_TRUE(env.written.empty());
  env.advance(s, 599);
  EXPECT_TRUE(env.written.empty());
  env.advance(s, 1);
  EXPECT_EQ(env.written, "\x06\x06\x06");
  feed(s, "\nD\r");  // later inputs are not delayed
  EXPECT_EQ(env.written, "\x06\x06\x06\x06");
}

}  // namespace
}  // namespace telvor
