// kl40ctl decode: explains one datagram (or every UDP datagram of a capture) layer by layer with
// the library's own frame decoder and packet parser, and names the first check that failed.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kl40::ctl {

// The verdict of one datagram: the first check of the library's parsing order that failed.
enum class DecodeVerdict {
  kOk,
  kFraming,
  kOuterChecksum,
  kLength,
  kInnerChecksum,
  kIdentifier,
  kItems,
  kNotOpened,
};

// The verdict line's text after "verdict: ", e.g. "failed at outer checksum".
const char* decode_verdict_text(DecodeVerdict verdict);

struct DecodeOptions {
  std::optional<std::string> key;   // 64 hexadecimal digits
  int channel = 6;                   // channel type whose framing and checksum apply
  std::optional<std::string> hex;    // one datagram as hex
  std::optional<std::string> pcap;   // a capture file
  std::optional<int> port;           // only UDP datagrams from or to this port
};

// Parses hex with spaces, tabs and colons between the digits. Nothing on an odd count of digits
// or a character that is neither.
std::optional<std::vector<uint8_t>> parse_hex_bytes(const std::string& text);

// Writes the layers of one datagram and its verdict line to OUT. KEY opens a sealed packet;
// CHANNEL is 0..6 (types other than 6 have only the frame and its checksum).
DecodeVerdict decode_datagram(std::span<const uint8_t> datagram,
                              const std::array<uint8_t, 32>* key, int channel, std::ostream& out);

// The whole command: 0 when no datagram failed a check, 1 when one did, 2 on bad usage or a file
// that cannot be read.
int run_decode(const DecodeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kl40::ctl
