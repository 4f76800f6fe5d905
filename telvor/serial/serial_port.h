// The serial port on Asio: a character device set to the line settings of the channel (the given
// baud rate, 8 data bits, no parity, one stop bit, binary, DTR and RTS on, no hardware or XON/XOFF
// flow control), its queues flushed at open. Reads are bounded to the 1024-byte work buffer.
// Every operation runs on the executor the port was made with; a port that could not be opened
// stays closed and then reads and writes do nothing.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/serial_port.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace telvor {

class SerialPort : public std::enable_shared_from_this<SerialPort> {
 public:
  static constexpr std::size_t kReadBytes = 1024;
  using ReadHandler = std::function<void(std::span<const std::uint8_t>)>;

  explicit SerialPort(asio::any_io_executor executor) : port_(executor) {}

  // Opens |path| at |baud| with the channel's line settings. False (and the port stays closed) when
  // the device cannot be opened or set up, or the baud rate is not one the system knows.
  bool open(const std::string& path, std::int32_t baud);
  bool is_open() const { return port_.is_open(); }

  // Starts the read chain: |on_bytes| gets every read (1 to 1024 bytes) until close() or an error.
  void start_reading(ReadHandler on_bytes);
  // Queues |bytes| for writing; writes go out in order.
  void write(std::span<const std::uint8_t> bytes);
  void close();

 private:
  void read_next();
  void write_next();

  asio::serial_port port_;
  ReadHandler on_bytes_;
  std::array<std::uint8_t, kReadBytes> buffer_{};
  std::deque<std::vector<std::uint8_t>> pending_writes_;
};

}  // namespace telvor
