// An echo that never reaches the network: it has no ICMP socket, so every echo is unavailable.
// Tests that open station sessions (types 4 and 5, which ping their identifier's address from the
// start) with identifiers that are not loopback addresses install it.
#pragma once

#include <memory>

#include "telvor/api/library.h"
#include "telvor/net/echo_io.h"

namespace telvor::test {

class OfflineEchoIo final : public EchoIo {
 public:
  void resolve(const std::string&, std::function<void(Ipv4)>) override {}
  std::optional<EchoSocketKind> open() override { return std::nullopt; }
  bool send(const Ipv4&, std::span<const std::uint8_t>) override { return false; }
  void receive(std::function<void(bool, const Ipv4&, std::span<const std::uint8_t>)>) override {}
  void arm_timeout(std::uint32_t, std::function<void()>) override {}
  void close() override {}
};

inline void keep_pings_offline(Library& lib) {
  lib.runtime().hooks.echo_io = [](DeviceSession&) { return std::make_unique<OfflineEchoIo>(); };
}

}  // namespace telvor::test
