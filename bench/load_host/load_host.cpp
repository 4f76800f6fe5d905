#include "bench/load_host/load_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace kl40::load {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double cpu_seconds_self() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold blanks: count from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int field = 3; field <= 15 && fields >> f; ++field) {
    if (field == 14) utime = std::stoull(f);
    if (field == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rss_kib() {
  std::ifstream in("/proc/self/statm");
  unsigned long long size = 0, resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

pid_t spawn_quiet(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

std::uint64_t id_number(const std::uint8_t* id) {
  std::uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = (v << 8) | id[i];
  return v;
}

std::string id_hex(std::uint64_t number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%012llX", static_cast<unsigned long long>(number & 0xFFFFFFFFFFFFull));
  return buf;
}

void LatencyHistogram::add(double ms) {
  const double slot = std::floor(std::fabs(ms) * 10.0);
  const std::size_t i = slot >= static_cast<double>(kBuckets - 1) ? kBuckets - 1 : static_cast<std::size_t>(slot);
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t LatencyHistogram::count() const {
  std::uint64_t n = 0;
  for (const auto& b : buckets_) n += b.load(std::memory_order_relaxed);
  return n;
}

double LatencyHistogram::percentile(double fraction) const {
  const std::uint64_t total = count();
  if (total == 0) return -1;
  const auto wanted = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(total)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets_[i].load(std::memory_order_relaxed);
    if (seen >= wanted) return static_cast<double>(i + 1) / 10.0;
  }
  return static_cast<double>(kBuckets) / 10.0;
}

bool parse_seconds(int argc, char** argv, double& seconds) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[i + 1], &end);
      if (end && *end == 0 && seconds > 0) return true;
      std::fprintf(stderr, "%s: --seconds needs a positive number, not \"%s\"\n", argv[0], argv[i + 1]);
      return false;
    }
  }
  std::fprintf(stderr, "usage: %s --seconds N\n", argv[0]);
  return false;
}

std::string json_line(const std::vector<std::pair<std::string, double>>& fields) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    char value[64];
    const double v = fields[i].second;
    if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(value, sizeof value, "%.0f", v);
    else std::snprintf(value, sizeof value, "%.3f", v);
    out += (i ? ", \"" : "\"") + fields[i].first + "\": " + value;
  }
  return out + "}";
}

}  // namespace kl40::load
