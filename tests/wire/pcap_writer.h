// Writes UDP datagrams into a capture file with libpcap's dump functions, each wrapped in an
// Ethernet and IPv4 header, so no capture privileges are needed.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kl40::wire_test {

// Produces capture files for tests without capture privileges. The constructor opens a dead
// Ethernet pcap handle and a dump file on it. Each write() wraps one UDP payload in Ethernet, IPv4
// and UDP headers and appends it with the given timestamp. The writer owns both handles and cannot
// be copied, and ok() tells whether the file opened.
struct Endpoint {
  std::array<uint8_t, 4> address;
  uint16_t port;
};

inline constexpr Endpoint kDevice{{10, 0, 0, 2}, 40000};
inline constexpr Endpoint kStation{{10, 0, 0, 1}, 10001};

class PcapWriter {
 public:
  // dump_ stays null when either the dead handle or the output file cannot be opened.
  explicit PcapWriter(const std::string& path)
      : pcap_(pcap_open_dead(DLT_EN10MB, 65535)), dump_(pcap_ ? pcap_dump_open(pcap_, path.c_str()) : nullptr) {}
  // The dumper is closed before the handle it was opened on.
  ~PcapWriter() {
    if (dump_) pcap_dump_close(dump_);
    if (pcap_) pcap_close(pcap_);
  }
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  bool ok() const { return dump_ != nullptr; }

  void write(const Endpoint& from, const Endpoint& to, const std::vector<uint8_t>& payload,
             int64_t seconds, int32_t microseconds) {
    // The frame is zero-filled, so the fields left unset (identification, flags, both checksums)
    // stay zero.
    std::vector<uint8_t> f(14 + 20 + 8 + payload.size(), 0);
    const uint8_t macs[12] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};
    std::memcpy(f.data(), macs, sizeof macs);
    f[12] = 0x08;  // IPv4
    uint8_t* ip = f.data() + 14;
    // The total length counts both headers and the payload, stored big-endian: a 10-byte payload
    // gives 38, as bytes 0x00 0x26.
    const size_t ip_length = 20 + 8 + payload.size();
    ip[0] = 0x45;
    ip[2] = uint8_t(ip_length >> 8);
    ip[3] = uint8_t(ip_length);
    ip[8] = 64;
    ip[9] = 17;  // UDP
    std::memcpy(ip + 12, from.address.data(), 4);
    std::memcpy(ip + 16, to.address.data(), 4);
    uint32_t sum = 0;
    // Sums the ten 16-bit header words while the checksum bytes are still zero; the carry fold
    // turns e.g. 0x1FFFE into 0xFFFF before the complement is stored.
    for (int i = 0; i < 20; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8);
    ip[11] = uint8_t(~sum);
    uint8_t* udp = ip + 20;
    udp[0] = uint8_t(from.port >> 8);
    udp[1] = uint8_t(from.port);
    udp[2] = uint8_t(to.port >> 8);
    udp[3] = uint8_t(to.port);
    udp[4] = uint8_t((8 + payload.size()) >> 8);
    udp[5] = uint8_t(8 + payload.size());
    if (!payload.empty()) std::memcpy(udp + 8, payload.data(), payload.size());  // checksum 0: none
    pcap_pkthdr h{};
    h.ts.tv_sec = seconds;
    h.ts.tv_usec = microseconds;
    // The whole frame is captured, so the capture length equals the wire length.
    h.caplen = h.len = uint32_t(f.size());
    pcap_dump(reinterpret_cast<u_char*>(dump_), &h, f.data());
  }

 private:
  pcap_t* pcap_;
  pcap_dumper_t* dump_;
};

}  // namespace kl40::wire_test
