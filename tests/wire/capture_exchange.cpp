// Writes capture files for the wire tests.
//   capture_exchange exchange KL40SIM OUT.pcap KEYHEX
//     runs libtelvor.so against a kl40sim process over 127.0.0.1 through a relay that records
//     every datagram both ways (duty, a time request, a "gc" command and its answer), then stops.
//   capture_exchange hostile OUT.pcap
//     writes the datagrams of hostile_datagrams.h, each from the device to the station.
//   capture_exchange noise OUT.pcap
//     writes cut datagrams and random bytes.
// The capture shows the device as 10.0.0.2:40000 and the library as 10.0.0.1:10001.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "telvor/api/telvor.h"
#include "tests/support/udp_port.h"
#include "tests/wire/hostile_datagrams.h"
#include "tests/wire/pcap_writer.h"

extern char** environ;

namespace {

using namespace kl40::wire_test;

Key g_key{};
std::atomic<int> g_duty{0};
std::atomic<int> g_results{0};
std::atomic<bool> g_command_taken{false};

extern "C" {
int32_t cb_get_cypher(int32_t, const uint8_t*, uint8_t* key, int32_t* len, int32_t) {
  if (key && len && *len >= 32) std::memcpy(key, g_key.data(), 32);
  return 1;
}
int32_t cb_state(int32_t, const uint8_t*, int32_t, int32_t state, int32_t, int32_t, int32_t) {
  if (state == TELVOR_STATE_DUTY) g_duty = 1;
  return 0;
}
int32_t cb_get_cmd(int32_t, const uint8_t*, uint8_t* record, int32_t mark) {
  if (mark != 0) return 1;
  if (g_command_taken.exchange(true)) return 0;
  const char text[] = "gc";
  record[0] = 1;  // command number 1
  record[1] = 0;
  record[2] = 1;  // sequence number
  record[3] = 2;  // length
  record[4] = 0;
  std::memcpy(record + 5, text, 2);
  return 1;
}
int32_t cb_result(int32_t, const uint8_t*, const uint8_t*, int32_t) {
  ++g_results;
  return 0;
}
int32_t cb_read(int32_t, const uint8_t*, const uint8_t*, int32_t) { return 0; }
}

int bound_socket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// Accepts exactly 64 hex digits and reads them two at a time into the 32 key bytes, so "0108..."
// gives key[0]=0x01 and key[1]=0x08. Any other length returns false, which exchange turns into
// exit code 2.
bool parse_key(const std::string& hex, Key& key) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) key[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return true;
}

