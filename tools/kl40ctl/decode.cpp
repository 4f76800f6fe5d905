/*
 * Explains one datagram layer by layer. decode_frame runs the channel's frame decoder and a
 * separate examination of flags and escapes. For the GPRS channel, decode_datagram then loads the
 * content into a PacketBuffer, reports the outer identifier and cipher flag, and opens a sealed
 * envelope with the key through PacketParse; print_body then lists the header fields, items and
 * inner checksum. Every path ends in finish(), which prints the verdict line and returns the
 * verdict. run_decode checks the options, decodes one hex datagram or each UDP datagram of a
 * capture, and tallies the verdicts into a summary and exit code.
 */
#include "tools/kl40ctl/decode.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>

#include "telvor/protocol/crc.h"
#include "telvor/protocol/frame.h"
#include "telvor/protocol/packet.h"
#include "tools/kl40ctl/config_commands.h"
#include "tools/kl40ctl/pcap_udp.h"

namespace kl40::ctl {
namespace {

using telvor::PacketBuffer;
using telvor::PacketVerdict;

// Two upper-case digits per byte with GAP between bytes: {0x7E, 0x0A} gives "7E 0A".
std::string hex(std::span<const uint8_t> bytes, const char* gap = " ") {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) s += gap;
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Two bytes with no gap, as check bytes are shown: (0x12, 0xAB) gives "12AB".
std::string hex2(uint8_t a, uint8_t b) { return hex(std::array<uint8_t, 2>{a, b}, ""); }

std::string byte_hex(uint8_t b) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", b);
  return t;
}

// Printable ASCII as it stands, everything else as \xNN, inside double quotes.
std::string quoted_text(std::span<const uint8_t> bytes) {
  // The quote and the backslash are escaped too, so every byte has a single readable form: a quote
  // byte prints as \x22.
  std::string s = "\"";
  for (uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      s += char(b);
    } else {
      char t[8];
      std::snprintf(t, sizeof t, "\\x%02X", b);
      s += t;
    }
  }
  return s + "\"";
}

const char* kind_name(uint8_t kind) {
  switch (kind) {
    case telvor::kItemStatus: return "status";
    case telvor::kItemData: return "data";
    case telvor::kItemCommand: return "command";
    case telvor::kItemAck: return "positive acknowledgement (msg_KVITGOOD)";
    case telvor::kItemNak: return "negative acknowledgement (msg_KVITBAD)";
    case telvor::kItemKeyChange: return "key change";
    case telvor::kItemDg2: return "DG2 duty check";
    case telvor::kItemTimeRequest: return "time request";
    case telvor::kItemTimeReply: return "time reply";
    default: return "unknown";
  }
}

// Kinds whose first data byte is the item's sequence number.
bool kind_has_sequence(uint8_t kind) {
  switch (kind) {
    case telvor::kItemData:
    case telvor::kItemCommand:
    case telvor::kItemAck:
    case telvor::kItemNak:
    case telvor::kItemDg2:
    case telvor::kItemTimeRequest:
    case telvor::kItemTimeReply:
      return true;
    default:
      return false;
  }
}

// The negative type is tested before the ranges. In 0x11 to 0x19 the device type is the type less
// 0x10, so 0x13 is device type 3. The long-type suffix is added only in the two range cases.
std::string type_meaning(uint8_t type) {
  const std::string longType = telvor::PacketIsLongType(type) ? ", long type" : "";
  if (type == telvor::kPacketNegative) return "negative reply, library to device";
  if (type >= 1 && type <= 9) return "device packet, device to library" + longType;
  if (type >= 0x11 && type <= 0x19)
    return "reply or command for device type " + std::to_string(type - 0x10) +
           ", library to device" + longType;
  return "unknown type";
}

std::string time_tag_text(uint32_t tag) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08X", tag);
  std::string s = t;
  // Each special tag is compared on its own, so a tag equal to either constant gets that
  // constant's note.
  if (tag == telvor::kTimeTagBeforeFirst) s += " (sent before any device packet)";
  if (tag == telvor::kTimeTagAlwaysAccepted) s += " (always accepted)";
  return s;
}

