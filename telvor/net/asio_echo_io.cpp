/*
 * Carries out ICMP echo I/O on one event loop. The ICMP socket is wrapped in a stream_descriptor
 * so the loop can wait for readability, while sends and receives are non-blocking system calls.
 * Every asynchronous operation captures the current generation and a locked owner pointer; close
 * bumps the generation, so a handler of an earlier operation returns without calling its callback,
 * and the owner stays alive until each handler has run.
 */
#include "telvor/net/asio_echo_io.h"

#include <asio/post.hpp>

#include <cerrno>
#include <cstring>

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvor {
namespace {

// Returns -1 on failure, like socket itself.
int open_icmp_socket(int type) {
  return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// A raw ICMP socket receives every ICMP message of the host: let only echo replies through.
void keep_echo_replies_only(int fd) {
  icmp_filter filter{};
  // Each set bit in the filter blocks that ICMP type, so every type except echo reply is blocked.
  filter.data = ~(1u << ICMP_ECHOREPLY);
  ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

}  // namespace

// Any text that does not parse gives nothing; the four bytes come in network order.
std::optional<Ipv4> dotted_ipv4(const std::string& text) {
  std::error_code ec;
  const auto a = asio::ip::make_address_v4(text, ec);
  if (ec) return std::nullopt;
  return a.to_bytes();
}

AsioEchoIo::AsioEchoIo(asio::io_context& io, std::weak_ptr<void> owner, EchoSockets allowed)
    : io_(io), owner_(std::move(owner)), allowed_(allowed), socket_(io), timer_(io), resolver_(io) {}

AsioEchoIo::~AsioEchoIo() { close(); }

void AsioEchoIo::resolve(const std::string& host, std::function<void(Ipv4)> done) {
  const std::uint64_t generation = generation_;
  if (const auto address = dotted_ipv4(host)) {
    // A dotted address is still posted, so done never runs inside resolve.
    asio::post(io_, [this, keep = owner_.lock(), generation, done = std::move(done), a = *address] {
      if (generation == generation_) done(a);
    });
    return;
  }
  // No address-configuration filter: "localhost" must resolve on a host with loopback only.
  resolver_.async_resolve(
      asio::ip::udp::v4(), host, "", asio::ip::resolver_base::flags(),
      [this, keep = owner_.lock(), generation, done = std::move(done)](
          const std::error_code& ec, const asio::ip::udp::resolver::results_type& results) {
        if (generation != generation_) return;
        Ipv4 a = kAllOnesAddress;
        // A lookup error, or an empty result, gives kAllOnesAddress; otherwise the first result's
        // address is used.
        if (!ec && !results.empty()) a = results.begin()->endpoint().address().to_v4().to_bytes();
        done(a);
      });
}

std::optional<EchoSocketKind> AsioEchoIo::open() {
  // Closing first bumps the generation, which silences handlers tied to a previous socket.
  close();
  int fd = -1;
  EchoSocketKind kind = EchoSocketKind::Datagram;
  if (allowed_ != EchoSockets::RawOnly) fd = open_icmp_socket(SOCK_DGRAM);
  // With Any, a failed datagram socket falls back to raw; kind becomes Raw only when raw is tried,
  // and keeps that even if the raw socket fails, which then returns nothing.
  if (fd < 0 && allowed_ != EchoSockets::DatagramOnly) {
    fd = open_icmp_socket(SOCK_RAW);
    kind = EchoSocketKind::Raw;
    if (fd >= 0) keep_echo_replies_only(fd);
  }
  if (fd < 0) return std::nullopt;
  std::error_code ec;
  socket_.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return kind;
}

bool AsioEchoIo::send(const Ipv4& to, std::span<const std::uint8_t> message) {
  if (!socket_.is_open()) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Only the address is set; the port stays zero, and the kernel does not use one for ICMP.
  std::memcpy(&sa.sin_addr, to.data(), 4);
  const ssize_t n = ::sendto(socket_.native_handle(), message.data(), message.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  // A partial send counts as a failure, and MSG_DONTWAIT keeps a full buffer from blocking the
  // loop.
  return n == static_cast<ssize_t>(message.size());
}

void AsioEchoIo::receive(std::function<void(bool, const Ipv4&, std::span<const std::uint8_t>)> done) {
  const std::uint64_t generation = generation_;
  socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                     [this, keep = owner_.lock(), generation, done = std::move(done)](
                         const std::error_code& ec) mutable {
                       if (generation != generation_) return;
                       if (ec) {
                         done(false, kAllOnesAddress, {});
                         return;
                       }
                       sockaddr_in sa{};
                       socklen_t len = sizeof sa;
                       const ssize_t n =
                           ::recvfrom(socket_.native_handle(), buffer_.data(), buffer_.size(),
                                      MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
                       if (n < 0) {
                         // Readiness with nothing to read waits again with the same callback,
                         // under the generation that is current then.
                         if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                           receive(std::move(done));
                         else
                           done(false, kAllOnesAddress, {});
                         return;
                       }
                       Ipv4 from{};
                       std::memcpy(from.data(), &sa.sin_addr, 4);
                       // The span points into buffer_, which the next read overwrites, so the
                       // callback must copy anything it keeps.
                       done(true, from, std::span(buffer_.data(), static_cast<std::size_t>(n)));
                     });
}

void AsioEchoIo::arm_timeout(std::uint32_t ms, std::function<void()> expired) {
  const std::uint64_t generation = generation_;
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([this, keep = owner_.lock(), generation, expired = std::move(expired)](
                        const std::error_code& ec) {
    // A cancelled wait, whether from a re-arm or from close, arrives with an error code and calls
    // nothing.
    if (ec || generation != generation_) return;
    expired();
  });
}

void AsioEchoIo::close() {
  // The generation is bumped first, so handlers already queued see the change when they run.
  ++generation_;
  resolver_.cancel();
  timer_.cancel();
  std::error_code ec;
  socket_.close(ec);
}

}  // namespace telvor
