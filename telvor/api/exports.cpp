// The exported functions: each one forwards to the Library object that InitLib created, and keeps
// every C++ exception on this side of the interface.
#include <memory>
#include <mutex>

#include "telvor/api/library.h"
#include "telvor/api/loaded_library.h"
#include "telvor/api/telvor.h"
#include "telvor/protocol/codes.h"

// The values the library reports are those the C header publishes.
static_assert(TELVOR_STATE_UNKNOWN == telvor::kStateUnknown);
static_assert(TELVOR_STATE_DISREPAIR == telvor::ma_DISREPAIR);
static_assert(TELVOR_STATE_IMITATION == telvor::ma_DISRP_IMIT_UT);
static_assert(TELVOR_STATE_DUTY == telvor::ma_DUTY);
static_assert(TELVOR_STATE_DUPLICATE == telvor::kStateDuplicate);
static_assert(TELVOR_STATE_BAD_TYPE == telvor::kStateBadType);
static_assert(TELVOR_STATE_DUPLICATE_GPRS == telvor::kStateDuplicateGprs);
static_assert(TELVOR_STATE_KEY_CHANGED == telvor::kStateKeyChanged);
static_assert(TELVOR_STATE_KEY_FAILED == telvor::kStateKeyChangeFailed);
static_assert(TELVOR_REASON_BAD_CHECKSUM == telvor::kReasonBadChecksum);
static_assert(TELVOR_REASON_DECRYPTION == telvor::kReasonDecryption);
static_assert(TELVOR_REASON_OTHER == telvor::kReasonOther);
static_assert(TELVOR_CMD_ACKNOWLEDGED == telvor::kCmdAcknowledged);
static_assert(TELVOR_CMD_REFUSED == telvor::kCmdRefused);
static_assert(TELVOR_CMD_NO_ANSWER == telvor::kCmdNoAcknowledgement);
static_assert(TELVOR_CMD_NOT_THIS == telvor::kCmdOthersAcknowledged);
static_assert(TELVOR_CHANNEL_GPRS == telvor::kChannelGprs);
static_assert(TELVOR_CHANNEL_SERIAL == telvor::kChannelSerial);
static_assert(TELVOR_TRACE_RECEIVED == telvor::kTraceReceived);
static_assert(TELVOR_TRACE_SENT == telvor::kTraceSent);

