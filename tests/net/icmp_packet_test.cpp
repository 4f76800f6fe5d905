/*
 * Checks the echo request builder byte for byte, the Internet checksum on even, odd and empty
 * input, and which byte sequences parse_echo_reply accepts as echo replies, both as a bare ICMP
 * message and behind an IPv4 header. Two local builders, icmp() and ip(), assemble the inputs for
 * the parser cases.
 */
#include "telvor/net/icmp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvor {
namespace {

TEST(IcmpPacket, RequestCarriesHeaderPayloadAndChecksum) {
  const auto m = make_echo_request(0x1234, 0x0001);
  // Type 8, code 0, checksum 0x8A9A big-endian, identifier 0x1234, sequence 1, then the fixed
  // payload with a trailing zero: 18 bytes in all.
  const std::vector<std::uint8_t> expected = {0x08, 0x00, 0x8A, 0x9A, 0x12, 0x34, 0x00, 0x01,
                                              'T',  'E',  'S',  'T',  ' ',  'I',  'C',  'M',
                                              'P',  0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.end()), expected);
  // A message with its checksum in place sums to zero, whatever the identifier and sequence.
  EXPECT_EQ(internet_checksum(make_echo_request(0xFFFF, 0xFFFE)), 0);
  EXPECT_EQ(internet_checksum(make_echo_request(0, 0)), 0);
}

TEST(IcmpPacket, ChecksumFoldsCarriesAndPadsAnOddByte) {
  // The worked example of the Internet checksum: sum ddf2, checksum 220d.
  const std::vector<std::uint8_t> even = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // The words 0001+F203+F4F5+F6F7 sum to 0x2DDF0; folding the carry gives 0xDDF0+2 = 0xDDF2, whose
  // complement is 0x220D.
  EXPECT_EQ(internet_checksum(even), 0x220D);
  const std::vector<std::uint8_t> odd = {0x01};
  // A lone byte is padded as the high half of a word, 0x0100, whose complement is 0xFEFF; an empty
  // input sums to 0 and gives 0xFFFF.
  EXPECT_EQ(internet_checksum(odd), 0xFEFF);
  EXPECT_EQ(internet_checksum({}), 0xFFFF);
}

std::vector<std::uint8_t> icmp(std::uint8_t type, std::uint8_t code, std::uint16_t id,
                               std::uint16_t seq) {
  // An 8-byte header plus kEchoPayload; the checksum bytes stay zero, and the parser cases below
  // still accept such messages.
  std::vector<std::uint8_t> m(8 + kEchoPayload.size(), 0);
  m[0] = type;
  m[1] = code;
  m[4] = static_cast<std::uint8_t>(id >> 8);
  m[5] = static_cast<std::uint8_t>(id);
  m[6] = static_cast<std::uint8_t>(seq >> 8);
  m[7] = static_cast<std::uint8_t>(seq);
  for (std::size_t i = 0; i < kEchoPayload.size(); ++i) m[8 + i] = kEchoPayload[i];
  return m;
}

std::vector<std::uint8_t> ip(std::vector<std::uint8_t> body, std::uint8_t ihl = 5,
                             std::uint8_t protocol = 1, std::uint8_t version = 4) {
  // The header length counts 32-bit words, so ihl 5 gives 20 bytes and ihl 6 a 24-byte header with
  // one zero option word; byte 0 holds version and length (0x45 by default), and protocol byte 9
  // is written only when the header is long enough to hold it.
  std::vector<std::uint8_t> h(static_cast<std::size_t>(ihl) * 4, 0);
  if (!h.empty()) h[0] = static_cast<std::uint8_t>((version << 4) | ihl);
  if (h.size() > 9) h[9] = protocol;
  h.insert(h.end(), body.begin(), body.end());
  return h;
}

struct ReplyCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool with_ip_header;
  std::optional<std::uint16_t> identifier;  // nothing: not taken as an echo reply
  std::uint16_t sequence = 0;
};

TEST(IcmpPacket, ParsesEchoRepliesOnly) {
  const auto reply = icmp(0, 0, 0xBEEF, 7);
  // Cut copies of the reply: the full 8-byte header without payload, and 7 bytes, one short of a
  // header.
  std::vector<std::uint8_t> header_only(reply.begin(), reply.begin() + 8);
  std::vector<std::uint8_t> short_header(reply.begin(), reply.begin() + 7);
  const std::vector<ReplyCase> cases = {
      {"datagram socket reply", reply, false, 0xBEEF, 7},
      {"reply without payload", header_only, false, 0xBEEF, 7},
      {"raw socket reply", ip(reply), true, 0xBEEF, 7},
      {"IP header with options", ip(reply, 6), true, 0xBEEF, 7},
      {"our own request seen on loopback", ip(icmp(8, 0, 0xBEEF, 7)), true, std::nullopt},
      {"destination unreachable", icmp(3, 1, 0xBEEF, 7), false, std::nullopt},
      {"reply with a nonzero code", icmp(0, 1, 0xBEEF, 7), false, std::nullopt},
      {"truncated ICMP header", short_header, false, std::nullopt},
      {"empty datagram", {}, false, std::nullopt},
      {"raw bytes without an IP header", reply, true, std::nullopt},
      {"IP header length below 20", ip(reply, 4), true, std::nullopt},
      {"IP header longer than the datagram", ip({}, 15), true, std::nullopt},
      {"not IPv4", ip(reply, 5, 1, 6), true, std::nullopt},
      {"not ICMP", ip(reply, 5, 17), true, std::nullopt},
      {"raw datagram cut inside the ICMP header", ip(short_header), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_echo_reply(c.bytes, c.with_ip_header);
    // A case expects a parse exactly when it names an identifier; the fields are compared only
    // then.
    ASSERT_EQ(r.has_value(), c.identifier.has_value());
    if (r) {
      EXPECT_EQ(r->identifier, *c.identifier);
      EXPECT_EQ(r->sequence, c.sequence);
    }
  }
}

}  // namespace
}  // namespace telvor
