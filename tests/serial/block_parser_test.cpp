/*
 * Checks parse_block, which turns one assembled block into a 108-byte ComEvent or nothing: which
 * positional field fills which member, the flag bits that mark present fields, command words that
 * yield no event, the record's byte layout, and its size and number limits. settings_with()
 * supplies the host words 0x1000 to 0x1007 and the field terminator, and every event must carry
 * the host words over.
 */
#include "telvor/serial/block_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace telvor {
namespace {

ComSettings settings_with(std::uint8_t terminator) {
  ComSettings s{};
  s.baud = 9600;
  // Distinct host values let the checks tell the words apart and see their order.
  for (int i = 0; i < 8; ++i) s.host[i] = 0x1000 + i;
  s.terminator = terminator;
  return s;
}

std::optional<ComEvent> parse(const std::string& text, std::uint8_t terminator = '|') {
  return parse_block(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                     settings_with(terminator));
}

struct BlockCase {
  const char* name;
  std::string text;
  bool event;
  std::int32_t flags = 0;
  const char* command = "";
  const char* event_text = "";
  // a and b come from the first field's first two characters, n from the fifth field, and c and u
  // from the sixth field, c with a C prefix or none and u with a U prefix.
  std::int32_t a = 0, b = 0, n = 0, c = 0, u = 0;
};

TEST(BlockParser, FieldsByPosition) {
  // Every event here has flag bits 0x03; 0x04 comes with the fifth field, 0x08 with a c value and
  // 0x10 with a u value. For "\n12\rALRM\rK4\rTEXT\r7\rU15\r": a=1, b=2, command ALRM, K4 dropped,
  // text TEXT, n=7, u=15, flags 0x17.
  const BlockCase cases[] = {
      {"all fields with U", "\n12\rALRM\rK4\rTEXT\r7\rU15\r", true, 0x17, "ALRM", "TEXT", 1, 2, 7, 0, 15},
      {"field 2 as text", "\n30\rFIRE\rZONE\r", true, 0x03, "FIRE", "ZONE", 3, 0},
      {"K4 dropped, no text", "\n01\rFIRE\rK4\r", true, 0x03, "FIRE", "", 0, 1},
      {"field 3 replaces field 2", "\n11\rW\rFIRST\rSECOND\r", true, 0x03, "W", "SECOND", 1, 1},
      {"C prefix", "\n11\rW\rK4\rT\r-4\rC9\r", true, 0x0F, "W", "T", 1, 1, -4, 9},
      {"bare number as C", "\n11\rW\rK4\rT\r3x\r42\r", true, 0x0F, "W", "T", 1, 1, 3, 42},
      {"terminator separates", "\n12|ALRM|K4|TEXT|7|U15|\r", true, 0x17, "ALRM", "TEXT", 1, 2, 7, 0, 15},
      {"empty fields skipped", "\n\r\r12\r\r|ALRM\r\r", true, 0x03, "ALRM", "", 1, 2},
      {"line feed restarts a field", "\n12\rjunk\nALRM\r", true, 0x03, "ALRM", "", 1, 2},
      {"non-digits count as 0", "\nx9\rALRM\r", true, 0x03, "ALRM", "", 0, 9},
      {"one flag character", "\n7\rALRM\r", true, 0x03, "ALRM", "", 7, 0},
      {"trailing text belongs to no field", "\n12\rALRM\rK4\rTEXT\r7\rU15", true, 0x07, "ALRM", "TEXT", 1, 2, 7},
      {"fields after the sixth ignored", "\n12\rA\rK4\rT\r1\r2\rEXTRA\r", true, 0x0F, "A", "T", 1, 2, 1, 2},
      {"long word and text cut to 15", "\n12\rABCDEFGHIJKLMNOPQR\rabcdefghijklmnopqr\r", true, 0x03,
       "ABCDEFGHIJKLMNO", "abcdefghijklmno", 1, 2},
      {"RCVA", "\n12\rRCVA\rT\r", false},
      {"RCVB", "\n12\rRCVB\rT\r", false},
      {"OKAY", "\n12\rOKAY\r", false},
      {"begins with OKAY", "\n12\rOKAYX\r", false},
      {"RCVAX is an event", "\n12\rRCVAX\r", true, 0x03, "RCVAX", "", 1, 2},
      {"no command word", "\n12\r", false},
      {"nothing terminated", "\n12", false},
  };
  // RCVA and RCVB suppress the event only as whole words (RCVAX is an event), while any command
  // beginning with OKAY suppresses it.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto ev = parse(tc.text);
    ASSERT_EQ(ev.has_value(), tc.event);
    if (!ev) continue;
    EXPECT_EQ(ev->size, 108);
    EXPECT_EQ(ev->flags, tc.flags);
    EXPECT_STREQ(ev->command, tc.command);
    EXPECT_STREQ(ev->text, tc.event_text);
    EXPECT_EQ(ev->a, tc.a);
    EXPECT_EQ(ev->b, tc.b);
    EXPECT_EQ(ev->n, tc.n);
    EXPECT_EQ(ev->c, tc.c);
    EXPECT_EQ(ev->u, tc.u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ev->host[i], 0x1000 + i);
  }
}

TEST(BlockParser, RecordBytesAreLittleEndianAtTheirOffsets) {
  const auto ev = parse("\n12\rALRM\rK4\rTEXT\r7\rU15\r");
  ASSERT_TRUE(ev);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&*ev);
  // Reassembles a 32-bit little-endian value from the four bytes at |off|.
  auto word = [&](int off) { return p[off] | p[off + 1] << 8 | p[off + 2] << 16 | p[off + 3] << 24; };
  EXPECT_EQ(word(0), 108);
  EXPECT_EQ(word(4), 0x17);
  EXPECT_EQ(word(8), 0x1000);
  EXPECT_EQ(word(36), 0x1007);
  // The command sits at 40 and the text at 56, 16 bytes each; a, b, n, c and u follow at 72 to 88,
  // then zeros up to the size of 108.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 40)), "ALRM");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 56)), "TEXT");
  EXPECT_EQ(word(72), 1);
  EXPECT_EQ(word(76), 2);
  EXPECT_EQ(word(80), 7);
  EXPECT_EQ(word(84), 0);
  EXPECT_EQ(word(88), 15);
  for (int i = 92; i < 108; ++i) EXPECT_EQ(p[i], 0) << i;
  // No stale bytes in the text fields after their terminating zero.
  for (int i = 45; i < 56; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(BlockParser, Limits) {
  std::string at_limit = "\n12\rALRM\r";
  // The head "\n12\rALRM\r" is 9 bytes, so 1014 x's and a closing carriage return make exactly
  // 1024; one byte more is rejected.
  at_limit += std::string(1024 - at_limit.size() - 1, 'x') + "\r";
  ASSERT_EQ(at_limit.size(), 1024u);
  EXPECT_TRUE(parse(at_limit));
  EXPECT_FALSE(parse(at_limit + "\r"));
  // Numbers beyond 32 bits saturate instead of wrapping.
  const auto big = parse("\n12\rW\rK4\rT\r99999999999\rU-99999999999\r");
  ASSERT_TRUE(big);
  // 99999999999 clamps to 2147483647 and -99999999999 to -2147483648.
  EXPECT_EQ(big->n, 2147483647);
  EXPECT_EQ(big->u, -2147483647 - 1);
}

}  // namespace
}  // namespace telvor
