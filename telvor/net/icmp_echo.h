// One ICMP echo at a time for a session: the target's name resolved, one request sent, and the
// outcome given once: a matching reply before the timeout, no reply (timeout, a send or receive
// error, the all-ones address of a failed lookup), or unavailable (no ICMP socket). A reply that
// arrives after its timeout, or that answers an earlier request, is not taken for the current one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "telvor/net/echo_io.h"
#include "telvor/net/pinger.h"

namespace telvor {

class IcmpEcho {
 public:
  // |identifier| goes into the requests of a raw socket (a datagram socket gets one from the
  // kernel); the first request carries sequence |first_sequence|.
  IcmpEcho(std::unique_ptr<EchoIo> io, std::uint16_t identifier, std::uint16_t first_sequence = 1);

  // Starts an echo to |host| (resolved first) or, when |host| is empty, to |address|. |done| is
  // called once unless cancel() comes first: from a handler of the event loop, or before start()
  // returns when no socket can be had or the send is refused. An echo still running is cancelled.
  void start(const std::string& host, const Ipv4& address, std::uint16_t timeout_ms,
             std::function<void(EchoResult)> done);
  // Ends the running echo without an outcome.
  void cancel();

  bool running() const { return static_cast<bool>(done_); }
  std::uint16_t last_sequence() const { return static_cast<std::uint16_t>(sequence_ - 1); }

 private:
  void send_to(const Ipv4& target);
  void wait_reply();
  void finish(EchoResult result);

  std::unique_ptr<EchoIo> io_;
  const std::uint16_t identifier_;
  std::uint16_t sequence_;
  std::uint16_t timeout_ms_ = 0;
  std::uint64_t generation_ = 0;  // handlers of an earlier echo find it changed
  Ipv4 target_{};
  EchoSocketKind kind_ = EchoSocketKind::Raw;
  std::function<void(EchoResult)> done_;
};

// Identifiers for raw-socket requests, distinct per echo object of this process.
std::uint16_t next_echo_identifier();

}  // namespace telvor
