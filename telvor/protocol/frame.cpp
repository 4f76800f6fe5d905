/*
 * Implements the link framing. Per channel type it picks the escape mask and the checksum kind,
 * frames datagrams between the start and end flags, and takes them apart again from one datagram
 * (FramePeekIdentifier, FrameExamine) or byte by byte through FrameDecoder. Push stores each byte
 * in a 1024-byte ring and counts the bytes since the last start flag. An end flag inside that
 * window hands the last counter_ bytes to TryCandidate, which puts them in order, unescapes them
 * and checks the trailing two bytes. Frame() stays valid only until the next Push, which clears
 * its length first.
 */
#include "telvor/protocol/frame.h"

#include "telvor/protocol/crc.h"

#include <algorithm>

namespace telvor {

uint8_t FrameEscapeMask(int channelType) {
  return (channelType == 2 || channelType == 4 || channelType == 5) ? 0x20 : 0x40;
}

FrameChecksum FrameChecksumKind(int channelType) {
  return (channelType == 0 || channelType == 1 || channelType == 3) ? FrameChecksum::kCrcBLowFirst
                                                                    : FrameChecksum::kCrcAHighFirst;
}

// A CRC of 0x1234 goes out as 12 34 for kCrcAHighFirst (CrcA) and as 34 12 for the other kind
// (CrcB).
std::array<uint8_t, 2> FrameCheckBytes(FrameChecksum checksum, std::span<const uint8_t> content) {
  if (checksum == FrameChecksum::kCrcAHighFirst) {
    const uint16_t crc = CrcA(content);
    return {uint8_t(crc >> 8), uint8_t(crc)};
  }
  const uint16_t crc = CrcB(content);
  return {uint8_t(crc), uint8_t(crc >> 8)};
}

bool FrameNeedsEscape(uint8_t byte) {
  return byte == kFrameStart || byte == kFrameEnd || byte == kFrameEscape || byte == 0xFF ||
         byte == 0x2B || byte < 0x20;
}

size_t FrameEncode(std::span<const uint8_t> raw, uint8_t escapeMask, std::span<uint8_t> out) {
  // Two flag bytes plus one byte per plain content byte or two per escaped one; it is counted
  // before writing, so a short buffer is never written.
  size_t needed = 2;
  for (uint8_t b : raw) needed += FrameNeedsEscape(b) ? 2 : 1;
  if (out.size() < needed) return 0;
  size_t o = 0;
  out[o++] = kFrameStart;
  for (uint8_t b : raw) {
    if (FrameNeedsEscape(b)) {
      out[o++] = kFrameEscape;
      // With mask 0x40 the byte 0x7E goes out as 7D 3E and 0x03 as 7D 43.
      out[o++] = uint8_t(b ^ escapeMask);
    } else {
      out[o++] = b;
    }
  }
  out[o++] = kFrameEnd;
  return o;
}

std::vector<uint8_t> FrameEncode(std::span<const uint8_t> raw, uint8_t escapeMask) {
  // Sized for every byte escaped, then shrunk to the length written.
  std::vector<uint8_t> out(FrameMaxEncodedSize(raw.size()));
  out.resize(FrameEncode(raw, escapeMask, out));
  return out;
}

std::vector<uint8_t> FrameForChannel(int channelType, std::span<const uint8_t> raw) {
  // GPRS datagrams already carry their checksum and are only framed.
  if (channelType == kChannelGprs) return FrameEncode(raw, FrameEscapeMask(channelType));
  // The checksum covers the unescaped datagram, and its own two bytes are escaped along with it.
  std::vector<uint8_t> withChecksum(raw.begin(), raw.end());
  if (FrameChecksumKind(channelType) == FrameChecksum::kCrcBLowFirst) {
    const uint16_t crc = CrcB(raw);
    withChecksum.push_back(uint8_t(crc));
    withChecksum.push_back(uint8_t(crc >> 8));
  } else {
    const uint16_t crc = CrcA(raw);
    withChecksum.push_back(uint8_t(crc >> 8));
    withChecksum.push_back(uint8_t(crc));
  }
  return FrameEncode(withChecksum, FrameEscapeMask(channelType));
}

bool FramePeekIdentifier(std::span<const uint8_t> datagram, std::array<uint8_t, 6>& id) {
  size_t found = 0;
  for (size_t i = 0; i < datagram.size() && found < id.size(); ++i) {
    const uint8_t b = datagram[i];
    if (b == kFrameStart || b == kFrameEnd) continue;
    if (b == kFrameEscape) {
      // A trailing escape ends the search with fewer than six bytes.
      if (++i >= datagram.size()) break;
      // Always unescapes with the GPRS mask 0x40, whatever the channel.
      id[found++] = uint8_t(datagram[i] ^ 0x40);
    } else {
      id[found++] = b;
    }
  }
  return found == id.size();
}

// Each input byte gives at most one output byte, so out needs room for in.size() bytes.
size_t FrameUnescape(std::span<const uint8_t> in, uint8_t escapeMask, uint8_t* out) {
  size_t n = 0;
  for (size_t k = 0; k < in.size(); ++k) {
    const uint8_t b = in[k];
    if (b == kFrameStart || b == kFrameEnd) continue;
    if (b == kFrameEscape) {
      if (++k >= in.size()) break;
      out[n++] = uint8_t(in[k] ^ escapeMask);
    } else {
      out[n++] = b;
    }
  }
  return n;
}

FrameExamination FrameExamine(std::span<const uint8_t> datagram, uint8_t escapeMask) {
  FrameExamination x;
  // Scans backwards, so the candidate is the last end flag and the nearest start flag before it.
  for (size_t i = datagram.size(); i-- > 0;) {
    if (datagram[i] == kFrameEnd) {
      x.hasEnd = true;
      x.end = i;
      break;
    }
  }
  if (!x.hasEnd) return x;
  for (size_t i = x.end; i-- > 0;) {
    if (datagram[i] == kFrameStart) {
      x.hasStart = true;
      x.start = i;
      break;
    }
  }
  if (!x.hasStart) return x;
  const std::span<const uint8_t> candidate = datagram.subspan(x.start, x.end - x.start + 1);
  x.content.resize(candidate.size());
  // Unescaping never grows the data, so the buffer sized to the candidate is enough and is then
  // shrunk.
  x.content.resize(FrameUnescape(candidate, escapeMask, x.content.data()));
  for (size_t k = 0; k < candidate.size(); ++k) {
    if (candidate[k] != kFrameEscape) continue;
    const size_t at = x.start + k;
    if (k + 1 >= candidate.size()) {
      x.badEscapes.push_back(at);
      break;
    }
    const uint8_t next = candidate[++k];
    ++x.escapes;
    // With mask 0x40, 7D 3E is a proper escape (0x7E), but 7D 61 unescapes to 0x21, which an
    // encoder sends plain.
    if (next == kFrameStart || next == kFrameEnd || !FrameNeedsEscape(uint8_t(next ^ escapeMask)))
      x.badEscapes.push_back(at);
  }
  return x;
}

FrameDecoder::FrameDecoder(uint8_t escapeMask, FrameChecksum checksum)
    : escapeMask_(escapeMask), checksum_(checksum) {}

FrameDecoder FrameDecoder::ForChannel(int channelType) {
  return FrameDecoder(FrameEscapeMask(channelType), FrameChecksumKind(channelType));
}

void FrameDecoder::Reset() {
  ring_.fill(0);
  head_ = 0;
  counter_ = kNoFrameOpen;
  frameLength_ = 0;
}

bool FrameDecoder::Push(uint8_t byte) {
  // Clears the previous frame, so Frame() is empty unless this byte completes one.
  frameLength_ = 0;
  ring_[head_] = byte;
  head_ = (head_ + 1) % kRingSize;
  // Once a frame is open the counter keeps rising, up to kNoFrameOpen; past kRingSize, end flags
  // are ignored until the next start flag.
  if (counter_ < kNoFrameOpen) ++counter_;
  // A start flag restarts the count at 1 even inside an open frame, so every candidate begins at
  // the latest start flag.
  if (byte == kFrameStart) counter_ = 1;
  // After 7E 01 02 7F the counter is 4, so those four bytes are tried.
  if (byte == kFrameEnd && counter_ >= 1 && counter_ <= kRingSize) return TryCandidate();
  return false;
}

bool FrameDecoder::TryCandidate() {
  // The last counter_ bytes of the ring, oldest first, then flags dropped and escapes undone.
  const size_t count = counter_;
  std::array<uint8_t, kRingSize> linear;
  // With head 2 and count 5, from is 1021: three bytes come from the end of the ring, then two
  // from its start.
  const size_t from = (head_ + kRingSize - count) % kRingSize;
  const size_t first = std::min(count, kRingSize - from);
  std::copy_n(ring_.begin() + from, first, linear.begin());
  std::copy_n(ring_.begin(), count - first, linear.begin() + first);
  const size_t n = FrameUnescape({linear.data(), count}, escapeMask_, frame_.data());
  // At least one content byte is needed beside the two check bytes.
  if (n <= 2) return false;
  const std::span<const uint8_t> content(frame_.data(), n - 2);
  const std::array<uint8_t, 2> check = FrameCheckBytes(checksum_, content);
  // A failed check leaves the frame open, so a later end flag can close a longer candidate from
  // the same start flag.
  if (frame_[n - 2] != check[0] || frame_[n - 1] != check[1]) return false;
  // A success closes the frame; further end flags are ignored until the next start flag.
  counter_ = kNoFrameOpen;
  frameLength_ = n - 2;
  return true;
}

size_t FrameDecoder::Feed(std::span<const uint8_t> bytes,
                          const std::function<void(std::span<const uint8_t>)>& onFrame) {
  size_t frames = 0;
  for (uint8_t b : bytes) {
    if (Push(b)) {
      ++frames;
      // An empty onFrame still counts the frame.
      if (onFrame) onFrame(Frame());
    }
  }
  return frames;
}

}  // namespace telvor