// A decryption failure and both length shortfalls all map to kLength. The return after the switch
// covers values outside the enumeration.
DecodeVerdict verdict_of(PacketVerdict v) {
  switch (v) {
    case PacketVerdict::kOk: return DecodeVerdict::kOk;
    case PacketVerdict::kDecryptFailed:
    case PacketVerdict::kBodyTooShort:
    case PacketVerdict::kTooShort: return DecodeVerdict::kLength;
    case PacketVerdict::kBadInnerChecksum: return DecodeVerdict::kInnerChecksum;
    case PacketVerdict::kWrongInnerId: return DecodeVerdict::kIdentifier;
    case PacketVerdict::kNoItems: return DecodeVerdict::kItems;
  }
  return DecodeVerdict::kLength;
}

// Writes the verdict line and hands the verdict back, so each exit path can simply return
// finish(...).
DecodeVerdict finish(DecodeVerdict v, std::ostream& out) {
  out << "verdict: " << decode_verdict_text(v) << "\n";
  return v;
}

// The frame layer. Returns the checked content less its check bytes, or the failing verdict.
std::optional<std::vector<uint8_t>> decode_frame(std::span<const uint8_t> datagram, int channel,
                                                 DecodeVerdict& failed, std::ostream& out) {
  // The mask and checksum kind follow the channel type, so the same bytes can decode on one
  // channel and fail on another.
  const uint8_t mask = telvor::FrameEscapeMask(channel);
  const telvor::FrameChecksum checksum = telvor::FrameChecksumKind(channel);
  telvor::FrameDecoder decoder = telvor::FrameDecoder::ForChannel(channel);
  std::optional<std::vector<uint8_t>> accepted;
  size_t frames = 0;
  // Only the first frame the decoder delivers is kept; later ones are only counted for the note
  // below.
  decoder.Feed(datagram, [&](std::span<const uint8_t> f) {
    if (frames++ == 0) accepted.emplace(f.begin(), f.end());
  });
  // The examination is separate from decoding. It finds the flag positions, removes escapes and
  // lists malformed ones for the report, whether or not the decoder accepted a frame.
  const telvor::FrameExamination x = telvor::FrameExamine(datagram, mask);

  out << "frame: " << datagram.size() << " bytes";
  if (!x.hasEnd) {
    out << ", no end flag 7F\n";
  } else if (!x.hasStart) {
    out << ", no start flag 7E before the end flag\n";
  } else {
    out << ", start flag at " << x.start << ", end flag at " << x.end << ", " << x.escapes
        << " escapes removed (mask " << byte_hex(mask) << ")\n";
  }
  for (size_t at : x.badEscapes) out << "note: malformed escape 7D at offset " << at << "\n";
  if (frames > 1) out << "note: " << frames - 1 << " more frames in this datagram not shown\n";

  if (accepted) {
    const std::array<uint8_t, 2> check = telvor::FrameCheckBytes(checksum, *accepted);
    // The decoder's frame comes without check bytes, so the size shown adds 2, and the bytes
    // printed after the content are computed from it.
    out << "datagram: " << accepted->size() + 2 << " bytes: " << hex(*accepted) << " "
        << hex(check) << "\n";
    out << "outer checksum: given " << hex2(check[0], check[1]) << ", computed "
        << hex2(check[0], check[1]) << "\n";
    return accepted;
  }
  // The frame span counts both flags, so start 0 and end 300 make 301 bytes, which is compared
  // with the ring size.
  const bool too_long = x.hasStart && x.end - x.start + 1 > telvor::FrameDecoder::kRingSize;
  if (too_long)
    out << "note: the frame is longer than the receive ring (" << telvor::FrameDecoder::kRingSize
        << " bytes) and is lost\n";
  // Any of these conditions is a framing failure. Otherwise the frame had room for content and
  // check bytes and the decoder still refused it, which is reported as an outer checksum failure.
  if (!x.hasStart || x.content.size() <= 2 || !x.badEscapes.empty() || too_long) {
    if (x.hasStart) {
      out << "datagram: " << x.content.size() << " bytes";
      if (!x.content.empty()) out << ": " << hex(x.content);
      out << "\n";
    }
    failed = DecodeVerdict::kFraming;
    return std::nullopt;
  }
  // The last two content bytes are the given check bytes: a 10-byte content is checked over bytes
  // 0 to 7 against bytes 8 and 9.
  const std::span<const uint8_t> content(x.content.data(), x.content.size() - 2);
  const std::array<uint8_t, 2> check = telvor::FrameCheckBytes(checksum, content);
  out << "datagram: " << x.content.size() << " bytes: " << hex(x.content) << "\n";
  out << "outer checksum: given " << hex2(x.content[x.content.size() - 2], x.content.back())
      << ", computed " << hex2(check[0], check[1]) << "\n";
  failed = DecodeVerdict::kOuterChecksum;
  return std::nullopt;
}

