// ICMP echo messages: the request the library sends and the reply it waits for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telvor {

using Ipv4 = std::array<std::uint8_t, 4>;  // network order

// What a failed name lookup gives: the echo then goes to an address that never answers.
inline constexpr Ipv4 kAllOnesAddress = {0xFF, 0xFF, 0xFF, 0xFF};

// The payload of every request: "TEST ICMP" and its terminating zero byte.
inline constexpr std::array<std::uint8_t, 10> kEchoPayload = {'T', 'E', 'S', 'T', ' ',
                                                              'I', 'C', 'M', 'P', 0};
inline constexpr std::size_t kEchoRequestSize = 8 + kEchoPayload.size();
// Replies longer than this are cut to it (the IP header, the ICMP header and the payload fit).
inline constexpr std::size_t kEchoReplyBuffer = 128;

// The Internet checksum (one's complement of the one's complement sum of 16-bit words).
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

// An echo request (type 8, code 0) with its checksum.
std::array<std::uint8_t, kEchoRequestSize> make_echo_request(std::uint16_t identifier,
                                                             std::uint16_t sequence);

struct EchoReplyHeader {
  std::uint16_t identifier;
  std::uint16_t sequence;
};

// The header of an echo reply (type 0, code 0). A raw socket hands over the IP header before the
// ICMP message (|with_ip_header|); an ICMP datagram socket hands over the ICMP message alone.
// Anything else (another ICMP type, a truncated message, a bad IP header) gives nothing.
std::optional<EchoReplyHeader> parse_echo_reply(std::span<const std::uint8_t> bytes,
                                                bool with_ip_header);

}  // namespace telvor
