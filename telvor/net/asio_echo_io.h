// The echo's system side on Asio, on one event loop (a session's shard): an ICMP datagram socket
// where the system allows it (net.ipv4.ping_group_range), else a raw ICMP socket that lets only
// echo replies through; waits for replies and the timeout as asynchronous operations of the loop;
// host names looked up by Asio's resolver, whose lookups run on Asio's own resolver thread, never
// on the loop's thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <memory>

#include "telvor/net/echo_io.h"

namespace telvor {

// Which kinds of ICMP socket may be tried, in the order datagram then raw.
enum class EchoSockets : std::uint8_t { Any, DatagramOnly, RawOnly };

// A dotted IPv4 text ("127.0.0.1"); nothing for any other text.
std::optional<Ipv4> dotted_ipv4(const std::string& text);

class AsioEchoIo final : public EchoIo {
 public:
  // Every pending operation holds |owner| (the session that owns this object) until its handler
  // has run, so the object outlives its operations.
  AsioEchoIo(asio::io_context& io, std::weak_ptr<void> owner, EchoSockets allowed = EchoSockets::Any);
  ~AsioEchoIo() override;

  void resolve(const std::string& host, std::function<void(Ipv4)> done) override;
  std::optional<EchoSocketKind> open() override;
  bool send(const Ipv4& to, std::span<const std::uint8_t> message) override;
  void receive(std::function<void(bool, const Ipv4&, std::span<const std::uint8_t>)> done) override;
  void arm_timeout(std::uint32_t ms, std::function<void()> expired) override;
  void close() override;

 private:
  asio::io_context& io_;
  std::weak_ptr<void> owner_;
  const EchoSockets allowed_;
  asio::posix::stream_descriptor socket_;
  asio::steady_timer timer_;
  asio::ip::udp::resolver resolver_;
  std::uint64_t generation_ = 0;  // bumped by close(): handlers of earlier operations stay silent
  std::array<std::uint8_t, kEchoReplyBuffer> buffer_{};
};

}  // namespace telvor
