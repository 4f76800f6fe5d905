// Line assembly of the serial channel: turns the byte stream of a port into text blocks.
//
// A block starts at a line feed (which it keeps as its first byte; a later line feed starts it
// again) and ends at the next carriage return, when it is at most 1024 bytes long. Bytes outside a
// line feed ... carriage return pair are never delivered; nor is a longer block. The state carries
// over from one call to the next, so every complete block in the stream is delivered exactly once,
// wherever the reads happen to split it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace telvor {

class LineAssembly {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // Consumes bytes of |input| up to and including the carriage return of the next complete block
  // and returns that block (valid until the next call), or consumes all of |input| and returns an
  // empty span. |input| is advanced past what was consumed.
  std::span<const std::uint8_t> next_block(std::span<const std::uint8_t>& input);

 private:
  static constexpr std::uint16_t kOutside = 65535;

  std::array<std::uint8_t, kCapacity> line_{};
  std::uint16_t length_ = kOutside;  // bytes of the block so far; kOutside outside a block
};

}  // namespace telvor
