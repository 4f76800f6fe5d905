// Any datagram an ICMP socket may hand over, read both with and without an IP header. A reply that
// is taken must carry the identifier and sequence at the ICMP header's offsets, behind a valid
// IPv4 header where one is expected.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "telvor/net/icmp_packet.h"

using namespace telvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const bool with_ip : {false, true}) {
    const auto reply = parse_echo_reply(bytes, with_ip);
    if (!reply) continue;
    const std::size_t at = with_ip ? static_cast<std::size_t>(data[0] & 0x0F) * 4 : 0;
    if (at + 8 > size || data[at] != 0 || data[at + 1] != 0) std::abort();
    if (reply->identifier != ((data[at + 4] << 8) | data[at + 5])) std::abort();
    if (reply->sequence != ((data[at + 6] << 8) | data[at + 7])) std::abort();
  }
  return 0;
}
