// The registries and the session creation and close routines on real UDP sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "telvor/api/library.h"
#include "tests/engine/device.h"
#include "tests/engine/offline_echo.h"
#include "tests/engine/recording_host.h"

namespace telvor::test {
namespace {

// Drives a Library built from the recording settings through ListPort, Open, Close, Close_svc,
// Write, RefreshUnit and the request exports. It checks the outcome in two places: the library's
// own registries (ports, sessions, registrations) and what the Recorder captured from the C
// callbacks. Each fixture test starts from a reset Recorder and a fresh Library whose station
// pings are kept offline, and TearDown destroys the library before the next test begins. Callbacks
// arrive on worker threads, so checks that depend on them read the recorder's vectors under its
// mutex or wait through Recorder::wait_for. The last test builds its own library with a short
// close bound to show that destruction does not hang on a blocked callback.
constexpr Id kId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
// A second identifier, used where a call must find no registration or where a registration
// separate from kId is needed.
constexpr Id kOther = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

class LibraryTest : public ::testing::Test {
 protected:
  // The recorder is process-wide, so it is reset before the library exists; otherwise leftovers
  // from an earlier test would be counted here. The offline echo is installed right after
  // construction, so no session is opened without it.
  void SetUp() override {
    Recorder::get().reset();
    settings_ = recording_settings();
    lib_ = std::make_unique<Library>(settings_);
    keep_pings_offline(*lib_);
  }
  // Dropping the library closes every session and socket before the next test's SetUp resets the
  // shared recorder.
  void TearDown() override { lib_.reset(); }

  // Filters a snapshot taken under the recorder lock, so it can run while workers still report. It
  // must not be called from inside a wait_for predicate, which already holds that lock.
  std::vector<StateCall> states_with(std::int32_t state) {
    std::vector<StateCall> out;
    for (auto& s : Recorder::get().states_copy())
      if (s.state == state) out.push_back(s);
    return out;
  }

  LinkSettings settings_{};
  std::unique_ptr<Library> lib_;
};

// Each ListPort call gives the type's bit to exactly the listed ports and takes it from every
// other port. After listing a and then b for type 6, a has no bit left and b holds 1 << 6 = 64. A
// port stays in the table once listed, even when its mask is empty.
TEST_F(LibraryTest, ListPortLeavesExactlyTheListedPortsWithTheType) {
  const std::uint16_t a = 10001, b = 10002;
  lib_->ListPort(6, &a, 1);
  lib_->ListPort(6, &b, 1);
  auto ports = lib_->ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, a);
  EXPECT_EQ(ports[0].mask, 0u);
  EXPECT_EQ(ports[1].number, b);
  EXPECT_EQ(ports[1].mask, 1u << 6);

  // Another type adds its bit beside the first; a count below 1 takes the type from every port.
  const std::uint16_t both[] = {a, b};
  // Listing type 3 on both ports makes a 1 << 3 = 8 and b 8 | 64 = 72.
  lib_->ListPort(3, both, 2);
  ports = lib_->ports();
  EXPECT_EQ(ports[0].mask, 1u << 3);
  EXPECT_EQ(ports[1].mask, (1u << 3) | (1u << 6));
  // A count of 0 removes type 3 from every port but leaves both entries, so the size is still 2.
  lib_->ListPort(3, both, 0);
  ports = lib_->ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].mask, 0u);
  EXPECT_EQ(ports[1].mask, 1u << 6);
  // Only the low 16 bits of the count are used: 0x10001 lists one port.
  lib_->ListPort(4, both, 0x10001);
  ports = lib_->ports();
  // With a count of 1, only a is listed: a gets 1 << 4 = 16, and b, not listed, keeps 64.
  EXPECT_EQ(ports[0].mask, 1u << 4);
  EXPECT_EQ(ports[1].mask, 1u << 6);
}