// ACCEPTED: the parser took the packet (the note on a cut item list only matters then).
void print_body(const PacketBuffer& p, bool accepted, std::ostream& out) {
  // Each field is printed only when the packet is long enough to hold it, so a cut packet still
  // shows its leading fields.
  if (p.Length() >= telvor::kPacketInnerId + telvor::kPacketIdSize)
    out << "inner identifier: " << hex(p.InnerId(), "") << "\n";
  if (p.Length() >= telvor::kPacketTimeTag + 4) out << "time tag: " << time_tag_text(p.TimeTag()) << "\n";
  if (p.Length() > telvor::kPacketType)
    out << "packet type: " << byte_hex(p.Type()) << " (" << type_meaning(p.Type()) << ")\n";
  if (p.Length() > telvor::kPacketCount) {
    // In a long type the count byte is the high byte of a length, not an item count.
    if (p.IsLongType())
      out << "length high byte: " << byte_hex(p.CountByte()) << "\n";
    else
      out << "item count: " << int(p.CountByte()) << "\n";
  }
  for (size_t i = 0; i < p.ItemCount(); ++i) {
    const telvor::PacketItem item = p.Item(i);
    out << "item " << i + 1 << ": kind " << byte_hex(item.kind) << " " << kind_name(item.kind)
        << ", length " << item.length;
    // The sequence and the key-change number are both the first data byte, printed only when there
    // is data.
    if (kind_has_sequence(item.kind) && !item.data.empty()) out << ", seq " << int(item.data[0]);
    if (item.kind == telvor::kItemKeyChange && !item.data.empty())
      out << ", key-change number " << int(item.data[0]);
    out << ", data " << (item.data.empty() ? "none" : hex(item.data));
    // Time replies and commands carry text after their first byte, quoted only when at least one
    // such byte exists.
    if ((item.kind == telvor::kItemTimeReply || item.kind == telvor::kItemCommand) &&
        item.data.size() > 1)
      out << ", text " << quoted_text(item.data.subspan(1));
    out << "\n";
  }
  // Shown only for an accepted short-type packet whose body held fewer items than its count byte
  // states.
  if (accepted && !p.IsLongType() && p.ItemCount() < p.CountByte())
    out << "note: item count " << int(p.CountByte()) << " but only " << p.ItemCount()
        << " items fit in the body; the list is cut to those\n";
  // CrcA covers the bytes from the inner identifier up to the last two, which hold the given
  // value: for a 40-byte packet it runs from kPacketInnerId to 37, with the given bytes at 38 and
  // 39.
  if (p.Length() >= telvor::kPacketInnerId + 2) {
    const auto bytes = p.Bytes();
    const size_t end = bytes.size() - 2;
    const uint16_t crc = telvor::CrcA(bytes.subspan(telvor::kPacketInnerId, end - telvor::kPacketInnerId));
    out << "inner checksum: given " << hex2(bytes[end], bytes[end + 1]) << ", computed "
        << hex2(uint8_t(crc >> 8), uint8_t(crc));
    // A clear packet still has its checksum shown, marked as not checked.
    if (p.CipherFlag() != telvor::kCipherOn) out << " (not checked in a clear packet)";
    out << "\n";
  }
}

}  // namespace

const char* decode_verdict_text(DecodeVerdict verdict) {
  switch (verdict) {
    case DecodeVerdict::kOk: return "ok";
    case DecodeVerdict::kFraming: return "failed at framing";
    case DecodeVerdict::kOuterChecksum: return "failed at outer checksum";
    case DecodeVerdict::kLength: return "failed at length";
    case DecodeVerdict::kInnerChecksum: return "failed at inner checksum (wrong key or damaged)";
    case DecodeVerdict::kIdentifier: return "failed at identifier (inner differs from outer)";
    case DecodeVerdict::kItems: return "failed at items";
    case DecodeVerdict::kNotOpened: return "not opened (no key)";
  }
  return "failed";
}

