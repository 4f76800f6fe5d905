/*
 * Builds ICMP echo requests and reads echo replies, both resting on the 16-bit one's complement
 * checksum. make_echo_request fills the 8-byte header with zero checksum bytes, appends the fixed
 * payload, sums the whole message and then writes the sum into bytes 2 and 3. parse_echo_reply may
 * first strip an IPv4 header whose length comes from its own length nibble. It then accepts only
 * type 0, code 0 and returns the identifier and sequence read big-endian.
 */
#include "telvor/net/icmp_packet.h"

#include <algorithm>

namespace telvor {
namespace {

constexpr std::uint8_t kTypeEchoReply = 0;
constexpr std::uint8_t kTypeEchoRequest = 8;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kMinIpHeaderSize = 20;
constexpr std::uint8_t kProtocolIcmp = 1;

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += be16(&bytes[i]);
  // An odd trailing byte counts as the high half of a word padded with zero, e.g. a lone 0xAB adds
  // 0xAB00.
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Carries have been folded back into 16 bits: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose
  // complement is 0.
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoRequestSize> make_echo_request(std::uint16_t identifier,
                                                             std::uint16_t sequence) {
  // Value-initialised, so checksum bytes 2 and 3 are zero while the sum is taken.
  std::array<std::uint8_t, kEchoRequestSize> m{};
  m[0] = kTypeEchoRequest;
  m[1] = 0;
  m[4] = static_cast<std::uint8_t>(identifier >> 8);
  m[5] = static_cast<std::uint8_t>(identifier);
  m[6] = static_cast<std::uint8_t>(sequence >> 8);
  m[7] = static_cast<std::uint8_t>(sequence);
  std::copy(kEchoPayload.begin(), kEchoPayload.end(), m.begin() + kIcmpHeaderSize);
  const std::uint16_t sum = internet_checksum(m);
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum);
  return m;
}

std::optional<EchoReplyHeader> parse_echo_reply(std::span<const std::uint8_t> bytes,
                                                bool with_ip_header) {
  if (with_ip_header) {
    // The version is the high nibble of the first byte; only 4 is accepted.
    if (bytes.size() < kMinIpHeaderSize || (bytes[0] >> 4) != 4) return std::nullopt;
    // The low nibble counts 32-bit words, so 5 gives 20 bytes and 15 gives 60; values under 5 are
    // refused next.
    const std::size_t ip_len = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    // Byte 9 of the IPv4 header is the protocol field.
    if (ip_len < kMinIpHeaderSize || bytes.size() < ip_len || bytes[9] != kProtocolIcmp)
      return std::nullopt;
    bytes = bytes.subspan(ip_len);
  }
  if (bytes.size() < kIcmpHeaderSize) return std::nullopt;
  if (bytes[0] != kTypeEchoReply || bytes[1] != 0) return std::nullopt;
  return EchoReplyHeader{be16(&bytes[4]), be16(&bytes[6])};
}

}  // namespace telvor