// One row of the duplicate-open table: the channel type, which Open variant is used, the state
// code expected for the duplicate, and how many key and block callback calls one session makes
// while it is created.
struct OpenCase {
  std::int32_t type;
  bool svc;
  std::int32_t duplicate_code;
  // Two calls mean a length query followed by a fetch of key_length bytes.
  std::size_t cypher_calls_per_session;  // 0 or 2
  std::int32_t key_length;
  // Calls to the has-block callback per session; the 32 of the type 0 row matches the 32-entry
  // table checked in a later test.
  std::size_t block_asks_per_session;
  // A second Open_svc of a service registration with a session set up neither opens nor reports.
  std::size_t duplicate_reports = 2;
};

class OpenTwiceTest : public LibraryTest, public ::testing::WithParamInterface<OpenCase> {};

// Every listed port gets its own session, so with two ports each per-session count doubles and a
// duplicate is reported once per port.
TEST_P(OpenTwiceTest, SecondOpenReportsTheDuplicateOncePerPortAndChangesNothing) {
  const OpenCase c = GetParam();
  const std::uint16_t ports[] = {free_udp_port(), free_udp_port()};
  lib_->ListPort(c.type, ports, 2);
  // Type 6 uses kId; the other types get an identifier whose first four bytes are a loopback
  // address.
  const Id id = c.type == 6 ? kId : Id{127, 0, 0, 9, 0, 0};
  lib_->Open(c.type, id.data(), 0, c.svc);
  {
    auto& r = Recorder::get();
    std::lock_guard lock(r.mu);
    // Calls come in pairs per session. The even one asks for the length with no buffer; the odd
    // one passes a buffer of key_length bytes, which the recorder fills.
    ASSERT_EQ(r.cyphers.size(), 2 * c.cypher_calls_per_session);
    for (std::size_t i = 0; i < r.cyphers.size(); ++i) {
      const auto& call = r.cyphers[i];
      EXPECT_EQ(call.svc, c.svc);
      EXPECT_EQ(call.type, c.type);
      EXPECT_EQ(call.id, id);
      EXPECT_EQ(call.flag, 0);
      if (i % 2 == 0) {
        EXPECT_FALSE(call.with_buffer);  // first asked with no buffer and a length of 0
        EXPECT_EQ(call.len, 0);
      } else {
        EXPECT_TRUE(call.with_buffer);
        EXPECT_EQ(call.len, c.key_length);
      }
    }
    EXPECT_EQ(r.blocks.size(), 2 * c.block_asks_per_session);
    // Cleared inside the same lock so the second Open can be checked for making no key or block
    // calls at all.
    r.cyphers.clear();
    r.blocks.clear();
  }
  // The first Open must not itself report a duplicate.
  EXPECT_TRUE(states_with(c.duplicate_code).empty());
  auto first = lib_->find_session(c.type, id.data(), ports[0]);
  ASSERT_NE(first, nullptr);

  // Opening the same type, identifier and unit again must leave the registries as they were.
  lib_->Open(c.type, id.data(), 0, c.svc);
  const auto dups = states_with(c.duplicate_code);
  ASSERT_EQ(dups.size(), c.duplicate_reports);
  for (const auto& d : dups) {
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.id, id);
    EXPECT_EQ(d.svc, c.svc);
  }
  {
    auto& r = Recorder::get();
    std::lock_guard lock(r.mu);
    EXPECT_TRUE(r.cyphers.empty());
    EXPECT_TRUE(r.blocks.empty());
  }
  EXPECT_EQ(lib_->find_session(c.type, id.data(), ports[0]), first);
  // Still one session per port: the duplicate created nothing.
  for (const auto& p : lib_->ports()) EXPECT_EQ(p.sessions, 1u);

  // The service-open row expects no report, so the extra-unit check runs only for rows that
  // report.
  if (c.duplicate_reports > 0) {
    // Another unit number is another session.
    lib_->Open(c.type, id.data(), 1, c.svc);
    for (const auto& p : lib_->ports()) EXPECT_EQ(p.sessions, 2u);
    // Closing unit 1 removes only that unit's sessions; the unit 0 sessions stay.
    lib_->Close(c.type, id.data(), 1, nullptr);
    for (const auto& p : lib_->ports()) EXPECT_EQ(p.sessions, 1u);
  }
  // Closing the last session on each port closes that port's socket and drops the registration, so
  // the registry count returns to 0.
  lib_->Close(c.type, id.data(), 0, nullptr);
  for (const auto& p : lib_->ports()) {
    EXPECT_EQ(p.sessions, 0u);
    EXPECT_FALSE(p.socket_open);
  }
  EXPECT_EQ(lib_->registration_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelTypes, OpenTwiceTest,
    ::testing::Values(OpenCase{6, true, 774, 2, 32, 0, 0}, OpenCase{6, false, 774, 2, 32, 0},
                      OpenCase{3, false, 771, 0, 0, 0}, OpenCase{0, false, 771, 2, 32, 32},
                      OpenCase{1, false, 771, 2, 32, 0}, OpenCase{4, false, 771, 2, 40, 16},
                      OpenCase{5, false, 771, 2, 40, 4}));

