// Datagrams that each break one check of the receive path (and a few that pass), built with the
// library's own packet builder so that only the named fault differs from a sound packet. The
// random bytes are fixed, so every datagram is the same from run to run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "telvor/protocol/frame.h"
#include "telvor/protocol/packet.h"

namespace kl40::wire_test {

using Key = std::array<uint8_t, 32>;
using Id = std::array<uint8_t, 6>;

inline constexpr Id kId{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};

inline Key test_key(uint8_t base) {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(base + 7 * i);
  return k;
}

struct HostileDatagram {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string verdict;  // the verdict line's text after "verdict: ", opened with test_key(1)
};

// Inner checksum, envelope under `key` (fixed random bytes), then `inner` may damage the sealed
// datagram, then the outer checksum and the framing.
inline std::vector<uint8_t> to_wire(const telvor::PacketBuffer& plain, const Key& key,
                                    const std::function<void(telvor::PacketBuffer&)>& inner = {}) {
  telvor::PacketBuffer p = plain;
  p.AppendInnerChecksum();
  telvor::GostRandomRecord random{8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  telvor::PacketSeal(p, key, &random, false);
  if (inner) inner(p);
  p.AppendOuterChecksum();
  return telvor::FrameEncode(p.Bytes(), 0x40);
}

inline telvor::PacketBuffer status_packet(uint8_t cipher) {
  telvor::PacketBuffer p;
  p.StartNew(kId, cipher, 2);
  p.SetTimeTag(telvor::kTimeTagAlwaysAccepted);
  const uint8_t status[] = {0};
  const uint8_t time_request[] = {7};
  p.AppendItem(telvor::kItemStatus, status);
  p.AppendItem(telvor::kItemTimeRequest, time_request);
  return p;
}

inline std::vector<HostileDatagram> hostile_datagrams() {
  const Key key = test_key(1);
  const Key other = test_key(2);       // its open leaves a random count past the envelope
  const Key other_fits = test_key(4);  // its open leaves a body with a wrong checksum
  std::vector<HostileDatagram> all;

  all.push_back({"sealed status packet", to_wire(status_packet(1), key), "ok"});
  {
    telvor::PacketBuffer p;
    p.StartNew(kId, 0, 0x12);
    p.SetTimeTag(telvor::kTimeTagBeforeFirst);
    const std::string text = "\x07ts-26/12/11,15:30:00";
    p.AppendItem(telvor::kItemTimeReply, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    all.push_back({"clear time reply", to_wire(p, key), "ok"});
  }
  {
    telvor::PacketBuffer p;
    p.StartNew(kId, 1, 0x11);
    const std::string command = "\x03gc";
    p.AppendItem(telvor::kItemCommand, {reinterpret_cast<const uint8_t*>(command.data()), command.size()});
    all.push_back({"sealed command in a long type", to_wire(p, key), "ok"});
  }
  {
    // Count 3 but only two items: the parser keeps the two that fit.
    telvor::PacketBuffer p = status_packet(1);
    p.Storage()[telvor::kPacketCount] = 3;
    all.push_back({"item list cut", to_wire(p, key), "ok"});
  }

  std::vector<uint8_t> good = to_wire(status_packet(1), key);
  all.push_back({"empty frame", {0x7E, 0x7F}, "failed at framing"});
  all.push_back({"no flags", std::vector<uint8_t>(good.begin() + 1, good.end() - 1), "failed at framing"});
  all.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 4), "failed at framing"});
  {
    std::vector<uint8_t> b = good;
    const uint8_t never_escaped[] = {0x7D, 0x61};  // 0x21 is never escaped
    b.insert(b.begin() + 10, std::begin(never_escaped), std::end(never_escaped));
    all.push_back({"wrong escape", b, "failed at framing"});
  }
  {
    std::vector<uint8_t> b = good;
    for (size_t i = 12; i < b.size(); ++i) {
      const uint8_t flipped = uint8_t(b[i] ^ 0x01);
      if (!telvor::FrameNeedsEscape(b[i]) && !telvor::FrameNeedsEscape(flipped)) {
        b[i] = flipped;
        break;
      }
    }
    all.push_back({"damaged, outer checksum", b, "failed at outer checksum"});
  }
  all.push_back({"wrong key", to_wire(status_packet(1), other), "failed at length"});
  all.push_back({"wrong key, body left", to_wire(status_packet(1), other_fits),
                 "failed at inner checksum (wrong key or damaged)"});
  all.push_back({"damaged envelope", to_wire(status_packet(1), key, [](telvor::PacketBuffer& p) {
                   p.Storage()[telvor::kPacketInnerId + 3] ^= 0x5A;
                 }),
                 "failed at inner checksum (wrong key or damaged)"});
  {
    telvor::PacketBuffer p = status_packet(1);
    p.Storage()[telvor::kPacketInnerId + 5] ^= 0xFF;
    all.push_back({"identifier mismatch", to_wire(p, key), "failed at identifier (inner differs from outer)"});
  }
  {
    telvor::PacketBuffer p;
    p.StartNew(kId, 1, 2);
    all.push_back({"no room for items", to_wire(p, key), "failed at length"});
  }
  {
    telvor::PacketBuffer p = status_packet(1);
    p.Storage()[telvor::kPacketCount] = 0;
    all.push_back({"item count 0", to_wire(p, key), "failed at items"});
  }
  {
    // A sound clear packet whose frame (every zero byte escaped) passes the 1024-byte ring.
    telvor::PacketBuffer p;
    p.StartNew(kId, 0, 1);
    const std::vector<uint8_t> zeros(600, 0);
    p.AppendItem(telvor::kItemData, zeros);
    all.push_back({"frame longer than the ring", to_wire(p, key), "failed at framing"});
  }
  {
    // Cipher flag 1 but an envelope of 10 bytes, which no seal produces.
    telvor::PacketBuffer p;
    std::vector<uint8_t> raw(kId.begin(), kId.end());
    raw.push_back(1);
    raw.insert(raw.end(), 10, 0x42);
    p.Assign(raw);
    p.AppendOuterChecksum();
    all.push_back({"envelope of 10 bytes", telvor::FrameEncode(p.Bytes(), 0x40), "failed at length"});
  }
  return all;
}

}  // namespace kl40::wire_test
