// Pinging through the library: Run_Pinger's results, the schedule on the session's shard, the
// reports through the state path and Close. The echo's system side is a fake whose outcome the
// test chooses (answered at once, unavailable, or never answered), except for the one real echo
// to 127.0.0.1.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>

#include "telvor/api/library.h"
#include "telvor/io/ping_binding.h"
#include "telvor/net/echo_io.h"
#include "tests/engine/recording_host.h"

namespace telvor::test {
namespace {

// Exercises the ping path of sessions through the Library: Run_Pinger's return values, the
// settings it leaves on a session's PingSession, the state reports that echo outcomes produce, and
// how Close ends an echo in flight. Every session gets a BoardEchoIo through the echo_io hook, and
// all of them share one EchoBoard. A test therefore changes the outcome of future echoes by
// storing a new Answer, and counts sends, lookups and closes there. Ping state is read only on the
// session's own executor through on_shard, while reports are awaited through the recorder. Port 0
// is listed for both types, so their sockets are opened without a bind.
constexpr Id kGprsId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
constexpr Id kLoopbackId = {127, 0, 0, 1, 0x00, 0x01};  // a station device addressed as 127.0.0.1
constexpr std::uint16_t kGprsPort = 0, kStationPort = 0;

// Reply answers each echo at once. Unavailable makes open fail, so no echo is sent. Never sends
// the echo but lets no reply through.
enum class Answer { Reply, Unavailable, Never };

// What the fake echoes of one test share (they live in the sessions, on the shards).
struct EchoBoard {
  std::atomic<Answer> answer{Answer::Reply};
  std::atomic<int> sends{0};
  std::atomic<int> closes{0};
  std::atomic<int> lookups{0};
};

// A fake echo that answers on the session's executor. send keeps a copy of the message as the
// reply, and receive posts it back unless the board says otherwise.
class BoardEchoIo final : public EchoIo {
 public:
  BoardEchoIo(std::shared_ptr<EchoBoard> board, asio::io_context::executor_type ex,
              std::weak_ptr<void> owner)
      : board_(std::move(board)), ex_(ex), owner_(std::move(owner)) {}

  // Every lookup resolves to the loopback address through a post, so the callback never runs
  // inside resolve itself.
  void resolve(const std::string&, std::function<void(Ipv4)> done) override {
    board_->lookups.fetch_add(1);
    post([done = std::move(done)] { done(Ipv4{127, 0, 0, 1}); });
  }
  std::optional<EchoSocketKind> open() override {
    if (board_->answer.load() == Answer::Unavailable) return std::nullopt;
    return EchoSocketKind::Datagram;
  }
  bool send(const Ipv4& to, std::span<const std::uint8_t> message) override {
    board_->sends.fetch_add(1);
    to_ = to;
    reply_.assign(message.begin(), message.end());
    reply_[0] = 0;  // echo reply
    // Waking the recorder lets wait_sends see the new count without waiting for its poll.
    Recorder::get().notify();
    return true;
  }
  void receive(std::function<void(bool, const Ipv4&, std::span<const std::uint8_t>)> done) override {
    // For Unavailable and Never no reply is posted, and because arm_timeout does nothing, the echo
    // stays pending.
    if (board_->answer.load() != Answer::Reply) return;
    post([this, done = std::move(done)] { done(true, to_, reply_); });
  }
  void arm_timeout(std::uint32_t, std::function<void()>) override {}  // replies come at once
  // Raising generation_ turns every handler posted before the close into a no-op.
  void close() override {
    ++generation_;
    board_->closes.fetch_add(1);
  }

 private:
  // A posted handler captures the generation at post time and runs only if no close came in
  // between. The locked owner holds the session for as long as the handler waits in the queue.
  void post(std::function<void()> fn) {
    asio::post(ex_, [keep = owner_.lock(), g = generation_, this, fn = std::move(fn)] {
      if (g == generation_) fn();
    });
  }
  std::shared_ptr<EchoBoard> board_;
  asio::io_context::executor_type ex_;
  // Weak, so the echo does not keep its own session alive.
  std::weak_ptr<void> owner_;
  std::uint64_t generation_ = 0;
  Ipv4 to_{};
  std::vector<std::uint8_t> reply_;
};

class PingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::get().reset();
    settings_ = recording_settings();
    // slot is indexed in 4-byte words, so byte offsets 76 and 80 become indexes 19 and 20. These
    // are the period and timeout a session uses until Run_Pinger sets its own.
    settings_.slot[76 / 4] = 10;  // ping period of sessions that Run_Pinger has not set
    settings_.slot[80 / 4] = 50;
  }
  void TearDown() override { lib_.reset(); }

