// UDP datagrams out of a capture file (libpcap): IPv4 and IPv6 over Ethernet, Linux cooked
// captures, loopback and raw IP links. Fragments, other protocols and cut records are skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kl40::ctl {

struct UdpDatagram {
  int64_t seconds = 0;       // capture time
  int32_t microseconds = 0;
  std::string source;        // "address:port"
  std::string destination;
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  std::span<const uint8_t> payload;  // valid during the callback only
};

// Calls on_datagram for every UDP datagram of FILE in order (only those from or to PORT when
// given). False with WHY on a file that cannot be opened or read.
bool read_pcap_udp(const std::string& file, std::optional<int> port,
                   const std::function<void(const UdpDatagram&)>& on_datagram, std::string& why);

}  // namespace kl40::ctl
