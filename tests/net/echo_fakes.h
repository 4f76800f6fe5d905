// A fake event loop with a fake clock and an EchoIo on it, for the echo exchange: the test decides
// what the socket receives and when, and advances the clock to fire timeouts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "telvor/net/echo_io.h"

namespace telvor::test {

class FakeLoop {
 public:
  void post(std::function<void()> fn) { ready_.push_back(std::move(fn)); }
  void at(std::uint64_t when, std::function<void()> fn) { timers_.emplace(when, std::move(fn)); }
  // Runs what is ready, then moves the clock forward to |until| firing timers in order.
  void run_until(std::uint64_t until) {
    for (;;) {
      while (!ready_.empty()) {
        auto fn = std::move(ready_.front());
        ready_.pop_front();
        fn();
      }
      if (timers_.empty() || timers_.begin()->first > until) break;
      auto it = timers_.begin();
      now = it->first;
      auto fn = std::move(it->second);
      timers_.erase(it);
      fn();
    }
    now = until;
  }
  void run() { run_until(now); }

  std::uint64_t now = 1000;

 private:
  std::deque<std::function<void()>> ready_;
  std::multimap<std::uint64_t, std::function<void()>> timers_;
};

class FakeEchoIo : public EchoIo {
 public:
  explicit FakeEchoIo(FakeLoop& loop) : loop_(loop) {}

  struct Sent {
    std::uint64_t at;
    Ipv4 to;
    std::vector<std::uint8_t> message;
  };

  void resolve(const std::string& host, std::function<void(Ipv4)> done) override {
    ++lookups;
    const auto it = names.find(host);
    const Ipv4 a = it == names.end() ? kAllOnesAddress : it->second;
    loop_.post(guarded([done = std::move(done), a] { done(a); }));
  }
  std::optional<EchoSocketKind> open() override {
    close();
    if (kind) ++opened;
    is_open = kind.has_value();
    return kind;
  }
  bool send(const Ipv4& to, std::span<const std::uint8_t> message) override {
    if (!is_open) return false;
    sent.push_back({loop_.now, to, {message.begin(), message.end()}});
    return send_ok;
  }
  void receive(std::function<void(bool, const Ipv4&, std::span<const std::uint8_t>)> done) override {
    pending_ = std::move(done);
    if (!queued_.empty()) {
      auto q = std::move(queued_.front());
      queued_.pop_front();
      arrive(q.from, std::move(q.bytes), q.ok);
    }
  }
  void arm_timeout(std::uint32_t ms, std::function<void()> expired) override {
    loop_.at(loop_.now + ms, guarded(std::move(expired)));
  }
  void close() override {
    ++generation_;
    pending_ = nullptr;
    queued_.clear();
    is_open = false;
  }

  // A datagram arrives on the socket; it waits in the socket's buffer until a receive is waiting.
  void arrive(const Ipv4& from, std::vector<std::uint8_t> bytes, bool ok = true) {
    if (!is_open) return;  // a closed socket receives nothing
    if (!pending_) {
      queued_.push_back({ok, from, std::move(bytes)});
      return;
    }
    auto done = std::move(pending_);
    pending_ = nullptr;
    loop_.post(guarded([done = std::move(done), from, bytes = std::move(bytes), ok] {
      done(ok, from, bytes);
    }));
  }

  std::optional<EchoSocketKind> kind = EchoSocketKind::Raw;  // nothing: no ICMP socket
  bool send_ok = true;
  bool is_open = false;
  int opened = 0;
  int lookups = 0;
  std::map<std::string, Ipv4> names;
  std::vector<Sent> sent;

 private:
  struct Queued {
    bool ok;
    Ipv4 from;
    std::vector<std::uint8_t> bytes;
  };
  // Handlers of operations that close() cut short stay silent, as the interface promises.
  std::function<void()> guarded(std::function<void()> fn) {
    return [this, g = generation_, fn = std::move(fn)] {
      if (g == generation_) fn();
    };
  }

  FakeLoop& loop_;
  std::uint64_t generation_ = 0;
  std::function<void(bool, const Ipv4&, std::span<const std::uint8_t>)> pending_;
  std::deque<Queued> queued_;
};

}  // namespace telvor::test
