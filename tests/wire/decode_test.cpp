// kl40ctl decode over datagrams that break one check each, over a capture file, and its usage
// errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/test_folder.h"
#include "tests/wire/hostile_datagrams.h"
#include "tests/wire/pcap_writer.h"
#include "tools/kl40ctl/decode.h"

namespace {

using namespace kl40::wire_test;
using kl40::ctl::decode_datagram;
using kl40::ctl::DecodeOptions;
using kl40::ctl::DecodeVerdict;
using kl40::ctl::run_decode;

// Encodes as uppercase hex, high nibble first. test_key(1) begins with bytes 1 and 8, giving
// "0108...".
std::string key_hex(const Key& key) {
  std::string s;
  for (uint8_t b : key) {
    s += "0123456789ABCDEF"[b >> 4];
    s += "0123456789ABCDEF"[b & 15];
  }
  return s;
}

// Drops trailing newlines, then keeps the text after the last newline. With no newline, rfind
// gives npos and npos+1 wraps to 0, so the whole text is returned.
std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

std::string decoded(const std::vector<uint8_t>& bytes, const Key* key, int channel = 6) {
  std::ostringstream out;
  decode_datagram(bytes, key, channel, out);
  return out.str();
}

// Each hostile datagram's expected verdict must be exactly the decoder's final line, decoded with
// test_key(1) on channel 6.
TEST(Decode, EachFaultIsNamedByTheFirstCheckItBreaks) {
  const Key key = test_key(1);
  for (const HostileDatagram& d : hostile_datagrams()) {
    SCOPED_TRACE(d.name);
    const std::string out = decoded(d.bytes, &key);
    EXPECT_EQ(last_line(out), "verdict: " + d.verdict) << out;
  }
}

TEST(Decode, ShowsEveryLayerOfASealedPacket) {
  const Key key = test_key(1);
  const std::string out = decoded(to_wire(status_packet(1), key), &key);
  for (const char* line : {"outer identifier: 0123456789AB\n", "cipher flag: 1 (sealed)\n",
                           "envelope opened: 3 random bytes 11 22 33, body with inner checksum 20 bytes\n",
                           "inner identifier: 0123456789AB\n",
                           "time tag: 0x21436587 (always accepted)\n",
                           "packet type: 0x02 (device packet, device to library)\n",
                           "item count: 2\n", "item 1: kind 0x01 status, length 1, data 00\n",
                           "item 2: kind 0x86 time request, length 1, seq 7, data 07\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // "inner checksum: given " is 22 characters long. The test compares the 4 digits right after it
  // with the 4 digits at offset 37, so the two values printed on that line must agree for a sound
  // packet.
  const size_t crc = out.find("inner checksum: given ");
  ASSERT_NE(crc, std::string::npos);
  EXPECT_EQ(out.substr(crc + 22, 4), out.substr(crc + 37, 4)) << out;
}

TEST(Decode, TextsOfTimeRepliesAndCommandsAreShown) {
  const Key key = test_key(1);
  const auto all = hostile_datagrams();
  // The indices follow push order in hostile_datagrams: 1 is the clear time reply and 2 is the
  // sealed command with type 0x11.
  const std::string reply = decoded(all[1].bytes, &key);
  EXPECT_NE(reply.find("time tag: 0x87654321 (sent before any device packet)"), std::string::npos) << reply;
  EXPECT_NE(reply.find("seq 7, data 07 74 73"), std::string::npos) << reply;
  EXPECT_NE(reply.find("text \"ts-26/12/11,15:30:00\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("(not checked in a clear packet)"), std::string::npos) << reply;
  const std::string command = decoded(all[2].bytes, &key);
  EXPECT_NE(command.find("kind 0x03 command, length 3, seq 3, data 03 67 63, text \"gc\""), std::string::npos)
      << command;
  EXPECT_NE(command.find("long type"), std::string::npos) << command;
}

TEST(Decode, NotesWhatTheVerdictAloneDoesNotTell) {
  const Key key = test_key(1);
  std::string cut, escape, outer, wrong_key;
  // Datagrams are picked by name. If a name no longer matches, its string stays empty and the find
  // checks fail.
  for (const HostileDatagram& d : hostile_datagrams()) {
    if (d.name == "item list cut") cut = decoded(d.bytes, &key);
    if (d.name == "wrong escape") escape = decoded(d.bytes, &key);
    if (d.name == "damaged, outer checksum") outer = decoded(d.bytes, &key);
    if (d.name == "wrong key") wrong_key = decoded(d.bytes, &key);
  }
  EXPECT_NE(cut.find("note: item count 3 but only 2 items fit"), std::string::npos) << cut;
  EXPECT_NE(escape.find("note: malformed escape 7D at offset 10"), std::string::npos) << escape;
  EXPECT_NE(wrong_key.find("note: wrong key or damaged envelope"), std::string::npos) << wrong_key;
  const size_t at = outer.find("outer checksum: given ");
  ASSERT_NE(at, std::string::npos) << outer;
  // This is the reverse of the sound-packet check above: here the two printed outer checksum
  // values must differ.
  EXPECT_NE(outer.substr(at + 22, 4), outer.substr(at + 37, 4)) << outer;
}

TEST(Decode, WithoutAKeyASealedPacketStopsAtTheEnvelope) {
  const std::string out = decoded(to_wire(status_packet(1), test_key(1)), nullptr);
  // Without a key, a sealed packet's envelope is printed as raw bytes and no inner layer is
  // decoded.
  EXPECT_EQ(last_line(out), "verdict: not opened (no key)");
  EXPECT_NE(out.find("envelope: 24 bytes: "), std::string::npos) << out;
  EXPECT_EQ(out.find("inner identifier"), std::string::npos) << out;
  // A clear packet needs no key.
  EXPECT_EQ(last_line(decoded(to_wire(status_packet(0), test_key(1)), nullptr)), "verdict: ok");
}

TEST(Decode, OtherChannelTypesUseTheirMaskAndChecksum) {
  const std::vector<uint8_t> abc{'a', 'b', 0x0D};
  struct Case {
    int channel;
    bool damage;
    const char* verdict;
  } cases[] = {{0, false, "verdict: ok"}, {2, false, "verdict: ok"}, {2, true, "verdict: failed at outer checksum"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    // Case 0 is only checked sound. Channel 2 is checked both sound and with one bit flipped in
    // byte 1, which must fail at the outer checksum.
    std::vector<uint8_t> framed = telvor::FrameForChannel(c.channel, abc);
    if (c.damage) framed[1] ^= 0x02;
    EXPECT_EQ(last_line(decoded(framed, nullptr, c.channel)), c.verdict);
  }
  // Channel 2's escape of 0x0D (7D 2D) read with the GPRS mask is an escape no encoder writes.
  EXPECT_EQ(last_line(decoded(telvor::FrameForChannel(2, abc), nullptr, 6)), "verdict: failed at framing");
}

// TestFolder("decode") supplies dir_, which holds the capture files these tests write.
class DecodeCommand : public kl40::testing::TestFolder {
 protected:
  DecodeCommand() : TestFolder("decode") {}
  const std::filesystem::path& dir() const { return dir_; }
};

TEST_F(DecodeCommand, ACaptureGetsOneBlockPerDatagramAndASummary) {
  const std::string path = (dir() / "hostile.pcap").string();
  const auto all = hostile_datagrams();
  {
    PcapWriter w(path);
    ASSERT_TRUE(w.ok());
    // The 17 hostile datagrams get one second each plus 250 microseconds. That fraction shows up
    // as .000250 in datagram 1's header line.
    for (size_t i = 0; i < all.size(); ++i) w.write(kDevice, kStation, all[i].bytes, 1765000000 + int64_t(i), 250);
    // This record is sent from the station address, so the decoder labels it library to device. It
    // repeats all[0], making 18 datagrams with 5 ok (the 4 "ok" datagrams plus this copy).
    w.write(kStation, Endpoint{{10, 0, 0, 3}, 5000}, all[0].bytes, 1765000100, 0);  // another port pair
  }
  DecodeOptions o;
  o.key = key_hex(test_key(1));
  o.pcap = path;
  std::ostringstream out, err;
  // Exit code 1 means at least one datagram failed a check.
  EXPECT_EQ(run_decode(o, out, err), 1) << err.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("datagram 1: 2025-12-06 05:46:40.000250 UTC, 10.0.0.2:40000 -> 10.0.0.1:10001, device to library\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("10.0.0.1:10001 -> 10.0.0.3:5000, library to device"), std::string::npos) << text;
  EXPECT_EQ(last_line(text),
            "summary: 18 datagrams, 5 ok, 5 failed at framing, 1 failed at outer checksum, 3 failed at length, "
            "2 failed at inner checksum (wrong key or damaged), 1 failed at identifier (inner differs from outer), "
            "1 failed at items");

  // Port 5000 keeps only the added record. It passes, so the exit code is 0 and the summary counts
  // 1 datagram.
  o.port = 5000;
  std::ostringstream only;
  EXPECT_EQ(run_decode(o, only, err), 0);
  EXPECT_EQ(last_line(only.str()), "summary: 1 datagrams, 1 ok");
}

TEST_F(DecodeCommand, BadUsageAndUnreadableFilesExitWith2) {
  // A directory named like a capture file must be rejected as unreadable, just like a missing
  // file.
  std::filesystem::create_directory(dir() / "folder.pcap");
  const std::string folder = (dir() / "folder.pcap").string();
  const std::string missing = (dir() / "missing.pcap").string();
  struct Case {
    const char* name;
    DecodeOptions options;
  } cases[] = {
      {"odd digits", {.hex = "7E 0"}},
      {"not hex", {.hex = "7E zz 7F"}},
      {"neither", {}},
      {"both", {.hex = "7E7F", .pcap = missing}},
      {"short key", {.key = "0123", .hex = "7E7F"}},
      {"channel 7", {.channel = 7, .hex = "7E7F"}},
      {"port without capture", {.hex = "7E7F", .port = 10001}},
      {"missing capture", {.pcap = missing}},
      {"folder as capture", {.pcap = folder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    // Every usage or file error must exit with 2 and write something to err.
    EXPECT_EQ(run_decode(c.options, out, err), 2);
    EXPECT_FALSE(err.str().empty());
  }
}

TEST(DecodeHex, SpacesAndColonsMayStandBetweenDigits) {
  const std::vector<uint8_t> expected{0x7E, 0x01, 0xAB, 0x7F};
  // Hex digits are read in either case, and spaces, colons and tabs may separate byte pairs or be
  // left out entirely.
  EXPECT_EQ(kl40::ctl::parse_hex_bytes("7e 01:ab\t7F"), expected);
  EXPECT_EQ(kl40::ctl::parse_hex_bytes("7E01AB7F"), expected);
}

}  // namespace
