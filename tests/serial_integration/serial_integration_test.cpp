// Serial sessions through libtelvor.so against a device played on a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text/cp1251.h"
#include "telvor/api/telvor.h"
#include "tests/serial_integration/pty_pair.h"

namespace telvor::test {
namespace {

// One COM_READ delivery as the callback saw it. Keeping both the pointer and a copy of what it
// pointed at lets a test compare the pointer with the host's own blocks and still read the
// settings after the callback has returned. In these tests, direction 0 carries a block received
// from the device and any other value carries the byte sent back, which is always "\x06" here.
struct ComRead {
  const ComSettings* copy;
  ComSettings settings;
  std::string data;
  std::int32_t direction;
};

// A process-wide sink for the library's callbacks, which are plain functions that receive no
// context pointer. Each callback appends under mu and notifies cv, so a test can block in wait()
// until an expected count is reached.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ComRead> reads;
  std::vector<std::string> events;  // the 108 bytes of each record
  // State values from the SETHARDST_COM callback, in arrival order.
  std::vector<std::int32_t> states;
  // Log lines after cp1251_to_utf8, so they can be compared with UTF-8 literals built from
  // std::string paths.
  std::vector<std::string> logs;

  // A function-local static is built once and shared by every test in the process. That is why
  // each test calls reset() before InitLib.
  static Recorder& get() {
    static Recorder r;
    return r;
  }
  void reset() {
    std::lock_guard lock(mu);
    reads.clear();
    events.clear();
    states.clear();
    logs.clear();
  }
  // Evaluates pred with mu held, so the predicate may read the vectors directly. Returns false
  // when the limit passes and pred is still false; several tests use that false to show that
  // nothing more arrived.
  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
  // Reads reads without locking, so the caller must already hold mu (for example, from inside a
  // wait predicate).
  std::size_t count_reads(std::int32_t direction) {
    std::size_t n = 0;
    for (const auto& r : reads) n += r.direction == direction;
    return n;
  }
};

// Dereferences copy to snapshot the settings at call time. It then copies exactly len bytes, so
// embedded zero bytes survive.
std::int32_t TELVOR_CDECL rec_com_read(const ComSettings* copy, const std::uint8_t* data, std::int32_t len,
                                       std::int32_t direction) {
  auto& r = Recorder::get();
  std::lock_guard lock(r.mu);
  r.reads.push_back({copy, *copy, std::string(reinterpret_cast<const char*>(data), len), direction});
  r.cv.notify_all();
  return 0;
}
// Keeps the raw sizeof(ComEvent) bytes, so comparing with record() is byte for byte. It can only
// match when ComEvent is 108 bytes, with any unnamed bytes zeroed.
std::int32_t TELVOR_CDECL rec_com_event(const ComEvent* ev) {
  auto& r = Recorder::get();
  std::lock_guard lock(r.mu);
  r.events.emplace_back(reinterpret_cast<const char*>(ev), sizeof(ComEvent));
  r.cv.notify_all();
  return 0;
}
// Only the order of states matters to the tests, so the settings pointer and the last argument are
// ignored.
std::int32_t TELVOR_CDECL rec_state(const ComSettings*, std::int32_t state, std::int32_t) {
  auto& r = Recorder::get();
  std::lock_guard lock(r.mu);
  r.states.push_back(state);
  r.cv.notify_all();
  return 0;
}
std::int32_t TELVOR_CDECL rec_log(const char* text) {
  auto& r = Recorder::get();
  std::lock_guard lock(r.mu);
  r.logs.push_back(kl40::cp1251_to_utf8(text));
  r.cv.notify_all();
  return 0;
}

// Slots are indexed by byte offset / 4, as in host_settings.h. Slot 0 holds the record size, and
// offsets 120 and 124 take the two timings passed in. Everything else stays zero from the
// value-initialisation, apart from the four callbacks pointed at the recorders.
LinkSettings settings(std::int32_t first_answer_ms, std::int32_t duty_ms) {
  LinkSettings s{};
  s.slot[0] = sizeof(LinkSettings);
  s.slot[32 / 4] = 10000;
  s.slot[120 / 4] = first_answer_ms;
  s.slot[124 / 4] = duty_ms;
  s.callback[TELVOR_CB_COM_READ] = reinterpret_cast<void*>(&rec_com_read);
  s.callback[TELVOR_CB_COM_EVENT] = reinterpret_cast<void*>(&rec_com_event);
  s.callback[TELVOR_CB_SETHARDST_COM] = reinterpret_cast<void*>(&rec_state);
  s.callback[TELVOR_CB_LOG] = reinterpret_cast<void*>(&rec_log);
  return s;
}

// baud goes in as 0; the first test expects 4800 back from OpenComDevice. Each host word gets a
// distinct value, so a test can check that host[7] reaches the registration's copy intact.
ComSettings com_settings() {
  ComSettings c{};
  c.baud = 0;
  for (int i = 0; i < 8; ++i) c.host[i] = 0x01020300 + i;
  c.terminator = '|';
  return c;
}

// The 108 bytes an event record must have.
std::string record(std::int32_t flags, const char* command, const char* text, std::int32_t a, std::int32_t b,
                   std::int32_t n, std::int32_t c, std::int32_t u) {
  // Builds the expected event bytes. The size goes at 0, flags at 4, the eight host words at
  // 8..39, the command text at 40 and the text at 56, then five integers at 72..88; the rest stays
  // zero.
  std::string r(108, '\0');
  // Little-endian store: put(0, 108) writes 6C 00 00 00.
  auto put = [&](std::size_t off, std::int32_t v) {
    for (int i = 0; i < 4; ++i) r[off + i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  put(0, 108);
  put(4, flags);
  for (int i = 0; i < 8; ++i) put(8 + 4 * i, 0x01020300 + i);
  // Copies without the terminator; the zero fill of r supplies the padding.
  std::memcpy(&r[40], command, std::strlen(command));
  std::memcpy(&r[56], text, std::strlen(text));
  put(72, a);
  put(76, b);
  put(80, n);
  put(84, c);
  put(88, u);
  return r;
}

// The library opens the port 600 ms after OpenComDevice (flushing what waited) and starts reading
// 1200 ms later; a device that talks earlier loses its bytes, as a real one would.
void wait_for_set_up() { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); }

// Separate writes so that the library sees them as separate reads.
void pause_between_reads() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The folder name includes the process id, so concurrent test processes do not share links.
// TearDown calls CloseLib even after a failed assertion, and then removes the links socat made.
struct SerialIntegration : ::testing::Test {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("telvor_serial_" + std::to_string(::getpid()));
  void TearDown() override {
    CloseLib();
    std::filesystem::remove_all(folder);
  }
};

TEST_F(SerialIntegration, BlocksEventsAndAcknowledgementsWhateverTheReadBoundaries) {
  Recorder::get().reset();
  // Both timings at 60000 ms keep supervision states out of this test's window.
  LinkSettings s = settings(60000, 60000);
  ASSERT_EQ(InitLib(&s), 0);
  PtyPair pty(folder, "COM3"), raw(folder, "COM4");
  ASSERT_TRUE(pty.ok() && raw.ok());

  ComSettings host_block = com_settings();
  // The second port is opened with 1 as its second argument. Its ALRM block is acknowledged and
  // delivered, but the expected events contain no record for it.
  ASSERT_EQ(OpenComDevice(0, 0, pty.library_path().c_str(), &host_block), 0);
  EXPECT_EQ(host_block.baud, 4800);
  ComSettings raw_block = com_settings();
  ASSERT_EQ(OpenComDevice(0, 1, raw.library_path().c_str(), &raw_block), 0);
  {
    std::lock_guard lock(Recorder::get().mu);
    // logs[0] is the InitLib line, so the OpenComDevice line for COM3 is logs[1].
    ASSERT_GE(Recorder::get().logs.size(), 2u);  // after InitLib's line
    EXPECT_EQ(Recorder::get().logs[1], "telvor.dll::OpenComDevice() ... " + pty.library_path() + " (7C)");
  }
  wait_for_set_up();

  // Bytes before the line feed are dropped. A block runs from '\n' to '\r' and earns one "\x06".
  pty.write("noise\r\n12|ALRM|K4|TEXT|7|U15|\r");                 // bytes before the line feed
  EXPECT_EQ(pty.read(1), "\x06");
  pty.write("\n11|FIRE|ZONE|\r\n11|RCVA|\r");                     // two blocks in one read
  EXPECT_EQ(pty.read(2), "\x06\x06");
  pty.write("\n22|DO");                                           // one block in three reads
  pause_between_reads();
  pty.write("OR|K4|");
  pause_between_reads();
  pty.write("OPEN|5|C9\r");
  EXPECT_EQ(pty.read(1), "\x06");
  // The oversized block earns no acknowledgement and is not delivered. Only OKAY is answered, so
  // read(2) returns one byte when the 1500 ms limit ends.
  pty.write("\n" + std::string(1100, 'x') + "\r\n01|OKAY|\r");  // over 1024 bytes, then OKAY
  EXPECT_EQ(pty.read(2, std::chrono::milliseconds(1500)), "\x06");
  raw.write("\n12|ALRM|\r");
  EXPECT_EQ(raw.read(1), "\x06");

  auto& r = Recorder::get();
  // Six acknowledgements: five blocks on COM3 (ALRM, FIRE, RCVA, DOOR, OKAY) plus one on COM4.
  ASSERT_TRUE(r.wait([&] { return r.count_reads(1) == 6; }));
  EXPECT_EQ(CloseComDevice(0, 0, pty.library_path().c_str()), 0);
  EXPECT_EQ(CloseComDevice(0, 0, raw.library_path().c_str()), 0);
  std::lock_guard lock(r.mu);
  std::vector<std::string> blocks;
  for (const auto& c : r.reads) {
    if (c.direction == 0) blocks.push_back(c.data);
    else EXPECT_EQ(c.data, "\x06");
    // The registration's copy, not the host's block.
    EXPECT_NE(c.copy, &host_block);
    EXPECT_NE(c.copy, &raw_block);
    // Even the COM4 copy shows 4800, so the library fills baud for each registration.
    EXPECT_EQ(c.settings.baud, 4800);
    EXPECT_EQ(c.settings.host[7], 0x01020307);
    EXPECT_EQ(c.settings.terminator, '|');
  }
  // Blocks keep their '\n' and '\r'. The noise and the 1100-byte run are absent, and DOOR comes as
  // one block despite three writes.
  EXPECT_EQ(blocks, (std::vector<std::string>{"\n12|ALRM|K4|TEXT|7|U15|\r", "\n11|FIRE|ZONE|\r", "\n11|RCVA|\r",
                                              "\n22|DOOR|K4|OPEN|5|C9\r", "\n01|OKAY|\r", "\n12|ALRM|\r"}));
  // Only ALRM, FIRE and DOOR produce records. In these expectations, the two digits before the
  // first '|' give a and b (12 → 1, 2), the bare number gives n, and the numbers after 'C' and 'U'
  // give c and u.
  EXPECT_EQ(r.events, (std::vector<std::string>{record(0x17, "ALRM", "TEXT", 1, 2, 7, 0, 15),
                                                record(0x03, "FIRE", "ZONE", 1, 1, 0, 0, 0),
                                                record(0x0F, "DOOR", "OPEN", 2, 2, 5, 9, 0)}));
  EXPECT_EQ(r.logs.back(), "telvor.dll::CloseComDevice() ... " + raw.library_path());
}

TEST_F(SerialIntegration, SupervisionReportsDutyDisrepairAndDutyAgain) {
  Recorder::get().reset();
  // Windows of 1500 ms make the silence in this test long enough to reach disrepair.
  LinkSettings s = settings(1500, 1500);
  ASSERT_EQ(InitLib(&s), 0);
  PtyPair pty(folder, "COM5");
  ASSERT_TRUE(pty.ok());
  ComSettings block = com_settings();
  ASSERT_EQ(OpenComDevice(0, 0, pty.library_path().c_str(), &block), 0);
  wait_for_set_up();
  auto& r = Recorder::get();

  pty.write("\n12|ALRM|\r");
  // The first block yields the first state.
  ASSERT_TRUE(r.wait([&] { return r.states.size() == 1; }));
  // Silence for a window: disrepair, once.
  ASSERT_TRUE(r.wait([&] { return r.states.size() == 2; }, std::chrono::milliseconds(6000)));
  // After disrepair, two more seconds of silence produce no repeat.
  EXPECT_FALSE(r.wait([&] { return r.states.size() > 2; }, std::chrono::milliseconds(2000)));
  pty.write("\n12|ALRM|\r");
  ASSERT_TRUE(r.wait([&] { return r.states.size() == 3; }));

  std::lock_guard lock(r.mu);
  EXPECT_EQ(r.states, (std::vector<std::int32_t>{96, 64, 96}));
  std::vector<std::string> marks;
  for (const auto& l : r.logs) {
    // Keeps only log lines containing "ma_", cut at " - " so that only the function name and its
    // number are compared.
    if (l.find("ma_") != std::string::npos) marks.push_back(l.substr(0, l.find(" - ")));
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"telvor.dll::IncomingPacketCOM(1)", "telvor.dll::Timers_COM_1(2)",
                                             "telvor.dll::IncomingPacketCOM(5)"}));
}

