/*
 * Reads a capture file with libpcap and passes each UDP datagram in it to a callback.
 * read_pcap_udp opens the file and takes its link type once. For each record, ip_offset finds
 * where the IP header starts for that link type, udp_of parses the IPv4 or IPv6 header and the UDP
 * header into a UdpDatagram, and then the port filter and the capture time are applied before the
 * callback runs. A record that fails any of these steps is skipped without a message; only a
 * failure to open or read the file ends the call with false.
 */
#include "tools/kl40ctl/pcap_udp.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <memory>

namespace kl40::ctl {
namespace {

// Reads a big-endian 16-bit field, so the bytes 0x08 0x00 give 0x0800; the caller must make sure
// both bytes are in range.
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

std::string with_port(const std::string& address, uint16_t port, bool v6) {
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Offset of the IP header within a record of that link type, or nothing for links we do not read.
std::optional<size_t> ip_offset(int link, std::span<const uint8_t> rec) {
  // On Ethernet the type field comes after the two 6-byte MAC addresses, which is why it is read
  // at byte 12.
  switch (link) {
    case DLT_EN10MB: {
      if (rec.size() < 14) return std::nullopt;
      size_t at = 12;
      uint16_t type = be16(&rec[at]);
      // Each 802.1Q or 802.1ad tag adds 4 bytes, and the at + 6 check keeps the next type field
      // within the record. With one tag the type is read at 16 and IP starts at 18.
      while ((type == 0x8100 || type == 0x88A8) && rec.size() >= at + 6) {  // VLAN tags
        at += 4;
        type = be16(&rec[at]);
      }
      if (type != 0x0800 && type != 0x86DD) return std::nullopt;
      return at + 2;
    }
    // Cooked captures have fixed 16- and 20-byte headers whose protocol field is not checked here;
    // udp_of turns away anything that is not IP by its version nibble.
    case DLT_LINUX_SLL:
      return rec.size() >= 16 ? std::optional<size_t>(16) : std::nullopt;
    case DLT_LINUX_SLL2:
      return rec.size() >= 20 ? std::optional<size_t>(20) : std::nullopt;
    case DLT_NULL:
    case DLT_LOOP:
      return rec.size() >= 4 ? std::optional<size_t>(4) : std::nullopt;
    case DLT_RAW:
    case 228:  // DLT_IPV4
    case 229:  // DLT_IPV6
      return 0;
    default:
      return std::nullopt;
  }
}

// Finds the UDP datagram in an IP packet; false for anything else.
bool udp_of(std::span<const uint8_t> ip, UdpDatagram& d) {
  // The version is the high nibble of the first byte, so 4 for IPv4 and 6 for IPv6.
  if (ip.empty()) return false;
  const int version = ip[0] >> 4;
  size_t udp = 0;
  char text[INET6_ADDRSTRLEN] = {};
  std::string src, dst;
  if (version == 4) {
    if (ip.size() < 20) return false;
    // IHL counts 32-bit words, so 5 gives 20 bytes; protocol 17 is UDP.
    const size_t ihl = size_t(ip[0] & 15) * 4;
    if (ihl < 20 || ip.size() < ihl || ip[9] != 17) return false;
    // The mask keeps the more-fragments flag and the fragment offset. A first fragment and every
    // later one are both skipped.
    if ((be16(&ip[6]) & 0x3FFF) != 0) return false;  // a fragment
    const size_t total = be16(&ip[2]);
    // Ethernet pads short frames, and trimming to the IP total length keeps that padding out of
    // the payload. When total is larger than what was captured, the span is left as it is and the
    // UDP length check below rejects the record.
    if (total >= ihl && total < ip.size()) ip = ip.first(total);  // drop link padding
    inet_ntop(AF_INET, &ip[12], text, sizeof text);
    src = text;
    inet_ntop(AF_INET, &ip[16], text, sizeof text);
    dst = text;
    udp = ihl;
  } else if (version == 6) {
    // UDP must follow the fixed IPv6 header directly. The payload-length field is not used, and
    // the UDP length alone bounds the payload.
    if (ip.size() < 40 || ip[6] != 17) return false;  // no extension headers read
    inet_ntop(AF_INET6, &ip[8], text, sizeof text);
    src = text;
    inet_ntop(AF_INET6, &ip[24], text, sizeof text);
    dst = text;
    udp = 40;
  } else {
    return false;
  }
  if (ip.size() < udp + 8) return false;
  d.source_port = be16(&ip[udp]);
  d.destination_port = be16(&ip[udp + 2]);
  const size_t length = be16(&ip[udp + 4]);
  // The UDP length covers the 8-byte header and the payload, so a length of 108 gives 100 payload
  // bytes. A length past the captured bytes means the record was cut.
  if (length < 8 || udp + length > ip.size()) return false;  // cut by the snapshot length
  d.source = with_port(src, d.source_port, version == 6);
  d.destination = with_port(dst, d.destination_port, version == 6);
  d.payload = ip.subspan(udp + 8, length - 8);
  return true;
}

}  // namespace

bool read_pcap_udp(const std::string& file, std::optional<int> port,
                   const std::function<void(const UdpDatagram&)>& on_datagram, std::string& why) {
  char error[PCAP_ERRBUF_SIZE] = {};
  // pcap_close runs through the unique_ptr on every return path, including the error return after
  // the loop.
  std::unique_ptr<pcap_t, decltype(&pcap_close)> pcap(pcap_open_offline(file.c_str(), error),
                                                      &pcap_close);
  if (!pcap) {
    why = error;
    return false;
  }
  const int link = pcap_datalink(pcap.get());
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc;
  // pcap_next_ex returns 1 for each record read; end of file or an error ends the loop, and only
  // PCAP_ERROR is reported as a failure.
  while ((rc = pcap_next_ex(pcap.get(), &header, &data)) == 1) {
    // caplen is used, not the original length, because only the captured bytes are present in
    // data.
    const std::span<const uint8_t> rec(data, header->caplen);
    const auto at = ip_offset(link, rec);
    if (!at) continue;
    UdpDatagram d;
    if (!udp_of(rec.subspan(*at), d)) continue;
    // With a port given, a datagram passes when either its source or its destination port matches.
    if (port && d.source_port != *port && d.destination_port != *port) continue;
    d.seconds = header->ts.tv_sec;
    d.microseconds = int32_t(header->ts.tv_usec);
    // d.payload points into libpcap's record buffer, which the next pcap_next_ex call may reuse,
    // so the callback must copy any bytes it keeps.
    on_datagram(d);
  }
  if (rc == PCAP_ERROR) {
    why = pcap_geterr(pcap.get());
    return false;
  }
  return true;
}

}  // namespace kl40::ctl
