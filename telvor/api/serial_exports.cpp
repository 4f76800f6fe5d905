// The serial channel exports (OpenComDevice, CloseComDevice, ParseDataMS) and the serial ports of
// the loaded library: their registrations, in creation order, and the channels that serve them.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "telvor/api/library.h"
#include "telvor/api/loaded_library.h"
#include "telvor/api/telvor.h"
#include "telvor/serial/block_parser.h"
#include "telvor/serial/port_name.h"
#include "telvor/serial/serial_channel.h"

namespace telvor {
namespace {

// Set when the library is loaded; the first serial input after that is handled late.
std::atomic<bool> g_first_serial_input{true};

struct ComPorts {
  std::mutex mu;
  std::vector<std::shared_ptr<ComRegistration>> registrations;
  std::vector<std::shared_ptr<SerialChannel>> channels;
};

// Never destroyed: a host that exits without CloseLib must not meet a destroyed registry. Kept in
// the library's own storage rather than on the heap, so that a host that unloads the library after
// CloseLib is left with nothing allocated.
ComPorts& com_ports() {
  alignas(ComPorts) static unsigned char storage[sizeof(ComPorts)];
  static ComPorts* ports = new (storage) ComPorts;
  return *ports;
}

// Unlinks the registrations |which| accepts and takes their channels out (lock held).
std::vector<std::shared_ptr<SerialChannel>> unlink_locked(
    ComPorts& p, const std::function<bool(const ComRegistration&)>& which) {
  std::vector<std::shared_ptr<SerialChannel>> victims;
  std::erase_if(p.registrations, [&](const std::shared_ptr<ComRegistration>& r) {
    if (!which(*r)) return false;
    r->linked.store(false);
    return true;
  });
  std::erase_if(p.channels, [&](const std::shared_ptr<SerialChannel>& c) {
    if (c->com_registration()->linked.load()) return false;
    victims.push_back(c);
    return true;
  });
  return victims;
}

void stop_channels(const std::vector<std::shared_ptr<SerialChannel>>& victims) {
  Library* lib = loaded_library();
  for (const auto& c : victims) {
    c->close();
    if (lib) lib->runtime().engine.session_stop();
  }
}

template <typename Fn>
std::int32_t guarded(std::int32_t fallback, Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

void close_com_port(const char* com_name) {
  const auto name = com_name_of(com_name);
  if (!name) return;
  auto& p = com_ports();
  std::vector<std::shared_ptr<SerialChannel>> victims;
  {
    std::lock_guard lock(p.mu);
    victims = unlink_locked(p, [&](const ComRegistration& r) { return r.name == *name; });
  }
  stop_channels(victims);
}

void close_all_com_ports() {
  auto& p = com_ports();
  std::vector<std::shared_ptr<SerialChannel>> victims;
  {
    std::lock_guard lock(p.mu);
    victims = unlink_locked(p, [](const ComRegistration&) { return true; });
    // The library is closing: give back the lists' memory too.
    std::vector<std::shared_ptr<ComRegistration>>().swap(p.registrations);
    std::vector<std::shared_ptr<SerialChannel>>().swap(p.channels);
  }
  stop_channels(victims);
}

}  // namespace telvor

extern "C" {

TELVOR_API std::int32_t TELVOR_CDECL OpenComDevice(std::int32_t, std::int32_t rawMode, const char* portName,
                                                   ComSettings* settings) {
  using namespace telvor;
  return guarded(1, [&]() -> std::int32_t {
    if (settings == nullptr) return 1;
    if (settings->baud == 0) settings->baud = 4800;
    const auto name = com_name_of(portName);
    if (!name || name->size() > kComNameMax) return 1;
    Library* lib = loaded_library();
    if (lib == nullptr) return 1;
    Runtime& rt = lib->runtime();

    char line[512];
    std::snprintf(line, sizeof line, "telvor.dll::OpenComDevice() ... %s (%X)", portName,
                  static_cast<unsigned>(static_cast<std::int32_t>(static_cast<signed char>(settings->terminator))));
    rt.host.call_log(line);

    auto& p = com_ports();
    std::lock_guard lock(p.mu);
    auto it = std::find_if(p.registrations.begin(), p.registrations.end(),
                           [&](const auto& r) { return r->name == *name; });
    std::shared_ptr<ComRegistration> reg;
    if (it != p.registrations.end()) {
      reg = *it;
    } else {
      reg = std::make_shared<ComRegistration>();
      reg->name = *name;
      std::memcpy(&reg->settings, settings, offsetof(ComSettings, terminator));
      reg->settings.terminator = settings->terminator;
      reg->raw_mode = rawMode;
      p.registrations.push_back(reg);
    }
    auto channel = std::make_shared<SerialChannel>(
        rt.engine.shard(std::hash<std::string>{}(*name) % rt.engine.shard_count()), rt.host, reg, device_path_of(portName),
        SerialTiming{rt.host.com_first_answer_ms(), rt.host.com_duty_period_ms()}, g_first_serial_input);
    p.channels.push_back(channel);
    rt.engine.thread_start();
    channel->start();
    return 0;
  });
}

TELVOR_API std::int32_t TELVOR_CDECL CloseComDevice(std::int32_t, std::int32_t, const char* portName) {
  using namespace telvor;
  return guarded(0, [&] {
    if (!com_name_of(portName)) return 0;
    if (Library* lib = loaded_library()) {
      char line[512];
      std::snprintf(line, sizeof line, "telvor.dll::CloseComDevice() ... %s", portName);
      lib->runtime().host.call_log(line);
    }
    close_com_port(portName);
    return 0;
  });
}

TELVOR_API std::int32_t TELVOR_CDECL ParseDataMS(std::int32_t, std::int32_t mustBeZero, const ComSettings* settings,
                                                 const char* text, std::int32_t length, ComEvent* event) {
  using namespace telvor;
  return guarded(0, [&] {
    if (mustBeZero != 0 || settings == nullptr || text == nullptr || event == nullptr) return 0;
    const std::size_t n = static_cast<std::uint16_t>(length);
    if (n > kMaxBlockBytes) return 0;
    if (auto ev = parse_block(std::span(reinterpret_cast<const std::uint8_t*>(text), n), *settings)) *event = *ev;
    return 0;
  });
}

}  // extern "C"