// Type 9 is outside the accepted range. It gives exactly one 772 report through the plain state
// callback, and the port gets neither a session nor an open socket, even though type 9 is listed
// on it.
TEST_F(LibraryTest, ChannelTypeAboveSevenReports772AndCreatesNothing) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(9, &port, 1);
  lib_->Open(9, kId.data(), 0, false);
  const auto bad = states_with(772);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].type, 9);
  EXPECT_FALSE(bad[0].svc);
  EXPECT_EQ(lib_->ports()[0].sessions, 0u);
  EXPECT_FALSE(lib_->ports()[0].socket_open);
}

// Order matters here. The service Open runs first with no port carrying type 6, so the
// registration exists but never gets a session; the plain Open that follows is what reports.
TEST_F(LibraryTest, OpenOfAServiceRegistrationWithoutSessionReportsDisrepair241) {
  // No port carries type 6, so the service registration never gets a session.
  lib_->Open(6, kId.data(), 0, true);
  ASSERT_NE(lib_->find_registration(kId.data()), nullptr);
  lib_->Open(6, kId.data(), 0, false);
  // Exactly one state call, so the first Open reported nothing. The report carries state 64,
  // reason 241 and zeros in the three spare arguments, through the plain callback.
  const auto calls = Recorder::get().states_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].svc);
  EXPECT_EQ(calls[0].type, 6);
  EXPECT_EQ(calls[0].id, kId);
  EXPECT_EQ(calls[0].zero1, 0);
  EXPECT_EQ(calls[0].state, 64);
  EXPECT_EQ(calls[0].reason, 241);
  EXPECT_EQ(calls[0].zero2, 0);
  EXPECT_EQ(calls[0].zero3, 0);
  // After the plain Open, both service flags on the registration read false.
  auto reg = lib_->find_registration(kId.data());
  EXPECT_FALSE(reg->service_mode.load());
  EXPECT_FALSE(reg->created_by_service_open.load());

  // Open_svc of such a registration reports through the service callback instead.
  Recorder::get().reset();
  // Two service Opens on a fresh identifier. The first only registers; the second finds the
  // sessionless registration and reports once through the service state callback.
  lib_->Open(6, kOther.data(), 0, true);
  lib_->Open(6, kOther.data(), 0, true);
  const auto svc_calls = Recorder::get().states_copy();
  ASSERT_EQ(svc_calls.size(), 1u);
  EXPECT_TRUE(svc_calls[0].svc);
  EXPECT_EQ(svc_calls[0].state, 64);
  EXPECT_EQ(svc_calls[0].reason, 241);
}