namespace {

// The single library instance: null before InitLib and after CloseLib. Every export tests it
// before forwarding.
std::unique_ptr<telvor::Library> g_library;

telvor::Library* lib() { return g_library.get(); }

// Turns any exception from fn into |fallback|, so nothing propagates across the C interface; fn's
// result must convert to int32.
template <typename Fn>
std::int32_t guarded(std::int32_t fallback, Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

telvor::Library* telvor::loaded_library() { return g_library.get(); }

extern "C" {

TELVOR_API const char* TELVOR_CDECL TELVOR_Version(void) { return telvor::kVersionText; }

// Returns -1 for a null record and when a library is already loaded, so a second InitLib needs a
// CloseLib first.
TELVOR_API std::int32_t TELVOR_CDECL InitLib(LinkSettings* settings) {
  if (settings == nullptr || g_library) return -1;
  // The size word is the only sign of the layout the host was built for: a record of another
  // layout (a 228-byte record of a 32-bit host given to a 64-bit library) would have its callback
  // table read from the wrong offsets and past its end.
  if (settings->slot[0] != static_cast<std::int32_t>(sizeof(LinkSettings))) return -1;
  // If construction throws, g_library stays null and -1 is returned. The load message goes to the
  // host log only after construction succeeds.
  return guarded(-1, [&] {
    g_library = std::make_unique<telvor::Library>(*settings);
    g_library->runtime().host.call_log("telvor.dll::InitLib - библиотека загружена");
    return 0;
  });
}

// COM ports are closed before the library is destroyed. The result is 0 even when nothing was
// loaded.
TELVOR_API std::int32_t TELVOR_CDECL CloseLib(void) {
  return guarded(0, [] {
    telvor::close_all_com_ports();
    g_library.reset();
    return 0;
  });
}

// Like most exports below, the result is 0 when no library is loaded or an exception is caught.
TELVOR_API std::int32_t TELVOR_CDECL ListPort(std::int32_t type, const std::uint16_t* ports,
                                              std::int32_t count) {
  return guarded(0, [&] { return lib() ? lib()->ListPort(type, ports, count) : 0; });
}

// Open and Open_svc forward to the same Library::Open call, differing only in the service flag:
// false here, true in Open_svc.
TELVOR_API std::int32_t TELVOR_CDECL Open(std::int32_t type, const std::uint8_t* id, std::int32_t unit) {
  return guarded(0, [&] { return lib() ? lib()->Open(type, id, unit, false) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL Open_svc(std::int32_t type, const std::uint8_t* id,
                                              std::int32_t unit) {
  return guarded(0, [&] { return lib() ? lib()->Open(type, id, unit, true) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL Close(std::int32_t type, const std::uint8_t* id,
                                           std::int32_t unit, const char* comName) {
  return guarded(0, [&] {
    // Type 7 closes the named COM port directly and returns 0 without reaching Library::Close; the
    // library must still be loaded.
    if (type == 7 && lib()) {
      telvor::close_com_port(comName);
      return 0;
    }
    return lib() ? lib()->Close(type, id, unit, comName) : 0;
  });
}

TELVOR_API std::int32_t TELVOR_CDECL Close_svc(std::int32_t type, const std::uint8_t* id,
                                               std::int32_t unit) {
  return guarded(0, [&] { return lib() ? lib()->Close_svc(type, id, unit) : 0; });
}

// Write differs from the other exports: both the unloaded case and a caught exception give -1, not
// 0.
TELVOR_API std::int32_t TELVOR_CDECL Write(std::int32_t type, const std::uint8_t* id,
                                           std::int32_t unit, const std::uint8_t* data,
                                           std::int32_t length) {
  return guarded(-1, [&] { return lib() ? lib()->Write(type, id, unit, data, length) : -1; });
}

TELVOR_API std::int32_t TELVOR_CDECL RefreshUnit(std::int32_t type, const std::uint8_t* id,
                                                 std::int32_t blockNo) {
  return guarded(0, [&] { return lib() ? lib()->RefreshUnit(type, id, blockNo) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL Set_tcp_ip_addr(std::int32_t type, const std::uint8_t* id,
                                                     const void* a, const void* b, const void* c) {
  return guarded(0, [&] { return lib() ? lib()->Set_tcp_ip_addr(type, id, a, b, c) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL Set_range_ip_addr(std::int32_t type, const std::uint8_t* id,
                                                       std::int32_t count, const void* ranges) {
  return guarded(0, [&] { return lib() ? lib()->Set_range_ip_addr(type, id, count, ranges) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL GetMac(std::int32_t type, const std::uint8_t* id) {
  return guarded(0, [&] { return lib() ? lib()->GetMac(type, id) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL ChangeKeyNow(std::int32_t type, const std::uint8_t* id) {
  return guarded(0, [&] { return lib() ? lib()->ChangeKeyNow(type, id) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL ChangeKeyNow_GPRS(std::int32_t code, const std::uint8_t* id) {
  return guarded(0, [&] { return lib() ? lib()->ChangeKeyNow_GPRS(code, id) : 0; });
}

TELVOR_API std::int32_t TELVOR_CDECL Send_CMD_GPRS(std::int32_t code, const std::uint8_t* id) {
  return guarded(0, [&] { return lib() ? lib()->Send_CMD_GPRS(code, id) : 0; });
}

// The host name, period, timeout and limit are forwarded unchanged; a missing library gives 0.
TELVOR_API std::int32_t TELVOR_CDECL Run_Pinger(std::int32_t type, const std::uint8_t* id,
                                                const char* hostName, std::int32_t period,
                                                std::int32_t timeout, std::int32_t limit) {
  return guarded(0, [&] {
    return lib() ? lib()->Run_Pinger(type, id, hostName, period, timeout, limit) : 0;
  });
}

}  // extern "C"