// PENDING holds the high digit until its partner arrives: "7e:0A" gives 0x7E 0x0A, while "7E0"
// leaves a digit over and gives nothing. Newlines and carriage returns are skipped as well. Empty
// text gives an empty list, not nothing.
std::optional<std::vector<uint8_t>> parse_hex_bytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  int pending = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == '\n' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    if (pending < 0) {
      pending = v;
    } else {
      bytes.push_back(uint8_t(pending * 16 + v));
      pending = -1;
    }
  }
  if (pending >= 0) return std::nullopt;
  return bytes;
}

DecodeVerdict decode_datagram(std::span<const uint8_t> datagram, const std::array<uint8_t, 32>* key,
                              int channel, std::ostream& out) {
  // decode_frame overwrites this whenever it returns nothing.
  DecodeVerdict failed = DecodeVerdict::kFraming;
  const auto raw = decode_frame(datagram, channel, failed, out);
  if (!raw) return finish(failed, out);
  // Only the GPRS channel carries a packet; every other channel ends at the frame.
  if (channel != telvor::kChannelGprs) return finish(DecodeVerdict::kOk, out);

  PacketBuffer packet;
  // Assign refuses content longer than the packet buffer's capacity.
  if (!packet.Assign(*raw)) {
    out << "note: longer than a packet buffer (" << telvor::kPacketCapacity << " bytes)\n";
    return finish(DecodeVerdict::kLength, out);
  }
  if (packet.Length() >= telvor::kPacketIdSize)
    out << "outer identifier: " << hex(packet.OuterId(), "") << "\n";
  // Without the cipher flag byte no further layer can be read.
  if (packet.Length() <= telvor::kPacketCipherFlag) return finish(DecodeVerdict::kLength, out);
  const bool sealed = packet.CipherFlag() == telvor::kCipherOn;
  out << "cipher flag: " << int(packet.CipherFlag()) << (sealed ? " (sealed)" : " (clear)") << "\n";

  bool unopenable = false;  // an envelope length no seal produces
  const size_t envelope_length = packet.LengthFrom7();
  if (sealed) {
    const size_t envelope = envelope_length;
    // A length of 0 or one that is not a whole number of 8-byte blocks cannot be opened: 20 bytes
    // cannot, 24 can. This result is reported only after PacketParse has run.
    unopenable = envelope == 0 || envelope % 8 != 0;
    out << "envelope: " << envelope << " bytes: " << hex(packet.Bytes().subspan(telvor::kPacketInnerId))
        << "\n";
    // Without a key a sealed packet stops here with kNotOpened, which run_decode does not count as
    // a failure.
    if (key == nullptr) return finish(DecodeVerdict::kNotOpened, out);
  }
  // envelope_length holds the length read before parsing, and the comparisons below use it.
  const telvor::PacketParseResult parsed = telvor::PacketParse(packet, key);
  if (sealed) {
    // The first byte of the random trailer is the number of random bytes that follow it.
    const uint8_t count = parsed.random[0];
    if (unopenable) {
      out << "envelope not opened: its length is not a positive multiple of 8\n";
      return finish(DecodeVerdict::kLength, out);
    }
    if (count >= envelope_length) {
      // The trailer names more random bytes than the envelope holds: the open leaves no body.
      out << "envelope opened: random count " << int(count) << " is not below the envelope length "
          << envelope_length << ", so no body is left\n";
      out << "note: wrong key or damaged envelope\n";
      return finish(DecodeVerdict::kLength, out);
    }
    // At most eight random bytes are printed, taken after the count byte; a count over eight adds
    // the note below.
    const size_t shown = std::min<size_t>(count, 8);
    out << "envelope opened: " << int(count) << " random bytes "
        << (shown ? hex(std::span<const uint8_t>(parsed.random).subspan(1, shown)) : "none")
        << ", body with inner checksum " << packet.LengthFrom7() << " bytes\n";
    if (count > 8) out << "note: a seal writes at most 8 random bytes: wrong key or damaged envelope\n";
  }
  if (packet.LengthFrom7() > 0) out << "body: " << hex(packet.Bytes().subspan(telvor::kPacketInnerId)) << "\n";
  // A refused packet has its items indexed here so that print_body can still list them.
  if (parsed.verdict != PacketVerdict::kOk) packet.IndexItems();  // shown even when refused
  print_body(packet, parsed.verdict == PacketVerdict::kOk, out);
  return finish(verdict_of(parsed.verdict), out);
}