// A plain Open creates the registration, so the later service Open only switches it to service
// mode and created_by_service_open stays false. This is the case where Close_svc keeps the
// session.
TEST_F(LibraryTest, CloseSvcOfARegistrationThatExistedBeforeKeepsTheSessions) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(6, &port, 1);
  lib_->Open(6, kId.data(), 0, false);
  auto session = lib_->find_session(6, kId.data(), port);
  ASSERT_NE(session, nullptr);

  lib_->Open(6, kId.data(), 0, true);
  // The duplicate goes through the state path of a service registration during the call.
  const auto dups = states_with(774);
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_TRUE(dups[0].svc);
  auto reg = lib_->find_registration(kId.data());
  EXPECT_TRUE(reg->service_mode.load());
  EXPECT_FALSE(reg->created_by_service_open.load());

  // A plain Close does not tear down what the service registration uses.
  lib_->Close(6, kId.data(), 0, nullptr);
  EXPECT_EQ(lib_->find_session(6, kId.data(), port), session);

  // Here Close_svc only leaves service mode. The session and its socket stay, because the plain
  // Open that created them has not been closed.
  lib_->Close_svc(6, kId.data(), 0);
  EXPECT_EQ(lib_->find_session(6, kId.data(), port), session);
  EXPECT_FALSE(reg->service_mode.load());
  EXPECT_TRUE(lib_->ports()[0].socket_open);

  // The plain Close, now made without service mode, removes the session, closes the port's socket
  // and drops the registration. The handle taken earlier still reads linked as false.
  lib_->Close(6, kId.data(), 0, nullptr);
  EXPECT_EQ(lib_->find_session(6, kId.data(), port), nullptr);
  EXPECT_FALSE(lib_->ports()[0].socket_open);
  EXPECT_EQ(lib_->find_registration(kId.data()), nullptr);
  EXPECT_FALSE(reg->linked.load());
}

// Here the service Open created the registration, so Close_svc alone removes its session and the
// registration.
TEST_F(LibraryTest, CloseSvcOfItsOwnRegistrationClosesEverything) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(6, &port, 1);
  lib_->Open(6, kId.data(), 0, true);
  ASSERT_NE(lib_->find_session(6, kId.data(), port), nullptr);
  lib_->Close_svc(6, kId.data(), 0);
  EXPECT_EQ(lib_->find_session(6, kId.data(), port), nullptr);
  EXPECT_EQ(lib_->registration_count(), 0u);
  // Unknown identifiers and negative types change nothing.
  lib_->Close_svc(6, kOther.data(), 0);
  lib_->Close(-1, kId.data(), 0, nullptr);
}

// The squatter binds an ephemeral port first, so the library's bind on that port fails while the
// second listed port binds normally.
TEST_F(LibraryTest, APortInUseFailsOnlyItsOwnSession) {
  asio::io_context io;
  asio::ip::udp::socket squatter(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
  const std::uint16_t busy = squatter.local_endpoint().port();
  const std::uint16_t good = free_udp_port();
  const std::uint16_t ports[] = {busy, good};
  lib_->ListPort(6, ports, 2);
  lib_->Open(6, kId.data(), 0, true);
  {
    auto& r = Recorder::get();
    std::lock_guard lock(r.mu);
    // Exactly one error, decoded to UTF-8 by the recorder, whose text carries the busy port's
    // number.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "Ошибка инициализации! Проблема открытия порта " + std::to_string(busy) + ".");
  }
  // The failed port gets no session while the good one does, so one port's failure does not abort
  // the whole Open.
  EXPECT_EQ(lib_->find_session(6, kId.data(), busy), nullptr);
  EXPECT_NE(lib_->find_session(6, kId.data(), good), nullptr);

  // The other port keeps working: an unknown identifier there is still reported.
  Device device;
  const GostFullKey key = GostDefaultKey();
  // A frame for kOther, which has no registration, must come back as a new-identifier callback.
  // The predicate reads new_ids directly because wait_for already holds the recorder lock.
  device.send(good, device_frame(kOther, 2, 1, {7}, 0x12345678, &key));
  EXPECT_TRUE(Recorder::get().wait_for([] { return Recorder::get().new_ids.size() == 1; }));
}

// Port 0 gets a socket without a bind, so the socket exists but reports local port 0, and no error
// is raised.
TEST_F(LibraryTest, PortZeroGetsAnUnboundSocketWithItsLocalPortReadBack) {
  const std::uint16_t zero = 0;
  lib_->ListPort(6, &zero, 1);
  lib_->Open(6, kId.data(), 0, true);
  const auto ports = lib_->ports();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].socket_open);
  EXPECT_EQ(ports[0].local_port, 0u);  // not bound: the system has given it no port yet
  EXPECT_EQ(ports[0].sessions, 1u);
  // The lock is held to the end of the test while errors is read.
  std::lock_guard lock(Recorder::get().mu);
  EXPECT_TRUE(Recorder::get().errors.empty());
}

