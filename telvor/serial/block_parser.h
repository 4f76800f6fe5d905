// Text blocks of the serial channel and the event records made from them.
//
// A block runs from a line feed through the next carriage return (at most 1024 bytes). Its fields are
// separated by carriage returns and by the port's terminator character; a line feed restarts the
// current field and empty fields do not count. Fields by position: two flag digits, the command
// word, an optional "K4" code or text, a text, a number N and a number C (or "U" and a number U).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "telvor/api/telvor.h"

namespace telvor {

inline constexpr std::size_t kMaxBlockBytes = 1024;
inline constexpr std::int32_t kComEventSize = 108;

// Flag bits of ComEvent::flags.
inline constexpr std::int32_t kComFlagA = 1 << 0;
inline constexpr std::int32_t kComFlagB = 1 << 1;
inline constexpr std::int32_t kComFlagN = 1 << 2;
inline constexpr std::int32_t kComFlagC = 1 << 3;
inline constexpr std::int32_t kComFlagU = 1 << 4;

// Parses |block| with |settings|' terminator character. Returns the event record (host words taken
// from |settings|) when the block has a command word other than "RCVA" and "RCVB" that does not
// begin with "OKAY"; nothing otherwise, and nothing for a block over kMaxBlockBytes. The command
// word and the event text are cut to 15 characters.
std::optional<ComEvent> parse_block(std::span<const std::uint8_t> block, const ComSettings& settings);

}  // namespace telvor