int exchange(const char* sim_path, const char* out_path, const std::string& key_hex) {
  // Setup failures return 2, while a run that completes without a settled command returns 1.
  if (!parse_key(key_hex, g_key)) return 2;
  PcapWriter pcap(out_path);
  if (!pcap.ok()) return 2;

  // The library listens on this port. The check below treats 0 as "no port found".
  const uint16_t library_port = kl40::testing::free_udp_port();
  const int device_side = bound_socket(0);   // what kl40sim sends to
  const int library_side = bound_socket(0);  // what the library answers to
  if (library_port == 0 || device_side < 0 || library_side < 0) return 2;
  sockaddr_in relay{};
  socklen_t relay_len = sizeof relay;
  ::getsockname(device_side, reinterpret_cast<sockaddr*>(&relay), &relay_len);

  LinkSettings settings{};
  // Slot 0 holds the structure's own size. The other slots are addressed by byte offset divided by
  // 4, so 56/4 writes int32 slot 14.
  settings.slot[0] = int32_t(sizeof(LinkSettings));
  settings.slot[56 / 4] = 3;
  settings.slot[88 / 4] = 5000;
  settings.slot[92 / 4] = 2000;
  settings.slot[96 / 4] = 500;
  settings.slot[100 / 4] = 3;
  settings.slot[104 / 4] = 1000;
  settings.slot[108 / 4] = 20;
  settings.slot[112 / 4] = 5;
  settings.slot[116 / 4] = 5;
  // The same handler serves both the plain and the _SVC variant of each callback pair.
  settings.callback[TELVOR_CB_GET_CYPHER] = reinterpret_cast<void*>(&cb_get_cypher);
  settings.callback[TELVOR_CB_GET_CYPHER_SVC] = reinterpret_cast<void*>(&cb_get_cypher);
  settings.callback[TELVOR_CB_SETHARDST] = reinterpret_cast<void*>(&cb_state);
  settings.callback[TELVOR_CB_SETHARDST_SVC] = reinterpret_cast<void*>(&cb_state);
  settings.callback[TELVOR_CB_GET_CMD_GPRS] = reinterpret_cast<void*>(&cb_get_cmd);
  settings.callback[TELVOR_CB_CMD_RESULT] = reinterpret_cast<void*>(&cb_result);
  settings.callback[TELVOR_CB_READ_GPRS] = reinterpret_cast<void*>(&cb_read);
  if (InitLib(&settings) != 0) return 2;
  const uint16_t ports[1] = {library_port};
  // Channel 6 is also the default channel that decode_test uses when it decodes captured
  // datagrams.
  ListPort(6, ports, 1);
  Open_svc(6, kId.data(), 0);

  std::string id_hex;
  // Turns each id byte into two uppercase hex digits, so kId becomes "0123456789AB" for kl40sim's
  // --id argument.
  for (uint8_t b : kId) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    id_hex += t;
  }
  std::vector<std::string> args{sim_path, "--server", "127.0.0.1:" + std::to_string(ntohs(relay.sin_port)),
                                "--id", id_hex, "--key", key_hex, "--duty-ms", "300",
                                "--time-every", "2", "--quiet", "--seed", "1"};
  std::vector<char*> argv;
  // a.data() gives posix_spawn writable char pointers. args stays alive until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t sim = -1;
  // posix_spawn is given sim_path without a PATH search, so the path must name the executable
  // directly.
  if (posix_spawn(&sim, sim_path, nullptr, nullptr, argv.data(), environ) != 0) return 2;

  sockaddr_in device{};
  bool device_known = false;
  sockaddr_in library{};
  library.sin_family = AF_INET;
  library.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  library.sin_port = htons(library_port);

  // Relays until the command is settled and a few more datagrams have passed, or 8 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // Counts the datagrams relayed after the first command result. The loop stops at 6.
  int after_result = 0;
  std::vector<uint8_t> buffer(2048);
  while (std::chrono::steady_clock::now() < deadline && after_result < 6) {
    // The command is re-offered on every pass once kl40sim reports duty, until cb_get_cmd has
    // handed it out.
    if (g_duty && !g_command_taken) Send_CMD_GPRS(0x11, kId.data());
    pollfd fds[2] = {{device_side, POLLIN, 0}, {library_side, POLLIN, 0}};
    // The 100 ms timeout lets the deadline check and the command offer run even when no datagram
    // arrives.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      // On a UDP socket, a datagram longer than the 2048-byte buffer is cut to 2048 bytes and the
      // rest is discarded.
      const ssize_t n = ::recvfrom(fds[side].fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) continue;
      timeval now{};
      gettimeofday(&now, nullptr);
      const std::vector<uint8_t> payload(buffer.begin(), buffer.begin() + n);
      if (side == 0) {
        // The device's real address is learned from its datagrams, because library answers can
        // only be forwarded once that address is known.
        device = from;
        device_known = true;
        // Timestamps come from the wall clock, so the times in each capture differ between runs.
        pcap.write(kDevice, kStation, payload, now.tv_sec, int32_t(now.tv_usec));
        ::sendto(library_side, payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&library), sizeof library);
      } else if (device_known) {
        // Answers that arrive before any device datagram are dropped without being recorded.
        pcap.write(kStation, kDevice, payload, now.tv_sec, int32_t(now.tv_usec));
        ::sendto(device_side, payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&device), sizeof device);
      }
      // Datagrams in either direction count toward the stop once g_results is nonzero.
      if (g_results > 0) ++after_result;
    }
  }
  ::kill(sim, SIGTERM);
  ::waitpid(sim, nullptr, 0);
  // The service is closed before the library itself.
  Close_svc(6, kId.data(), 0);
  CloseLib();
  if (g_results == 0) {
    std::fprintf(stderr, "capture_exchange: the command was never settled\n");
    return 1;
  }
  return 0;
}

int hostile(const char* out_path) {
  PcapWriter pcap(out_path);
  if (!pcap.ok()) return 2;
  // Each datagram gets its own whole second with zero microseconds, so the records are strictly
  // ordered.
  int64_t second = 1765000000;
  for (const HostileDatagram& d : hostile_datagrams()) pcap.write(kDevice, kStation, d.bytes, second++, 0);
  return 0;
}

// Every cut of a sound sealed datagram (with and without an end flag put back), and random bytes
// with and without flags around them: inputs whose only demand is that nothing breaks.
int noise(const char* out_path) {
  PcapWriter pcap(out_path);
  if (!pcap.ok()) return 2;
  int64_t second = 1766000000;
  // Builds one sealed datagram. Each cut length from 1 to size-1 is written twice, once as cut and
  // once with 0x7F appended, giving 2*(size-1) records.
  const std::vector<uint8_t> good = to_wire(status_packet(1), test_key(1));
  for (size_t cut = 1; cut < good.size(); ++cut) {
    std::vector<uint8_t> b(good.begin(), good.begin() + cut);
    pcap.write(kDevice, kStation, b, second++, 0);
    b.push_back(0x7F);
    pcap.write(kDevice, kStation, b, second++, 0);
  }
  // A linear congruential generator with a fixed seed, so the random datagrams are identical on
  // every run. Each call returns bits 16 to 23 of the new state.
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, uint8_t(state >> 16); };
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 1 to 64 bytes.
    std::vector<uint8_t> b(1 + next() % 64);
    for (auto& x : b) x = next();
    // The 20 even-numbered buffers are wrapped in 0x7E ... 0x7F. The 20 odd ones carry no flags at
    // all.
    if (i % 2 == 0) {
      b.insert(b.begin(), 0x7E);
      b.push_back(0x7F);
    }
    pcap.write(kDevice, kStation, b, second++, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the mode is empty and falls through to the usage line. Each mode needs its
  // exact argument count, otherwise it exits with 2.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exchange" && argc == 5) return exchange(argv[2], argv[3], argv[4]);
  if (mode == "hostile" && argc == 3) return hostile(argv[2]);
  if (mode == "noise" && argc == 3) return noise(argv[2]);
  std::fprintf(stderr, "usage: capture_exchange exchange KL40SIM OUT.pcap KEYHEX | hostile OUT.pcap | noise OUT.pcap\n");
  return 2;
}
