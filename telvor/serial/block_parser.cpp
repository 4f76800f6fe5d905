#include "telvor/serial/block_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace telvor {
namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::size_t kFieldCount = 6;

// A decimal number as the C library's string-to-integer conversion reads it: leading blanks,
// an optional sign, then digits up to the first other character. Out-of-range values saturate.
std::int32_t to_int(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(limit, value * 10 + (text[i] - '0'));
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, limit - 1));
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// Copies |text| into a 16-byte zero-terminated field, cut to 15 characters.
void copy_field(char (&out)[16], std::string_view text) {
  const std::size_t n = std::min(text.size(), sizeof(out) - 1);
  if (n > 0) std::memcpy(out, text.data(), n);  // an absent field has no data pointer at all
  out[n] = '\0';
}

}  // namespace

std::optional<ComEvent> parse_block(std::span<const std::uint8_t> block, const ComSettings& settings) {
  if (block.size() > kMaxBlockBytes) return std::nullopt;

  // Fields end at a carriage return or the terminator; text after the last one belongs to no field.
  // A field is a zero-terminated text, so anything after a zero byte inside it is not part of it.
  std::array<std::string_view, kFieldCount> fields{};
  std::size_t count = 0;
  const char* base = reinterpret_cast<const char*>(block.data());
  std::size_t start = 0;
  for (std::size_t i = 0; i < block.size() && count < kFieldCount; ++i) {
    const std::uint8_t b = block[i];
    if (b == kLineFeed) {
      start = i + 1;
    } else if (b == kCarriageReturn || b == settings.terminator) {
      std::string_view field(base + start, i - start);
      field = field.substr(0, field.find('\0'));
      if (!field.empty()) fields[count++] = field;
      start = i + 1;
    }
  }

  const std::string_view command = fields[1];
  if (count < 2 || command == "RCVA" || command == "RCVB" || command.substr(0, 4) == "OKAY") {
    return std::nullopt;
  }

  ComEvent ev{};
  ev.size = kComEventSize;
  std::memcpy(ev.host, settings.host, sizeof(ev.host));
  copy_field(ev.command, command);

  const std::string_view flag_digits = fields[0];
  ev.a = digit(flag_digits[0]);
  ev.b = flag_digits.size() > 1 ? digit(flag_digits[1]) : 0;
  ev.flags = kComFlagA | kComFlagB;

  std::string_view text;
  if (count > 2 && fields[2] != "K4") text = fields[2];
  if (count > 3) text = fields[3];
  copy_field(ev.text, text);

  if (count > 4) {
    ev.n = to_int(fields[4]);
    ev.flags |= kComFlagN;
  }
  if (count > 5) {
    const std::string_view last = fields[5];
    if (last[0] == 'U') {
      ev.u = to_int(last.substr(1));
      ev.flags |= kComFlagU;
    } else {
      ev.c = to_int(last[0] == 'C' ? last.substr(1) : last);
      ev.flags |= kComFlagC;
    }
  }
  return ev;
}

}  // namespace telvor
