// The echo exchange on a fake socket and a fake clock: every outcome that a real reply from
// 127.0.0.1 cannot show.
#include "telvor/net/icmp_echo.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/net/echo_fakes.h"

namespace telvor {
namespace {

using test::FakeEchoIo;
using test::FakeLoop;

// The address every echo in these tests is started with; a host name given to start() takes its
// place once resolved, as the lookup test shows.
constexpr Ipv4 kTarget{10, 1, 2, 3};
// A second address, used both as a source whose replies must not count and as the resolved address
// of a named host.
constexpr Ipv4 kElsewhere{10, 9, 9, 9};
// Identifier handed to every IcmpEcho built here; a raw-socket reply must carry it back unchanged
// to count.
constexpr std::uint16_t kIdentifier = 0x4242;

// The reply a host would send to |request|, as a socket of |kind| hands it over.
std::vector<std::uint8_t> reply_to(const std::vector<std::uint8_t>& request, EchoSocketKind kind,
                                   std::uint8_t type = 0, int identifier_delta = 0,
                                   int sequence_delta = 0) {
  // Identifier and sequence are read and written big-endian at bytes 4-5 and 6-7, and each delta
  // wraps in 16 bits: identifier 0x4242 with delta 7 becomes 0x4249, sequence 0 with delta -1
  // becomes 0xFFFF. Type 0 makes an echo reply, 8 a copy of the request.
  std::vector<std::uint8_t> m = request;
  m[0] = type;
  const auto id = static_cast<std::uint16_t>(((m[4] << 8) | m[5]) + identifier_delta);
  const auto seq = static_cast<std::uint16_t>(((m[6] << 8) | m[7]) + sequence_delta);
  m[4] = static_cast<std::uint8_t>(id >> 8);
  m[5] = static_cast<std::uint8_t>(id);
  m[6] = static_cast<std::uint8_t>(seq >> 8);
  m[7] = static_cast<std::uint8_t>(seq);
  if (kind == EchoSocketKind::Datagram) return m;
  // A raw socket hands over the IPv4 header too, so 20 bytes are prepended with version 4 and
  // header length 5 in byte 0 and protocol 1 (ICMP) in byte 9.
  std::vector<std::uint8_t> out(20, 0);
  out[0] = 0x45;
  out[9] = 1;
  out.insert(out.end(), m.begin(), m.end());
  return out;
}

class EchoTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the unique_ptr is moved into IcmpEcho, which then owns the
  // fake; |fake| stays valid as long as |echo| lives.
  EchoTest() {
    auto io = std::make_unique<FakeEchoIo>(loop);
    fake = io.get();
    echo = std::make_unique<IcmpEcho>(std::move(io), kIdentifier, 1);
  }

  // Records each outcome with the loop time it came at, then runs what the loop has pending, so
  // the request is already in fake->sent when this returns.
  void start(const std::string& host = "", std::uint16_t timeout = 500) {
    echo->start(host, kTarget, timeout, [this](EchoResult r) { results.push_back({loop.now, r}); });
    loop.run();
  }
  // Precondition: at least one request has been sent.
  const std::vector<std::uint8_t>& last_request() { return fake->sent.back().message; }

  // One callback from the echo, when (loop milliseconds) and what; the defaulted comparison lets a
  // whole outcome be checked with one EXPECT_EQ.
  struct Outcome {
    std::uint64_t at;
    EchoResult result;
    bool operator==(const Outcome&) const = default;
  };

  FakeLoop loop;
  FakeEchoIo* fake = nullptr;
  std::unique_ptr<IcmpEcho> echo;
  std::vector<Outcome> results;
};

// expected_after is 100 when the arrival answers the echo and 500, the timeout start() uses, when
// it is ignored.
struct ArrivalCase {
  const char* name;
  EchoSocketKind kind;
  // What arrives 100 ms into the echo, made from the request sent.
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&, EchoSocketKind)> bytes;
  Ipv4 from;
  EchoResult expected;
  std::uint64_t expected_after;  // ms after the start
};