int run_decode(const DecodeOptions& o, std::ostream& out, std::ostream& err) {
  std::optional<std::array<uint8_t, 32>> key;
  if (o.key) {
    std::string why;
    // The key takes the same form as on the other commands (64 digits, dashes allowed). Its
    // upper-case digits are then converted into the 32 key bytes.
    const auto digits = parse_hex_argument(*o.key, 64, why);
    if (!digits) {
      err << "kl40ctl: --key: " << why << "\n";
      return kExitUsage;
    }
    std::array<uint8_t, 32> k{};
    const auto bytes = parse_hex_bytes(*digits);
    std::copy(bytes->begin(), bytes->end(), k.begin());
    key = k;
  }
  // Only the framed channel types 0 to 6 are accepted.
  if (o.channel < 0 || o.channel > 6) {
    err << "kl40ctl: --channel must be a channel type 0 to 6 (7, serial, has no frames)\n";
    return kExitUsage;
  }
  // Exactly one source must be given: both or neither is a usage error.
  if (o.hex.has_value() == o.pcap.has_value()) {
    err << "kl40ctl: give either one datagram as hex or --pcap FILE\n";
    return kExitUsage;
  }
  if (o.port && !o.pcap) {
    err << "kl40ctl: --port applies to --pcap only\n";
    return kExitUsage;
  }
  if (o.port && (*o.port < 0 || *o.port > 65535)) {
    err << "kl40ctl: --port must be 0 to 65535\n";
    return kExitUsage;
  }
  const std::array<uint8_t, 32>* k = key ? &*key : nullptr;

  if (o.hex) {
    const auto bytes = parse_hex_bytes(*o.hex);
    if (!bytes) {
      err << "kl40ctl: the datagram must be pairs of hexadecimal digits (spaces and colons allowed)\n";
      return kExitUsage;
    }
    const DecodeVerdict v = decode_datagram(*bytes, k, o.channel, out);
    // A sealed packet left unopened for want of a key still exits 0.
    return (v == DecodeVerdict::kOk || v == DecodeVerdict::kNotOpened) ? kExitOk : kExitChecksFailed;
  }

  // The map orders verdicts by their enumeration value, so the summary lists them in that order,
  // each with its count.
  std::map<DecodeVerdict, size_t> counts;
  size_t number = 0;
  std::string why;
  const bool read = read_pcap_udp(*o.pcap, o.port, [&](const UdpDatagram& d) {
    char when[64];
    const time_t t = time_t(d.seconds);
    std::tm tm{};
    // Capture seconds are shown in UTC, followed by the microseconds as six digits.
    gmtime_r(&t, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    char micro[16];
    std::snprintf(micro, sizeof micro, ".%06d", d.microseconds);
    // Devices send to the library's port; without --port, 10001 is the library's usual one.
    const int station = o.port.value_or(10001);
    // A datagram sent to the station port is taken as device to library. This test comes before
    // the source port, so a datagram between two station ports also counts as device to library.
    const char* direction = d.destination_port == station ? "device to library"
                            : d.source_port == station    ? "library to device"
                                                          : "direction unknown";
    if (number > 0) out << "\n";
    out << "datagram " << ++number << ": " << when << micro << " UTC, " << d.source << " -> "
        << d.destination << ", " << direction << "\n";
    ++counts[decode_datagram(d.payload, k, o.channel, out)];
  }, why);
  if (!read) {
    err << "kl40ctl: cannot read " << *o.pcap << ": " << why << "\n";
    return kExitUsage;
  }
  // An empty capture prints "summary: 0 datagrams" and exits 0. Any verdict other than ok or not
  // opened makes the exit code 1.
  if (number > 0) out << "\n";
  out << "summary: " << number << " datagrams";
  bool failed = false;
  for (const auto& [verdict, count] : counts) {
    out << ", " << count << " " << decode_verdict_text(verdict);
    if (verdict != DecodeVerdict::kOk && verdict != DecodeVerdict::kNotOpened) failed = true;
  }
  out << "\n";
  return failed ? kExitChecksFailed : kExitOk;
}

}  // namespace kl40::ctl
