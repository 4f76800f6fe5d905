/*
 * Reads bytes one at a time. A line feed restarts the buffer holding just itself, bytes outside a
 * block are skipped, and a carriage return within capacity returns the buffered block and puts the
 * assembly outside a block again.
 */
#include "telvor/serial/line_assembly.h"

namespace telvor {
namespace {
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
}  // namespace

std::span<const std::uint8_t> LineAssembly::next_block(std::span<const std::uint8_t>& input) {
  while (!input.empty()) {
    const std::uint8_t b = input.front();
    input = input.subspan(1);
    if (b == kLineFeed) {
      length_ = 1;
      line_[0] = b;
      continue;
    }
    if (length_ == kOutside) continue;
    if (length_ < kCapacity) line_[length_] = b;
    ++length_;  // stops at kOutside - 1 at the latest: a block that long is never delivered
    if (length_ == kOutside) length_ = kOutside - 1;
    // A carriage return in a block over 1024 bytes is dropped without ending it, so the block
    // stays open until the next line feed.
    if (b == kCarriageReturn && length_ <= kCapacity) {
      const std::size_t n = length_;
      length_ = kOutside;
      return std::span<const std::uint8_t>(line_.data(), n);
    }
  }
  return {};
}

}  // namespace telvor