  void start(bool fake_echo = true) {
    lib_ = std::make_unique<Library>(settings_);
    if (fake_echo) {
      // The hook copies board_ when start runs, so a test that replaces board_ must do so before
      // calling start.
      lib_->runtime().hooks.echo_io = [board = board_](DeviceSession& s) -> std::unique_ptr<EchoIo> {
        return std::make_unique<BoardEchoIo>(board, s.executor(), s.weak_from_this());
      };
    }
    lib_->ListPort(6, &kGprsPort, 1);
    const std::uint16_t station = kStationPort;
    lib_->ListPort(4, &station, 1);
  }

  // Collects, from a snapshot, the reports of one type that carry one of the four states the ping
  // path produces.
  std::vector<StateCall> reports(std::int32_t type) {
    std::vector<StateCall> out;
    for (auto& s : Recorder::get().states_copy())
      if (s.type == type && (s.state == 96 || s.state == 64 || s.state == 1539 || s.state == 1540))
        out.push_back(s);
    return out;
  }
  // Counts in states directly: the predicate runs under the recorder lock, and states_copy would
  // try to take that lock again.
  bool wait_reports(std::int32_t type, std::size_t n) {
    return Recorder::get().wait_for([&] {
      std::size_t k = 0;
      for (auto& s : Recorder::get().states)
        k += s.type == type && (s.state == 96 || s.state == 64 || s.state == 1539 || s.state == 1540);
      return k >= n;
    });
  }
  // Sends are counted on the board, outside the recorder, so it is the poll in wait_for that picks
  // them up.
  bool wait_sends(int n) {
    return Recorder::get().wait_for([&] { return board_->sends.load() >= n; });
  }
  // Runs |fn| on the session's shard, after everything already queued there.
  template <class Fn>
  void on_shard(const std::shared_ptr<DeviceSession>& s, Fn fn) {
    std::promise<void> done;
    // The caller blocks on the promise, so locals captured by reference outlive the handler. A
    // failed ASSERT inside fn leaves only fn, so the promise is still set and the wait ends.
    asio::post(s->executor(), [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Searches every listed port, because a session is found by the port it lives on.
  std::shared_ptr<DeviceSession> session(std::int32_t type, const Id& id) {
    for (auto& p : lib_->ports())
      if (auto s = lib_->find_session(type, id.data(), p.number)) return s;
    return nullptr;
  }

  LinkSettings settings_{};
  std::shared_ptr<EchoBoard> board_ = std::make_shared<EchoBoard>();
  std::unique_ptr<Library> lib_;
};

TEST_F(PingTest, RunPingerFindsTheSessionAndAcceptsOnlyTheGprsChannel) {
  start();
  // Run_Pinger returns 0 when no session matches (no session yet, a null identifier, or a session
  // of another type) and 1 when it finds one.
  EXPECT_EQ(lib_->Run_Pinger(6, kGprsId.data(), "127.0.0.1", 10, 50, 0), 0);  // no session
  EXPECT_EQ(lib_->Run_Pinger(6, nullptr, "127.0.0.1", 10, 50, 0), 0);
  lib_->Open(6, kGprsId.data(), 0, false);
  lib_->Open(4, kLoopbackId.data(), 0, false);
  EXPECT_EQ(lib_->Run_Pinger(4, kGprsId.data(), "127.0.0.1", 10, 50, 0), 0);  // not of this type
  EXPECT_EQ(lib_->Run_Pinger(6, kGprsId.data(), "127.0.0.1", 20, 30, 0), 1);
  // A station session pings its identifier from the start; Run_Pinger leaves it as it is.
  EXPECT_EQ(lib_->Run_Pinger(4, kLoopbackId.data(), nullptr, 0, 0, 0), 1);
  auto gprs = session(6, kGprsId);
  auto station = session(4, kLoopbackId);
  ASSERT_TRUE(gprs && station);
  on_shard(gprs, [&] {
    ASSERT_TRUE(gprs->ping());
    const PingSession& p = gprs->ping()->session();
    EXPECT_FALSE(p.stopped());
    EXPECT_EQ(p.host(), std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(p.limit(), 3);  // 0 means 3
    EXPECT_EQ(p.period_ms(), 20);
    EXPECT_EQ(p.timeout_ms(), 30);
  });
  on_shard(station, [&] {
    ASSERT_TRUE(station->ping());
    const PingSession& p = station->ping()->session();
    EXPECT_FALSE(p.stopped());
    EXPECT_FALSE(p.host());
    EXPECT_EQ(p.period_ms(), 10);  // settings offsets 76 and 80
    EXPECT_EQ(p.timeout_ms(), 50);
  });
  // A null host name stops pinging and drops the name.
  EXPECT_EQ(lib_->Run_Pinger(6, kGprsId.data(), nullptr, 0, 0, 0), 1);
  on_shard(gprs, [&] {
    EXPECT_TRUE(gprs->ping()->session().stopped());
    EXPECT_FALSE(gprs->ping()->session().host());
  });
}

TEST_F(PingTest, NamedTargetReportsNoEchoThroughTheStatePathOfTheRegistration) {
  struct Case {
    const char* name;
    bool svc;
    bool expect_svc;
  };
  // The same steps run for both Open variants, each time with a reset recorder, a new board and a
  // new library. The report must come through the callback of the variant that opened.
  for (const Case c : {Case{"plain open", false, false}, Case{"service open", true, true}}) {
    SCOPED_TRACE(c.name);
    Recorder::get().reset();
    board_ = std::make_shared<EchoBoard>();
    board_->answer = Answer::Unavailable;
    start();
    lib_->Open(6, kGprsId.data(), 0, c.svc);
    // With a limit of 2, echoes that fail while open is unavailable lead to one report with state
    // 1539 and reason 241.
    ASSERT_EQ(lib_->Run_Pinger(6, kGprsId.data(), "station.example", 5, 5, 2), 1);
    ASSERT_TRUE(wait_reports(6, 1));
    // The count stays at the limit: no second report while failures go on.
    board_->answer = Answer::Never;
    const int before = board_->sends.load();
    // One more send after the first report shows that pinging went on.
    ASSERT_TRUE(wait_sends(before + 1));
    const auto r = reports(6);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].state, 1539);
    EXPECT_EQ(r[0].svc, c.expect_svc);
    EXPECT_EQ(r[0].id, kGprsId);
    EXPECT_EQ(r[0].reason, 241);
    EXPECT_GE(board_->lookups.load(), 2);  // the name is looked up for every echo
    // Destroyed inside the loop so the next pass starts a new library with the new board.
    lib_.reset();
  }
}

TEST_F(PingTest, IdentifierTargetReportsDutyAndDisrepairTransitions) {
  // A station session pings its loopback identifier from the start, so each switch of the board's
  // answer yields one pair of reports: Reply gives 96 then 1540, and Unavailable gives 64 then
  // 1539.
  start();
  lib_->Open(4, kLoopbackId.data(), 0, false);
  ASSERT_TRUE(wait_reports(4, 2));
  board_->answer = Answer::Unavailable;
  ASSERT_TRUE(wait_reports(4, 4));
  board_->answer = Answer::Reply;
  ASSERT_TRUE(wait_reports(4, 6));
  // Never adds no further pair, so exactly the six reports awaited are compared.
  board_->answer = Answer::Never;
  const auto r = reports(4);
  std::vector<std::int32_t> states;
  for (std::size_t i = 0; i < 6; ++i) {
    states.push_back(r[i].state);
    EXPECT_EQ(r[i].id, kLoopbackId);
    EXPECT_FALSE(r[i].svc);
  }
  EXPECT_EQ(states, (std::vector<std::int32_t>{96, 1540, 64, 1539, 96, 1540}));
}

TEST_F(PingTest, CloseEndsTheEchoInFlightAndPingingStops) {
  // Never leaves the first echo waiting. Since arm_timeout does nothing it never times out, so
  // nothing is reported before Close.
  board_->answer = Answer::Never;
  start();
  lib_->Open(6, kGprsId.data(), 0, false);
  // An empty host name still starts pinging, as the wait for the first send shows.
  lib_->Run_Pinger(6, kGprsId.data(), "", 5, 5, 1);
  ASSERT_TRUE(wait_sends(1));
  // The test keeps its own reference, so the session can still be inspected on its shard after
  // Close.
  auto s = session(6, kGprsId);
  ASSERT_TRUE(s);
  const int closes = board_->closes.load();
  lib_->Close(6, kGprsId.data(), 0, nullptr);
  // Close must close the echo in flight, which the board sees as one more close.
  EXPECT_GT(board_->closes.load(), closes);
  on_shard(s, [&] {
    EXPECT_TRUE(s->ping()->session().stopped());
    EXPECT_FALSE(s->ping()->session().host());
  });
  // The session is gone from the registries: Run_Pinger finds nothing.
  EXPECT_EQ(lib_->Run_Pinger(6, kGprsId.data(), "127.0.0.1", 5, 5, 1), 0);
  EXPECT_TRUE(reports(6).empty());
}

// Tries a datagram ICMP socket first and then a raw one; either is enough for the real echo.
bool icmp_socket_available() {
  for (int type : {SOCK_DGRAM, SOCK_RAW}) {
    const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

TEST_F(PingTest, StationSessionSeesItsLoopbackDeviceOnDuty) {
  if (!icmp_socket_available()) GTEST_SKIP() << "no ICMP socket can be opened here";
  start(false);
  lib_->Open(4, kLoopbackId.data(), 0, false);
  ASSERT_TRUE(wait_reports(4, 2));
  const auto r = reports(4);
  EXPECT_EQ(r[0].state, 96);
  EXPECT_EQ(r[1].state, 1540);
  EXPECT_EQ(r[0].reason, 0);
  lib_->Close(4, kLoopbackId.data(), 0, nullptr);
}

}  // namespace
}  // namespace telvor::test
