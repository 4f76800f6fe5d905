/*
 * Opens a character device as the channel's serial port and drives it through an Asio serial_port.
 * open() checks the baud rate, opens the device non-blocking, claims it exclusively, applies the
 * line settings and hands the descriptor to Asio. Reading is one chain of async_read_some calls
 * into the fixed buffer, restarted from each completion; writes join a queue and go out one
 * async_write at a time. Each completion handler holds a shared_ptr to the port, so the object
 * outlives its pending operations, and close() ends both chains.
 */
#include "telvor/serial/serial_port.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace telvor {
namespace {

// Maps a baud rate to its termios constant; any other value, 0 or negative ones included, gives
// B0, which open() refuses.
speed_t speed_of(std::int32_t baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// The channel's line settings on an open descriptor.
bool configure(int fd, speed_t speed) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);  // binary: no line editing, no translation, no signals
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VSTART] = 17;
  tio.c_cc[VSTOP] = 19;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  // DTR and RTS on. A pseudo-terminal has no modem lines; that is not an error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIS, &lines);
  return ::tcflush(fd, TCIOFLUSH) == 0;
}

}  // namespace

bool SerialPort::open(const std::string& path, std::int32_t baud) {
  const speed_t speed = speed_of(baud);
  // An already open port returns false and keeps the descriptor it holds.
  if (path.empty() || speed == B0 || port_.is_open()) return false;
  // O_NONBLOCK suits Asio's reactor, and O_NOCTTY keeps the device from becoming the process's
  // controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Not shared: a second opener of the same device is refused while this one holds it.
  if (::ioctl(fd, TIOCEXCL) != 0 || !configure(fd, speed)) {
    ::close(fd);
    return false;
  }
  asio::error_code ec;
  port_.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return false;
  }
  return true;
}

void SerialPort::start_reading(ReadHandler on_bytes) {
  on_bytes_ = std::move(on_bytes);
  if (port_.is_open()) read_next();
}

void SerialPort::read_next() {
  port_.async_read_some(asio::buffer(buffer_),
                        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                          // An error, including the cancellation that closing the port causes,
                          // ends the chain without calling the handler.
                          if (ec || !self->port_.is_open()) return;
                          if (n > 0 && self->on_bytes_) self->on_bytes_(std::span(self->buffer_.data(), n));
                          // The handler may itself have closed the port; checking again stops the
                          // chain there.
                          if (self->port_.is_open()) self->read_next();
                        });
}

void SerialPort::write(std::span<const std::uint8_t> bytes) {
  if (!port_.is_open() || bytes.empty()) return;
  pending_writes_.emplace_back(bytes.begin(), bytes.end());
  // Only the first queued write starts a transfer; later ones wait for the completion handler, so
  // writes never overlap and go out in order. Adding at the back of a deque leaves the front
  // vector in place, so the running write's buffer stays valid.
  if (pending_writes_.size() == 1) write_next();
}

void SerialPort::write_next() {
  asio::async_write(port_, asio::buffer(pending_writes_.front()),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      // close() may have emptied the queue while this write was running; then
                      // there is nothing to pop.
                      if (self->pending_writes_.empty()) return;
                      self->pending_writes_.pop_front();
                      // After a failed write the rest of the queue is dropped, not retried.
                      if (ec) {
                        self->pending_writes_.clear();
                        return;
                      }
                      if (!self->pending_writes_.empty()) self->write_next();
                    });
}

void SerialPort::close() {
  asio::error_code ec;
  port_.close(ec);
  pending_writes_.clear();
  on_bytes_ = nullptr;
}

}  // namespace telvor