TEST_F(EchoTest, OnlyTheReplyToThisRequestFromTheTargetCounts) {
  const auto plain = [](const auto& r, EchoSocketKind k) { return reply_to(r, k); };
  // For "raw: another process's identifier" the reply carries 0x4243 instead of 0x4242, so the
  // echo waits out its 500 ms and ends with NoReply.
  const std::vector<ArrivalCase> cases = {
      {"raw: matching reply", EchoSocketKind::Raw, plain, kTarget, EchoResult::Reply, 100},
      {"datagram: matching reply", EchoSocketKind::Datagram, plain, kTarget, EchoResult::Reply, 100},
      // The kernel rewrites the identifier of a datagram socket: the sequence decides there.
      {"datagram: identifier set by the kernel", EchoSocketKind::Datagram,
       [](const auto& r, EchoSocketKind k) { return reply_to(r, k, 0, 7); }, kTarget,
       EchoResult::Reply, 100},
      {"raw: another process's identifier", EchoSocketKind::Raw,
       [](const auto& r, EchoSocketKind k) { return reply_to(r, k, 0, 1); }, kTarget,
       EchoResult::NoReply, 500},
      {"raw: another sequence", EchoSocketKind::Raw,
       [](const auto& r, EchoSocketKind k) { return reply_to(r, k, 0, 0, 1); }, kTarget,
       EchoResult::NoReply, 500},
      {"datagram: another sequence", EchoSocketKind::Datagram,
       [](const auto& r, EchoSocketKind k) { return reply_to(r, k, 0, 0, -1); }, kTarget,
       EchoResult::NoReply, 500},
      {"raw: reply from another host", EchoSocketKind::Raw, plain, kElsewhere, EchoResult::NoReply, 500},
      {"datagram: reply from another host", EchoSocketKind::Datagram, plain, kElsewhere,
       EchoResult::NoReply, 500},
      {"raw: our own request looped back", EchoSocketKind::Raw,
       [](const auto& r, EchoSocketKind k) { return reply_to(r, k, 8); }, kTarget, EchoResult::NoReply, 500},
      {"raw: garbage", EchoSocketKind::Raw,
       [](const auto&, EchoSocketKind) { return std::vector<std::uint8_t>{0x45, 1, 2}; }, kTarget,
       EchoResult::NoReply, 500},
  };
  // All cases share one fixture and one IcmpEcho, so each case can start only because the previous
  // one ended with the socket closed and the echo stopped, as the last checks assert; times are
  // taken from |t0| because the clock keeps advancing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    // The socket kind is set before start() so that the echo opens that kind.
    fake->kind = c.kind;
    const std::uint64_t t0 = loop.now;
    start();
    ASSERT_EQ(fake->sent.back().to, kTarget);
    loop.run_until(t0 + 100);
    fake->arrive(c.from, c.bytes(last_request(), c.kind));
    // Running to 1000 ms, twice the timeout, would expose a second outcome from the timer after a
    // reply.
    loop.run_until(t0 + 1000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (Outcome{t0 + c.expected_after, c.expected}));
    EXPECT_FALSE(fake->is_open);
    EXPECT_FALSE(echo->running());
  }
}

TEST_F(EchoTest, AReplyAfterItsTimeoutDoesNotAnswerTheNextRequest) {
  start();
  const auto first = last_request();
  // Nothing arrives, so the 500 ms timeout ends the first echo with NoReply.
  loop.run_until(loop.now + 500);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, EchoResult::NoReply);
  // The late reply finds the socket closed; the next echo has a new sequence number.
  fake->arrive(kTarget, reply_to(first, EchoSocketKind::Raw));
  start();
  ASSERT_EQ(fake->sent.size(), 2u);
  // Byte 7 is the low byte of the big-endian sequence, so the second request differs from the
  // first there.
  EXPECT_NE(last_request()[7], first[7]);
  fake->arrive(kTarget, reply_to(first, EchoSocketKind::Raw));  // delayed copy of the old reply
  // Fifty milliseconds after the stale reply there is still only the first outcome: the second
  // echo keeps waiting.
  loop.run_until(loop.now + 50);
  EXPECT_EQ(results.size(), 1u);
  fake->arrive(kTarget, reply_to(last_request(), EchoSocketKind::Raw));
  loop.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].result, EchoResult::Reply);
}