// Write queues onto the matching session's outgoing list and returns -1 whatever happens, so only
// the queue size shows whether a message was taken.
TEST_F(LibraryTest, WriteQueuesBoundedMessagesAndAlwaysReturnsMinusOne) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(3, &port, 1);
  const Id id = {127, 0, 0, 5, 0, 0};
  lib_->Open(3, id.data(), 7, false);
  auto s = lib_->find_session(3, id.data(), port);
  ASSERT_NE(s, nullptr);
  std::vector<std::uint8_t> big(1501, 0x20);
  struct Case {
    std::int32_t unit;
    std::int32_t length;
    bool null_data;
    std::size_t queued_after;
  };
  // Counts are cumulative: each row gives the queue size after that call and all the calls before
  // it.
  const Case cases[] = {
      {7, 1501, false, 0},             // longer than the message buffer: refused
      {7, -1, false, 0},               // negative length: refused
      {7, 5, true, 0},                 // no data: refused
      {8, 10, false, 0},               // no session with that unit
      {7 + 0x10000, 10, false, 1},     // only the low 16 bits of the unit count
      {7, 1500, false, 2},             // exactly the buffer
      {7, 0, false, 3},                // the empty message
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib_->Write(3, id.data(), c.unit, c.null_data ? nullptr : big.data(), c.length), -1);
    // outgoing is read under data_mu, the session lock the test takes around the queue.
    std::lock_guard lock(s->data_mu);
    EXPECT_EQ(s->outgoing.size(), c.queued_after) << "length " << c.length;
  }
  // Unknown identifier: nothing is queued and the size stays at 3.
  EXPECT_EQ(lib_->Write(3, kOther.data(), 7, big.data(), 10), -1);
  std::lock_guard lock(s->data_mu);
  EXPECT_EQ(s->outgoing.size(), 3u);
  EXPECT_EQ(s->outgoing.front().length, 1u);  // pushed at the head
  // Newer entries sit in front, so index 1 holds the 1500-byte message queued before the empty
  // one.
  EXPECT_EQ(s->outgoing[1].length, 1500u);
}

// With block % 2 as the has-block answer, entry 0 comes out present and entry 1 absent during
// Open, giving one entry of each kind to check.
TEST_F(LibraryTest, BlockTablesAndRefreshUnitStayInsideTheTable) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(0, &port, 1);
  const Id id = {127, 0, 0, 6, 0, 0};
  Recorder::get().block_answer = [](std::int32_t block) { return block % 2; };
  lib_->Open(0, id.data(), 0, false);
  auto s = lib_->find_session(0, id.data(), port);
  ASSERT_NE(s, nullptr);
  {
    std::lock_guard lock(s->data_mu);
    ASSERT_EQ(s->blocks.size(), 32u);
    // Keyed session: present blocks get status 6 and word 24 is replaced once.
    EXPECT_EQ(s->blocks.entries[0].status, 6);
    EXPECT_EQ(s->blocks.present[0], 1);
    EXPECT_EQ(s->blocks.entries[0].param1, 3);
    EXPECT_EQ(s->blocks.entries[0].retry, 5);
    EXPECT_EQ(s->blocks.entries[1].status, 0);
    EXPECT_EQ(s->blocks.present[1], 0);
    EXPECT_EQ(s->blocks.entries[1].stale, 1);
    EXPECT_EQ(s->words.w24, 10000);
    EXPECT_EQ(s->words.saved_w24, 2000);
  }
  Recorder::get().blocks.clear();
  // 0, 33, -1 and 1 << 20 all fall outside the table's 32 entries, so none reaches the has-block
  // callback.
  for (std::int32_t block : {0, 33, -1, 1 << 20}) lib_->RefreshUnit(0, id.data(), block);
  EXPECT_TRUE(Recorder::get().blocks.empty());

  Recorder::get().block_answer = [](std::int32_t) { return 0; };
  // 32 and 1 are the two ends of the accepted range; the first ask recorded is for block 32.
  lib_->RefreshUnit(0, id.data(), 32);
  lib_->RefreshUnit(0, id.data(), 1);
  ASSERT_EQ(Recorder::get().blocks.size(), 2u);
  EXPECT_EQ(Recorder::get().blocks[0].block, 32);
  std::lock_guard lock(s->data_mu);
  // After a refresh that answered 0, entry 0 is absent: status and present drop to 0, retry stays
  // 5 and stale reads 1.
  EXPECT_EQ(s->blocks.entries[0].status, 0);
  EXPECT_EQ(s->blocks.present[0], 0);
  EXPECT_EQ(s->blocks.entries[0].retry, 5);
  EXPECT_EQ(s->blocks.entries[0].stale, 1);
}

