// The echo on real ICMP sockets, to 127.0.0.1 only.
#include "telvor/net/asio_echo_io.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <memory>
#include <vector>

#include "telvor/net/icmp_echo.h"

namespace telvor {
namespace {

constexpr Ipv4 kLoopback{127, 0, 0, 1};

// Only four decimal parts of 0..255 with no surrounding spaces are taken; the shorthand "127.1",
// names and the empty text give nothing.
TEST(AsioEcho, DottedTextsOnlyAreTakenAsAddresses) {
  struct Case {
    const char* text;
    std::optional<Ipv4> expected;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", kLoopback},
      {"192.168.10.200", Ipv4{192, 168, 10, 200}},
      {"255.255.255.255", kAllOnesAddress},
      {"127.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dotted_ipv4(c.text), c.expected);
  }
}

// The io_context has concurrency hint 1; owner is handed to each AsioEchoIo, and its use count
// shows whether pending handlers still hold it.
class AsioEchoTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsioEchoIo> make_io(EchoSockets allowed = EchoSockets::Any) {
    return std::make_unique<AsioEchoIo>(io, owner, allowed);
  }
  asio::io_context io{1};
  std::shared_ptr<int> owner = std::make_shared<int>(0);
};

TEST_F(AsioEchoTest, ResolvesDottedTextsAndHostNames) {
  auto e = make_io();
  std::vector<Ipv4> got;
  e->resolve("127.0.0.1", [&](Ipv4 a) { got.push_back(a); });
  // Results come through the io_context, so the handler runs only once run() is called; restart()
  // is needed before the second run, after the first ran out of work.
  EXPECT_TRUE(got.empty());  // never inside the call
  io.run();
  io.restart();
  e->resolve("localhost", [&](Ipv4 a) { got.push_back(a); });
  io.run();
  EXPECT_EQ(got, (std::vector<Ipv4>{kLoopback, kLoopback}));
}

TEST_F(AsioEchoTest, LoopbackAnswersEachKindOfSocket) {
  struct Case {
    const char* name;
    EchoSockets allowed;
    EchoSocketKind kind;
  };
  const std::vector<Case> cases = {
      {"datagram", EchoSockets::DatagramOnly, EchoSocketKind::Datagram},
      {"raw", EchoSockets::RawOnly, EchoSocketKind::Raw},
  };
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = make_io(c.allowed);
    // A probe opens and closes each kind of socket to learn whether this system allows it; kinds
    // not allowed are skipped, and the test is skipped if none ran.
    const auto kind = probe->open();
    probe->close();
    if (!kind) continue;  // this kind of socket is not allowed here
    EXPECT_EQ(*kind, c.kind);
    ++ran;
    IcmpEcho echo(make_io(c.allowed), next_echo_identifier());
    std::vector<EchoResult> got;
    // An empty host with the address given, and 2000 ms to wait for the reply.
    echo.start("", kLoopback, 2000, [&](EchoResult r) { got.push_back(r); });
    io.restart();
    io.run();
    EXPECT_EQ(got, std::vector<EchoResult>{EchoResult::Reply});
  }
  if (ran == 0) GTEST_SKIP() << "no ICMP socket can be opened here";
}

TEST_F(AsioEchoTest, ManyEchoesAtOnceEachGetTheirOwnReply) {
  constexpr int kEchoes = 16;
  std::vector<std::unique_ptr<IcmpEcho>> echoes;
  std::vector<EchoResult> got;
  for (int i = 0; i < kEchoes; ++i) {
    // Each echo takes its own identifier from next_echo_identifier, and half resolve "localhost"
    // while the rest use the dotted text.
    echoes.push_back(std::make_unique<IcmpEcho>(make_io(), next_echo_identifier()));
    echoes.back()->start(i % 2 ? "localhost" : "127.0.0.1", kLoopback, 3000,
                         [&](EchoResult r) { got.push_back(r); });
  }
  // If all sixteen already reported Unavailable before the loop ran, no socket could be opened.
  if (got.size() == kEchoes && got[0] == EchoResult::Unavailable)
    GTEST_SKIP() << "no ICMP socket can be opened here";
  io.run();
  EXPECT_EQ(got, std::vector<EchoResult>(kEchoes, EchoResult::Reply));
}

TEST_F(AsioEchoTest, NothingIsDeliveredAfterClose) {
  auto e = make_io();
  if (!e->open()) GTEST_SKIP() << "no ICMP socket can be opened here";
  bool called = false;
  e->receive([&](bool, const Ipv4&, std::span<const std::uint8_t>) { called = true; });
  // A zero timeout would fire on the first run if close() left it pending.
  e->arm_timeout(0, [&] { called = true; });
  e->resolve("127.0.0.1", [&](Ipv4) { called = true; });
  e->close();
  io.run();
  EXPECT_FALSE(called);
  // The pending operations let go of their owner.
  EXPECT_EQ(owner.use_count(), 1);
}

}  // namespace
}  // namespace telvor
