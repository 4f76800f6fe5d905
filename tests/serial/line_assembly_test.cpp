/*
 * Checks LineAssembly, which collects bytes across reads into blocks running from a line feed to a
 * carriage return. assemble() feeds each read and keeps calling next_block on it until an empty
 * block comes back, so a partial block has to be carried over between reads, and each block must
 * come out exactly once.
 */
#include "telvor/serial/line_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvor {
namespace {

// Feeds |reads| in order and returns every block delivered.
std::vector<std::string> assemble(const std::vector<std::string>& reads) {
  LineAssembly lines;
  std::vector<std::string> blocks;
  for (const auto& r : reads) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(r.data()), r.size());
    for (auto b = lines.next_block(in); !b.empty(); b = lines.next_block(in)) {
      blocks.emplace_back(b.begin(), b.end());
    }
  }
  return blocks;
}

TEST(LineAssembly, EveryBlockOnceWhateverTheReadBoundaries) {
  const std::string big(1100, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> blocks;
  };
  // Bytes before a line feed and carriage returns outside a block are dropped, a later line feed
  // starts the block over, and a block past 1024 bytes is lost whole even when split over reads.
  const Case cases[] = {
      {"one block", {"\nA\r"}, {"\nA\r"}},
      {"bytes before the line feed", {"noise\r\nA\r"}, {"\nA\r"}},
      {"two blocks in one read", {"\nA\r\nB\r"}, {"\nA\r", "\nB\r"}},
      {"second block starts later in the read", {"xx\nA\ryy\nB\r"}, {"\nA\r", "\nB\r"}},
      {"block spanning three reads", {"\nA", "B|C", "D\r"}, {"\nAB|CD\r"}},
      {"block begun in an earlier read, then another", {"\nA", "B\r\nC\r"}, {"\nAB\r", "\nC\r"}},
      {"a later line feed restarts the block", {"\nold\nnew\r"}, {"\nnew\r"}},
      {"carriage return outside a block", {"\r\r\nA\r\r"}, {"\nA\r"}},
      {"block over 1024 bytes is dropped", {"\n" + big + "\r\nB\r"}, {"\nB\r"}},
      {"over-long block split across reads", {"\n" + big.substr(0, 600), big.substr(600) + "\r", "\nB\r"}, {"\nB\r"}},
      {"byte by byte", {"\n", "A", "\r", "\n", "B", "\r"}, {"\nA\r", "\nB\r"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(assemble(tc.reads), tc.blocks);
  }
}

TEST(LineAssembly, BlockOfExactly1024BytesIsDelivered) {
  // One line feed, 1022 bytes and one carriage return make 1024, delivered even when split at 500;
  // with 1023 inner bytes the 1025-byte block is dropped.
  const std::string block = "\n" + std::string(1022, 'y') + "\r";
  EXPECT_EQ(assemble({block.substr(0, 500), block.substr(500)}), std::vector<std::string>{block});
  EXPECT_TRUE(assemble({"\n" + std::string(1023, 'y') + "\r"}).empty());
}

}  // namespace
}  // namespace telvor
