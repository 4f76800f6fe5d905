// Text forms used in the link's log lines: time stamps, identifiers, data and key buffers, state
// names, and the hex-digit parsing of identifier and key texts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kl40::link {

using DeviceId = std::array<std::uint8_t, 6>;
using DeviceKey = std::array<std::uint8_t, 32>;

// "hh:nn:ss.zzz" of the local time. Tests replace the source with a fixed text.
std::string timeStamp();
void setTimeStampSource(std::function<std::string()> source);  // empty: the local clock

// 12 upper-case hex digits without separators.
std::string idText(const std::uint8_t* id);
// Two-digit hex bytes joined by "."; "NULL" for a missing pointer.
std::string dataText(const std::uint8_t* data, int length);
// Groups of 8 bytes as 16 hex digits joined by ":"; a partial last group is completed with "0"
// digits instead of reading past |length|. "NULL" for a missing pointer.
std::string keyText(const std::uint8_t* key, int length);
// " ДЕЖУРНЫЙ   " for 0x60, " НЕИСПРАВЕН " for 0x40, " ?????????? " for 0, else "".
std::string stateText(std::uint32_t state);
// Upper-case hex of |value| with at least |width| digits.
std::string hexNumber(std::uint32_t value, int width);

// The hex digits of |text| in order (everything else dropped), upper case.
std::string hexDigitsOf(std::string_view text);
// Identifier bytes: hex digits only, padded with "0" on the right to 12, two digits a byte.
DeviceId parseId(std::string_view text);
// The key from its four parts: each part's digits appended and padded with "0" to the next
// multiple of 16 digits, so part 1 gives bytes 0..7, part 2 bytes 8..15 and so on.
DeviceKey assembleKey(std::string_view part1, std::string_view part2, std::string_view part3,
                      std::string_view part4);

}  // namespace kl40::link
