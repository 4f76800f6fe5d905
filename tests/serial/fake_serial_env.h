// A SerialEnv on a fake millisecond clock: timers expire only when the test advances the clock, and
// posted supervision arms run when the test drains them; every host call and port write is recorded.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "telvor/serial/serial_session.h"

namespace telvor::test {

class FakeSerialEnv : public SerialEnv {
 public:
  struct Call {
    std::string kind;  // "read0", "read1", "event", "state", "log"
    std::string data;  // bytes for reads, text for logs
    std::int32_t state = 0;
    ComEvent event{};
  };

  FakeSerialEnv() {
    reg = std::make_shared<ComRegistration>();
    reg->name = "COM3";
    reg->settings.baud = 4800;
    for (int i = 0; i < 8; ++i) reg->settings.host[i] = 100 + i;
    reg->settings.terminator = '|';
  }

  void arm_timer(SerialTimer p, std::uint32_t due) override { timers[p] = now + due; }
  void cancel_timer(SerialTimer p) override { timers.erase(p); }
  void post_supervision_start() override { ++posted_arms; }
  std::shared_ptr<ComRegistration> registration() override { return reg; }
  bool take_first_input() override { return std::exchange(first_input, false); }
  void write_port(std::span<const std::uint8_t> bytes) override { written.append(bytes.begin(), bytes.end()); }
  void com_read(const ComSettings& copy, std::span<const std::uint8_t> data, std::int32_t dir) override {
    EXPECT_EQ(&copy, &reg->settings);
    calls.push_back({dir == 0 ? "read0" : "read1", std::string(data.begin(), data.end())});
  }
  void com_event(const ComEvent& ev) override { calls.push_back({"event", ev.command, 0, ev}); }
  void sethardst_com(const ComSettings& copy, std::int32_t state) override {
    EXPECT_EQ(&copy, &reg->settings);
    calls.push_back({"state", "", state});
  }
  void log(std::string_view text) override { calls.push_back({"log", std::string(text)}); }

  // Runs posted arms and due timers, in time order, until |until|; the step's true result posts the
  // arm again, as the engine does for an active session.
  void run_until(SerialSession& s, std::uint64_t until) {
    for (;;) {
      while (posted_arms > 0) {
        --posted_arms;
        s.arm_supervision();
      }
      auto next = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second <= until && (next == timers.end() || it->second < next->second)) next = it;
      }
      if (next == timers.end()) break;
      now = next->second;
      const SerialTimer which = next->first;
      timers.erase(next);
      if (which == SerialTimer::Supervision) {
        if (s.Timers_COM_1()) ++posted_arms;
      } else {
        s.first_input_due();
      }
    }
    now = until;
  }
  void advance(SerialSession& s, std::uint64_t ms) { run_until(s, now + ms); }

  std::vector<std::int32_t> states() const {
    std::vector<std::int32_t> out;
    for (const auto& c : calls) if (c.kind == "state") out.push_back(c.state);
    return out;
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& c : calls) if (c.kind == "log") out.push_back(c.data);
    return out;
  }

  std::uint64_t now = 0;
  std::map<SerialTimer, std::uint64_t> timers;
  int posted_arms = 0;
  bool first_input = false;
  std::shared_ptr<ComRegistration> reg;
  std::string written;
  std::vector<Call> calls;
};

}  // namespace telvor::test
