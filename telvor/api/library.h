// The library behind the C interface: one Library object between InitLib and CloseLib, holding the
// runtime (host, engine, registries) and carrying out every export.
#pragma once

#include <chrono>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "telvor/api/telvor.h"
#include "telvor/io/runtime.h"
#include "telvor/io/session.h"

namespace telvor {

inline constexpr const char* kVersionText = "7,3,7,36";

// Error line for a port whose socket could not be opened.
inline constexpr const char* kPortOpenError = "Ошибка инициализации! Проблема открытия порта %d.";

// Most messages Write queues for one session before refusing more.
inline constexpr std::size_t kOutgoingLimit = 1024;

struct LibraryOptions {
  // false: no worker threads; the caller runs handlers with runtime().engine.poll().
  bool threads = true;
  // Number of shards (event loops); 0 takes one per processor.
  unsigned shards = 0;
  // How long closing the library waits for a handler still running (inside a host callback).
  std::chrono::milliseconds close_wait{20000};
};

class Library {
 public:
  explicit Library(const LinkSettings& settings, LibraryOptions options = {});
  ~Library();

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  Runtime& runtime() { return *rt_; }

  std::int32_t ListPort(std::int32_t type, const std::uint16_t* ports, std::int32_t count);
  std::int32_t Open(std::int32_t type, const std::uint8_t* id, std::int32_t unit, bool svc);
  std::int32_t Close(std::int32_t type, const std::uint8_t* id, std::int32_t unit, const char* com_name);
  std::int32_t Close_svc(std::int32_t type, const std::uint8_t* id, std::int32_t unit);
  std::int32_t Write(std::int32_t type, const std::uint8_t* id, std::int32_t unit,
                     const std::uint8_t* data, std::int32_t length);
  std::int32_t RefreshUnit(std::int32_t type, const std::uint8_t* id, std::int32_t block_no);
  std::int32_t Set_tcp_ip_addr(std::int32_t type, const std::uint8_t* id, const void* a,
                               const void* b, const void* c);
  std::int32_t Set_range_ip_addr(std::int32_t type, const std::uint8_t* id, std::int32_t count,
                                 const void* ranges);
  std::int32_t GetMac(std::int32_t type, const std::uint8_t* id);
  std::int32_t ChangeKeyNow(std::int32_t type, const std::uint8_t* id);
  std::int32_t ChangeKeyNow_GPRS(std::int32_t code, const std::uint8_t* id);
  std::int32_t Send_CMD_GPRS(std::int32_t code, const std::uint8_t* id);
  std::int32_t Run_Pinger(std::int32_t type, const std::uint8_t* id, const char* host_name,
                          std::int32_t period, std::int32_t timeout, std::int32_t limit);

  // ---- observers for tests and benchmarks -----------------------------------------------------
  struct PortView {
    std::uint16_t number = 0;
    std::uint32_t mask = 0;
    bool socket_open = false;
    std::uint16_t local_port = 0;
    std::size_t sessions = 0;
  };
  std::vector<PortView> ports() const;
  std::shared_ptr<DeviceSession> find_session(std::int32_t type, const std::uint8_t* id,
                                              std::uint16_t port_number) const;
  std::shared_ptr<Registration> find_registration(const std::uint8_t* id) const;
  std::size_t registration_count() const;
  std::array<std::array<std::uint8_t, 8>, 3> address_records() const { return addresses_; }
  std::vector<std::array<std::uint8_t, 8>> address_ranges() const { return ranges_; }

 private:
  // The open routine for one port.
  void open_on_port(PortEntry* port, std::int32_t type, const DeviceId& id, std::uint16_t unit,
                    const std::shared_ptr<Registration>& reg, bool svc);
  // Creates the port's socket (registry lock held). False when it cannot be opened.
  bool set_up_socket_locked(PortEntry* port);
  // Runs |fn| on the session's shard and waits for it (at most 20 s), or runs it here when the
  // engine runs no thread or this thread already runs the shard.
  void run_on_shard(DeviceSession& s, std::function<void()> fn);
  // First session of |type| with |id| in port order (registry lock held).
  std::shared_ptr<DeviceSession> first_session_locked(std::int32_t type, const DeviceId& id) const;
  void teardown();
  // Everything after the workers have ended: sessions stopped, sockets closed, runtime freed.
  static void release(std::unique_ptr<Runtime> rt);

  std::unique_ptr<Runtime> rt_;
  std::chrono::milliseconds close_wait_;
  std::uint16_t serial_word_ = 0;  // settings word 32, kept library-wide for serial sessions
  std::array<std::array<std::uint8_t, 8>, 3> addresses_{};
  std::vector<std::array<std::uint8_t, 8>> ranges_;
};

}  // namespace telvor