TEST_F(LibraryTest, AnUnkeyedSessionKeepsStatusFiveAndItsWord) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(5, &port, 1);
  const Id id = {127, 0, 0, 7, 0, 0};
  Recorder::get().key_answer = 2;  // anything but 1 means no key
  // A key answer of 2 stops the key fetch after the length query. A type 5 session then builds a
  // 4-entry table at status 5 and leaves word 24 at 2000.
  lib_->Open(5, id.data(), 0, false);
  auto s = lib_->find_session(5, id.data(), port);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Recorder::get().cyphers.size(), 1u);  // no second call without a key
  std::lock_guard lock(s->data_mu);
  EXPECT_FALSE(s->keyed);
  ASSERT_EQ(s->blocks.size(), 4u);
  for (auto& e : s->blocks.entries) EXPECT_EQ(e.status, 5);
  EXPECT_EQ(s->words.w24, 2000);
  EXPECT_EQ(s->words.param_a, 0);
  EXPECT_EQ(s->words.param_b, 1);
}

// Each request export raises flags on the session and stores its records in the library; the
// checks read both right after each call.
TEST_F(LibraryTest, RequestExportsRaiseTheFlagsOfTheFirstMatchingSession) {
  const std::uint16_t port = free_udp_port();
  lib_->ListPort(0, &port, 1);
  const Id id = {127, 0, 0, 8, 0, 0};
  lib_->Open(0, id.data(), 0, false);
  auto s = lib_->find_session(0, id.data(), port);
  ASSERT_NE(s, nullptr);
  const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9}, c[8] = {10};
  EXPECT_EQ(lib_->Set_tcp_ip_addr(0, id.data(), a, nullptr, c), 0);  // refused
  // A null second address refuses the whole call: it returns 0 and raises no flag.
  EXPECT_FALSE(s->req_set_addresses.load());
  lib_->Set_tcp_ip_addr(0, id.data(), a, b, c);
  EXPECT_TRUE(s->req_set_addresses.load());
  // The first stored address record holds a as given, so its byte 7 is 8.
  EXPECT_EQ(lib_->address_records()[0][7], 8);
  const std::uint8_t ranges[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
  s->ranges_acknowledged.store(true);
  lib_->Set_range_ip_addr(0, id.data(), 0x102, ranges);  // the count's low 8 bits: 2
  EXPECT_TRUE(s->req_set_ranges.load());
  // Setting ranges also clears ranges_acknowledged. The test raised that flag first so the
  // clearing is visible.
  EXPECT_FALSE(s->ranges_acknowledged.load());
  ASSERT_EQ(lib_->address_ranges().size(), 2u);
  // Each range takes 8 of the 16 bytes, so range 1 starts with the 3 at offset 8.
  EXPECT_EQ(lib_->address_ranges()[1][0], 3);
  // GetMac raises both of its request flags at once.
  lib_->GetMac(0, id.data());
  EXPECT_TRUE(s->req_get_mac.load());
  EXPECT_TRUE(s->req_get_mac_companion.load());

  // ChangeKeyNow reloads the key on the calling thread; no key marks the session unkeyed.
  Recorder::get().key_byte = 0x5A;
  lib_->ChangeKeyNow(0, id.data());
  {
    std::lock_guard lock(s->data_mu);
    EXPECT_TRUE(s->keyed);
    // The recorder filled the whole key buffer with key_byte, so its last byte, index 31, reads
    // 0x5A.
    EXPECT_EQ(s->key[31], 0x5A);
  }
  Recorder::get().key_answer = 0;
  // A key answer of 0 reports no key, which marks the session unkeyed.
  lib_->ChangeKeyNow(0, id.data());
  std::lock_guard lock(s->data_mu);
  EXPECT_FALSE(s->keyed);
}

}  // namespace
}  // namespace telvor::test

