/*
 * Runs one ICMP echo at a time. start cancels any running echo, then either resolves the host or
 * goes straight to the address. send_to opens a socket, sends a request with the next sequence
 * number, arms the timeout and waits for a reply. finish hands over exactly one outcome and
 * cancels the I/O, and the generation captured by each handler keeps handlers of an earlier echo
 * from acting.
 */
#include "telvor/net/icmp_echo.h"

#include <atomic>
#include <unistd.h>

namespace telvor {

std::uint16_t next_echo_identifier() {
  // Started from the process number so that two processes on one host seldom share identifiers.
  static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(::getpid())};
  // Sixteen-bit atomic arithmetic wraps, so 65535 is followed by 0.
  return next.fetch_add(1);
}

IcmpEcho::IcmpEcho(std::unique_ptr<EchoIo> io, std::uint16_t identifier, std::uint16_t first_sequence)
    : io_(std::move(io)), identifier_(identifier), sequence_(first_sequence) {}

void IcmpEcho::start(const std::string& host, const Ipv4& address, std::uint16_t timeout_ms,
                     std::function<void(EchoResult)> done) {
  cancel();
  done_ = std::move(done);
  timeout_ms_ = timeout_ms;
  // With an empty host, send_to runs inside this call, so done may be called before start returns.
  if (host.empty()) {
    send_to(address);
    return;
  }
  const std::uint64_t generation = generation_;
  io_->resolve(host, [this, generation](Ipv4 target) {
    if (generation == generation_) send_to(target);
  });
}

void IcmpEcho::cancel() {
  ++generation_;
  done_ = nullptr;
  io_->close();
}

void IcmpEcho::send_to(const Ipv4& target) {
  const auto kind = io_->open();
  if (!kind) {
    finish(EchoResult::Unavailable);
    return;
  }
  kind_ = *kind;
  target_ = target;
  // Post-increment: with first_sequence 1, the request carries 1 and last_sequence() then gives 1.
  const auto request = make_echo_request(identifier_, sequence_++);
  if (!io_->send(target, request)) {
    finish(EchoResult::NoReply);
    return;
  }
  const std::uint64_t generation = generation_;
  io_->arm_timeout(timeout_ms_, [this, generation] {
    if (generation == generation_) finish(EchoResult::NoReply);
  });
  wait_reply();
}

void IcmpEcho::wait_reply() {
  const std::uint64_t generation = generation_;
  // Captured once, so waits that follow an unrelated packet still match the same request.
  const std::uint16_t sequence = last_sequence();
  io_->receive([this, generation, sequence](bool ok, const Ipv4& from,
                                            std::span<const std::uint8_t> bytes) {
    if (generation != generation_) return;
    if (!ok) {
      finish(EchoResult::NoReply);
      return;
    }
    const bool raw = kind_ == EchoSocketKind::Raw;
    const auto reply = parse_echo_reply(bytes, raw);
    // A datagram socket sees only the replies to its own identifier, which the kernel chose.
    const bool ours = reply && from == target_ && reply->sequence == sequence &&
                      (!raw || reply->identifier == identifier_);
    if (ours)
      finish(EchoResult::Reply);
    else
      wait_reply();
  });
}

void IcmpEcho::finish(EchoResult result) {
  // done_ is moved out before cancel clears it. cancel bumps the generation, so a pending timeout
  // or receive cannot finish a second time, and done runs last so it may start a new echo.
  auto done = std::move(done_);
  cancel();
  if (done) done(result);
}

}  // namespace telvor