TEST_F(SerialIntegration, RefusedNamesAndClosingWhileTheDeviceTalks) {
  Recorder::get().reset();
  LinkSettings s = settings(60000, 60000);
  ASSERT_EQ(InitLib(&s), 0);
  ComSettings block = com_settings();
  // Both rejected names return 1. Closing an unknown name returns 0, and none of the three calls
  // writes a log line.
  EXPECT_EQ(OpenComDevice(0, 0, "/dev/ttyUSB0", &block), 1);
  EXPECT_EQ(OpenComDevice(0, 0, "COM1234", &block), 1);
  EXPECT_EQ(CloseComDevice(0, 0, "ttyUSB0"), 0);
  {
    std::lock_guard lock(Recorder::get().mu);
    EXPECT_EQ(Recorder::get().logs.size(), 1u);  // InitLib's line only
  }

  PtyPair pty(folder, "COM6");
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(OpenComDevice(0, 0, pty.library_path().c_str(), &block), 0);
  wait_for_set_up();
  std::atomic<bool> talking{true};
  // The device writes without pause. PtyPair::write gives up after 500 ms without room, so the
  // loop can notice talking=false even when nobody reads.
  std::thread device([&] {
    while (talking.load()) pty.write("\n12|ALRM|K4|TEXT|\r");
  });
  auto& r = Recorder::get();
  // Closing only after three events ensures the session is receiving when CloseComDevice runs.
  ASSERT_TRUE(r.wait([&] { return r.events.size() >= 3; }));
  EXPECT_EQ(CloseComDevice(0, 0, pty.library_path().c_str()), 0);
  std::size_t after_close;
  {
    std::lock_guard lock(r.mu);
    // Snapshot taken after CloseComDevice has returned. Any read counted after this point would be
    // a delivery after the close.
    after_close = r.reads.size();
  }
  EXPECT_FALSE(r.wait([&] { return r.reads.size() > after_close; }, std::chrono::milliseconds(300)));
  // Stopped only after the 300 ms check, so the device was still writing throughout it.
  talking.store(false);
  device.join();
}