namespace telvor::test {
namespace {

// A host that takes one lock in its callbacks and holds it across the close (as the configurator
// does): a handler waiting for that lock inside ZEB_TRACE must not hold the close for ever.
TEST(LibraryClose, ReturnsWithinItsBoundWhileAHandlerWaitsForTheHostLock) {
  // This test builds its own library with close_wait at 200 ms; the 5-second check below is far
  // above that bound.
  Recorder::get().reset();
  LinkSettings settings = recording_settings();
  LibraryOptions options;
  options.close_wait = std::chrono::milliseconds(200);
  auto lib = std::make_unique<Library>(settings, options);
  const std::uint16_t port = free_udp_port();
  lib->ListPort(6, &port, 1);
  lib->Open(6, kId.data(), 0, true);

  std::mutex host_lock;
  std::atomic<bool> in_trace{false};
  std::atomic<bool> trace_done{false};
  // The trace hook runs on the worker that handles the frame. It flags entry, then blocks on
  // host_lock, which the test holds from the next statement on.
  Recorder::get().set_on_trace([&] {
    in_trace = true;
    std::lock_guard wait_for_the_host(host_lock);
    trace_done = true;
  });
  // Taken before the frame is sent, so the handler is sure to block.
  std::unique_lock held(host_lock);
  Device device;
  const GostFullKey key = GostDefaultKey();
  device.send(port, device_frame(kId, 2, 1, {7}, 0x12345678, &key));
  // Once in_trace is set, the handler is parked inside the trace callback. rec_trace calls the
  // hook outside the recorder lock, so this wait can still see it.
  ASSERT_TRUE(Recorder::get().wait_for([&] { return in_trace.load(); }));

  const auto start = std::chrono::steady_clock::now();
  // Destroying the library while the handler is blocked must return instead of waiting for the
  // handler to finish.
  lib.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(trace_done.load());

  // The handler finishes once the host lets go, on memory that is still there.
  held.unlock();
  EXPECT_TRUE(Recorder::get().wait_for([&] { return trace_done.load(); }));
  // Cleared so that a later trace cannot call a hook that captures this test's locals by
  // reference.
  Recorder::get().set_on_trace(nullptr);
  // ... and the rest of the close follows: the port is given back.
  const auto port_free = [port] {
    asio::io_context io;
    asio::ip::udp::socket probe(io);
    std::error_code ec;
    probe.open(asio::ip::udp::v4(), ec);
    probe.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), ec);
    return !ec;
  };
  EXPECT_TRUE(Recorder::get().wait_for(port_free));

  // A new library after it works.
  lib = std::make_unique<Library>(settings, options);
  const std::uint16_t again = free_udp_port();
  lib->ListPort(6, &again, 1);
  lib->Open(6, kId.data(), 0, true);
  EXPECT_NE(lib->find_session(6, kId.data(), again), nullptr);
  lib.reset();
}

}  // namespace
}  // namespace telvor::test
