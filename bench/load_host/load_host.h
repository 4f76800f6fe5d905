// Helpers of the load programs that host the library under kl40sim traffic: child processes,
// process figures read from /proc, a lock-free latency histogram and the JSON result line.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kl40::load {

// Milliseconds of the steady clock.
double now_ms();

// CPU seconds (user + system) of this process, and of process |pid| (from /proc; 0 when gone).
double cpu_seconds_self();
double cpu_seconds_of(pid_t pid);
// Resident set size of this process in KiB.
double rss_kib();

// Starts |path| with |args| (standard output and error to /dev/null); -1 on failure.
pid_t spawn_quiet(const std::string& path, const std::vector<std::string>& args);
// SIGTERM and wait.
void stop_child(pid_t pid);

// Six bytes of identifier as a number and back.
std::uint64_t id_number(const std::uint8_t* id);
std::string id_hex(std::uint64_t number);

// Latencies in 0.1 ms buckets up to 10 s; adding is wait-free, so library threads can record.
class LatencyHistogram {
 public:
  void add(double ms);
  std::uint64_t count() const;
  // The smallest bucket bound under which |fraction| of the samples lie; -1 with no samples.
  double percentile(double fraction) const;

 private:
  static constexpr std::size_t kBuckets = 100000;
  std::array<std::atomic<std::uint64_t>, kBuckets> buckets_{};
};

// "--seconds N" (a positive number) from the command line; false with a message on stderr.
bool parse_seconds(int argc, char** argv, double& seconds);

// One JSON object of numbers on one line.
std::string json_line(const std::vector<std::pair<std::string, double>>& fields);

}  // namespace kl40::load