// Every way a serial session ends while its device keeps writing: CloseComDevice, Close of
// channel type 7 by port name, and CloseLib with a port still open. After each, nothing more is
// delivered for that port.
TEST_F(SerialIntegration, SessionsClosedWhileTheirPortsDeliverBytes) {
  Recorder::get().reset();
  LinkSettings s = settings(60000, 60000);
  ASSERT_EQ(InitLib(&s), 0);
  PtyPair a(folder, "COM11"), b(folder, "COM12"), c(folder, "COM13");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // The array index becomes host[0], which reads_of uses to attribute each delivery to its port.
  const PtyPair* pairs[] = {&a, &b, &c};
  for (std::int32_t i = 0; i < 3; ++i) {
    ComSettings block = com_settings();
    block.host[0] = i;  // tells the ports apart in the callbacks
    ASSERT_EQ(OpenComDevice(0, 0, pairs[i]->library_path().c_str(), &block), 0);
  }
  wait_for_set_up();

  std::atomic<bool> talking{true};
  std::vector<std::thread> devices;
  for (const PtyPair* p : pairs)
    devices.emplace_back([&talking, p] {
      while (talking.load()) p->write("\n12|ALRM|K4|TEXT|\r\n11|FIRE|ZONE|\r");
    });
  auto& r = Recorder::get();
  auto reads_of = [&](std::int32_t port) {  // lock held
    std::size_t n = 0;
    for (const auto& read : r.reads) n += read.settings.host[0] == port;
    return n;
  };
  // At least ten deliveries per port means all three sessions are active before any is closed.
  ASSERT_TRUE(r.wait([&] { return reads_of(0) >= 10 && reads_of(1) >= 10 && reads_of(2) >= 10; }));

  EXPECT_EQ(CloseComDevice(0, 0, a.library_path().c_str()), 0);
  const std::uint8_t no_id[6] = {};
  // Closes the second port as channel type 7, by port name, with an all-zero identifier.
  EXPECT_EQ(Close(7, no_id, 0, b.library_path().c_str()), 0);
  std::size_t a_closed, b_closed, c_open;
  {
    std::lock_guard lock(r.mu);
    a_closed = reads_of(0);
    b_closed = reads_of(1);
    c_open = reads_of(2);
  }
  // Port c goes on delivering meanwhile; a and b deliver nothing more.
  ASSERT_TRUE(r.wait([&] { return reads_of(2) >= c_open + 10; }));
  // The earlier wait for ten more reads on c shows the library still delivering after a and b
  // closed. CloseLib then ends c while it is still open.
  EXPECT_EQ(CloseLib(), 0);
  std::size_t after_close;
  {
    std::lock_guard lock(r.mu);
    EXPECT_EQ(reads_of(0), a_closed);
    EXPECT_EQ(reads_of(1), b_closed);
    after_close = r.reads.size();
  }
  // After CloseLib no port delivers anything, so the total must stay frozen.
  EXPECT_FALSE(r.wait([&] { return r.reads.size() > after_close; }, std::chrono::milliseconds(300)));
  talking.store(false);
  for (auto& d : devices) d.join();
}

}  // namespace
}  // namespace telvor::test
