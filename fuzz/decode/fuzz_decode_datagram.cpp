// Any datagram through kl40ctl decode, under a key and without one, on the GPRS channel and on the
// channel type the first byte picks: whatever arrives, decode prints its layers and one verdict.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "tools/kl40ctl/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Key = std::array<uint8_t, 32>;
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(1 + 7 * i);  // the seed corpus's key
  const std::span<const uint8_t> input(data, size);
  const Key* const keys[] = {&key, nullptr};
  for (const Key* k : keys) {
    std::ostringstream out;
    kl40::ctl::decode_datagram(input, k, 6, out);
    if (out.str().find("verdict: ") == std::string::npos) std::abort();
  }
  if (size > 0) {
    std::ostringstream out;
    kl40::ctl::decode_datagram(input.subspan(1), &key, data[0] % 7, out);
    if (out.str().find("verdict: ") == std::string::npos) std::abort();
  }
  return 0;
}