TEST_F(EchoTest, RepliesQueuedBeforeTheRightOneAreSkipped) {
  start();
  const auto req = last_request();
  // All three arrivals are queued before the loop runs; the wrong-host and wrong-sequence (+5)
  // ones are consumed without ending the echo, and the third gives the single Reply.
  fake->arrive(kElsewhere, reply_to(req, EchoSocketKind::Raw));
  fake->arrive(kTarget, reply_to(req, EchoSocketKind::Raw, 0, 0, 5));
  fake->arrive(kTarget, reply_to(req, EchoSocketKind::Raw));
  loop.run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, EchoResult::Reply);
}

TEST_F(EchoTest, SystemFailuresGiveTheirOutcomesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(FakeEchoIo&)> setup;
    bool receive_error;
    EchoResult expected;
  };
  // An empty socket kind gives Unavailable; a refused send or a failed receive gives NoReply, each
  // without waiting for the 500 ms timeout.
  const std::vector<Case> cases = {
      {"no ICMP socket", [](FakeEchoIo& f) { f.kind.reset(); }, false, EchoResult::Unavailable},
      {"send refused", [](FakeEchoIo& f) { f.send_ok = false; }, false, EchoResult::NoReply},
      {"receive error", [](FakeEchoIo&) {}, true, EchoResult::NoReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own FakeEchoIo and IcmpEcho on the shared loop; the fixture's echo is
    // left unused. The reference |f| is taken before the move and stays valid while |e| owns the
    // fake.
    auto io = std::make_unique<FakeEchoIo>(loop);
    FakeEchoIo& f = *io;
    c.setup(f);
    IcmpEcho e(std::move(io), kIdentifier);
    std::vector<EchoResult> got;
    e.start("", kTarget, 500, [&](EchoResult r) { got.push_back(r); });
    loop.run();
    // The failed receive is injected only after the first run, once the request has gone out.
    if (c.receive_error) f.arrive(kTarget, {}, false);
    loop.run();
    EXPECT_EQ(got, std::vector<EchoResult>{c.expected});
    EXPECT_FALSE(f.is_open);
    loop.run_until(loop.now + 1000);  // no second outcome from the timeout
    EXPECT_EQ(got.size(), 1u);
  }
}

TEST_F(EchoTest, HostNameIsResolvedForEachEchoAndAFailedLookupPingsAllOnes) {
  // Each start() looks the name up again (two lookups for two echoes) even though kTarget is
  // passed as the address; the resolved address is the one sent to.
  fake->names["station.local"] = kElsewhere;
  start("station.local");
  ASSERT_EQ(fake->sent.size(), 1u);
  EXPECT_EQ(fake->sent[0].to, kElsewhere);
  fake->arrive(kElsewhere, reply_to(last_request(), EchoSocketKind::Raw));
  loop.run();
  EXPECT_EQ(results.back().result, EchoResult::Reply);

  // The failed lookup still sends a request, to kAllOnesAddress, and that echo ends with NoReply
  // when its 500 ms run out.
  start("unknown.host");
  EXPECT_EQ(fake->lookups, 2);
  ASSERT_EQ(fake->sent.size(), 2u);
  EXPECT_EQ(fake->sent[1].to, kAllOnesAddress);
  loop.run_until(loop.now + 500);
  EXPECT_EQ(results.back().result, EchoResult::NoReply);
}

TEST_F(EchoTest, CancelledEchoGivesNoOutcome) {
  start("", 500);
  const auto req = last_request();
  // Cancelled after the request is sent: the matching reply that follows and 2000 ms of clock give
  // no callback.
  echo->cancel();
  fake->arrive(kTarget, reply_to(req, EchoSocketKind::Raw));
  loop.run_until(loop.now + 2000);
  EXPECT_TRUE(results.empty());
  // A lookup still running when the echo is cancelled sends nothing afterwards.
  fake->names["h"] = kTarget;
  // echo->start is called directly instead of the helper so that the loop does not run before
  // cancel(), which leaves the lookup for "h" unfinished; the single request in fake->sent is the
  // one from the first echo.
  echo->start("h", kTarget, 500, [this](EchoResult r) { results.push_back({loop.now, r}); });
  echo->cancel();
  loop.run_until(loop.now + 2000);
  EXPECT_EQ(fake->sent.size(), 1u);
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace telvor
