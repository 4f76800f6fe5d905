// What the station code needs of its host: the settings record's slots and the block-presence
// question. The library's Host (telvor/api/host.h) is the one implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvor {

class StationHost {
 public:
  // The 32-bit settings slot at byte offset |offset| (a multiple of 4 below 152; anything else
  // reads 0).
  virtual std::int32_t slot(std::size_t offset) const = 0;
  // The low 16 bits of that slot, as the session layer copies its words.
  std::uint16_t word(std::size_t offset) const { return static_cast<std::uint16_t>(slot(offset)); }
  // ZEB_HAS_BLOCK; 0 when the host left the slot empty.
  virtual std::int32_t call_has_block(std::int32_t type, const std::uint8_t* id,
                                      std::int32_t block_no) const = 0;

 protected:
  ~StationHost() = default;
};

}  // namespace telvor
