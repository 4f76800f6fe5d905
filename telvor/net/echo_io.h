// What one ICMP echo needs from the system: a name lookup, an ICMP socket, a receive wait and a
// timeout. The engine's implementation runs on Asio (AsioEchoIo); tests drive a fake one on a fake
// clock. Every handler runs on the caller's event loop, never inside the call that started it, and
// none runs after close() (a wait cut short by close() delivers nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "telvor/net/icmp_packet.h"

namespace telvor {

enum class EchoSocketKind : std::uint8_t {
  Datagram,  // unprivileged ICMP datagram socket: the kernel sets the identifier, no IP header
  Raw,       // raw ICMP socket: every ICMP message of the host, after its IP header
};

class EchoIo {
 public:
  virtual ~EchoIo() = default;

  // Resolves |host| (a dotted IPv4 text, or a host name looked up off the event loop's thread);
  // a failed lookup gives kAllOnesAddress.
  virtual void resolve(const std::string& host, std::function<void(Ipv4)> done) = 0;
  // Opens the ICMP socket; nothing when none can be had.
  virtual std::optional<EchoSocketKind> open() = 0;
  // Sends one ICMP message; false when the system refuses it.
  virtual bool send(const Ipv4& to, std::span<const std::uint8_t> message) = 0;
  // Waits for the next datagram on the socket: (true, sender, bytes), or (false, ...) on an error.
  virtual void receive(
      std::function<void(bool ok, const Ipv4& from, std::span<const std::uint8_t> bytes)> done) = 0;
  // Calls |expired| after |ms| milliseconds.
  virtual void arm_timeout(std::uint32_t ms, std::function<void()> expired) = 0;
  // Closes the socket and drops the pending lookup, receive and timeout.
  virtual void close() = 0;
};

}  // namespace telvor
