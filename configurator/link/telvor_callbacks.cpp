/*
 * Implements the C callbacks the link library calls and turns them into Notifications posted to
 * the connection object's queue. fillCallbackTable stores the functions by slot in the settings
 * record. Each callback takes the recursive callbackLock before it reads the shared registration
 * record in g_records or the connection state behind g_connect. Log text goes out as WM_TELVOR_LOG
 * notifications, and notifications are dropped while g_connect is null or the connection has no
 * target queue.
 */
#include "configurator/link/telvor_callbacks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "common/text/cp1251.h"
#include "configurator/link/telvor_link_state.h"

namespace kl40::link {

// Registration record shared by the callbacks; while it is null, every registration check here
// fails.
std::unique_ptr<LinkRecords> g_records;
TelvorFunctions g_functions;
// Connection whose queue receives notifications and whose link state, identifier, duty state and
// block data the callbacks read and write; while it is null, notify does nothing.
T_TELVOR_Connect* g_connect = nullptr;

// A function-local static, so the mutex exists from its first use on any thread; being recursive,
// it can be taken again by the thread that already holds it.
std::recursive_mutex& callbackLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::recursive_mutex& queueLock() {
    static std::recursive_mutex lock;
    return lock;
}

void notify(Notification n) {
    if (!g_connect) return;
    if (NotificationQueue* target = ConnectAccess::target(*g_connect)) target->post(std::move(n));
}

void logLine(std::string text) {
    Notification n;
    n.code = WM_TELVOR_LOG;
    n.object = T_TELVOR_MessageDebugPrint{std::move(text)};
    notify(std::move(n));
}

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Matches only when the registration has the channel flag set and its first six identifier bytes
// equal id.
bool isRegistered(const std::uint8_t* id, std::uint8_t flag) {
    if (!id || !g_records) return false;
    const RegistrationRecord& reg = g_records->registration;
    return (reg.flags & flag) && std::memcmp(reg.id.data(), id, 6) == 0;
}

// The same six-byte comparison, without the channel flag.
bool sameAsRegistered(const std::uint8_t* id) {
    return id && g_records && std::memcmp(g_records->registration.id.data(), id, 6) == 0;
}

// In link state 4, for the identifier the connection object registered.
bool isConnectDevice(const std::uint8_t* id) {
    // Only in the registered link state; the connection's identifier text is parsed and compared
    // on six bytes.
    if (!g_connect || !id || ConnectAccess::linkState(*g_connect) != kLinkRegistered) return false;
    return std::memcmp(id, parseId(ConnectAccess::idText(*g_connect)).data(), 6) == 0;
}

std::string callLine(const char* name, const std::string& args) {
    return timeStamp() + " TELVOR_CALL :=\"" + name + "(" + args + ")\"";
}

// State 0x40 maps to kDutyDisrepair, 0x60 to kDutyOn and any other value to kDutyNone.
std::uint8_t dutyOf(std::uint16_t state) {
    if (state == 0x40) return kDutyDisrepair;
    if (state == 0x60) return kDutyOn;
    return kDutyNone;
}

void reportState(const std::uint8_t* id, std::uint16_t state) {
    if (!g_connect) return;
    // The duty state is stored on every call, but the state notification is posted only for the
    // connection's own device.
    ConnectAccess::dutyState(*g_connect) = dutyOf(state);
    if (isConnectDevice(id)) notify({WM_TELVOR_STATE, state, 0, {}});
}

int32_t cipher(const char* name, std::uint8_t flag, const std::uint8_t* id, std::uint8_t* key, int32_t* len) {
    Guard lock(callbackLock());
    // The key is copied only for an identifier registered on this channel, at most 32 bytes; e.g.
    // *len 16 copies 16 and *len 48 copies 32. The call is logged and returns 1 either way.
    if (key && len && *len > 0 && isRegistered(id, flag)) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*len), 32);
        std::memcpy(key, g_records->registration.key.data(), n);
    }
    const std::string lenText = len ? std::to_string(*len) : "NULL";
    logLine(callLine(name, idText(id) + "," + (len ? keyText(key, *len) : "NULL") + "," + lenText));
    return 1;
}

std::string dataAsCharacters(const std::uint8_t* data, int32_t len) {
    if (!data || len <= 0) return {};
    // The len bytes are taken as raw CP1251 text, zero bytes are replaced, and the result is
    // converted to UTF-8.
    std::string raw(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    for (char& c : raw) {
        if (c == '\0') c = ' ';  // a zero byte would end the line for a C reader
    }
    return cp1251_to_utf8(raw);
}

// Little-endian 16-bit read: bytes 0x2C,0x01 give 300.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The connection's data folder comes first, then XDG_DATA_HOME/kl40, then HOME/.local/share/kl40,
// then the relative folder kl40.
std::string dataFolderPath() {
    if (g_connect && !ConnectAccess::dataFolder(*g_connect).empty()) return ConnectAccess::dataFolder(*g_connect);
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/kl40";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kl40";
    return "kl40";
}

// A block of a multi-block transfer: header at 12..23, the block's bytes from 24.
void storeBlock(const std::uint8_t* id, const std::uint8_t* data, int32_t len) {
    if (!g_connect || !data || len < 24) return;
    BlockHeader& h = ConnectAccess::block(*g_connect);
    std::int32_t total;
    // The total size is copied as raw bytes in host order, which avoids an unaligned read; the
    // 16-bit fields are read explicitly little-endian.
    std::memcpy(&total, data + 12, 4);
    h.marker = 3;
    h.totalSize = total;
    h.blockSize = le16(data + 16);
    h.blockCount = le16(data + 18);
    h.blockPosition = le16(data + 20);

    const std::string folder = dataFolderPath();
    std::error_code ec;
    // Directory errors are ignored here; if the open below fails, the call simply ends.
    std::filesystem::create_directories(folder, ec);
    std::string& path = ConnectAccess::blockFileName(*g_connect);
    path = folder + "/" + idText(id) + ".blk";
    // Block position 0 creates or truncates the file; later positions open the existing file for
    // update.
    std::FILE* f = std::fopen(path.c_str(), h.blockPosition != 0 ? "r+b" : "w+b");
    if (!f) return;
    logLine("HeadData:= All_Size=" + std::to_string(h.totalSize) + " Block_Size=" + std::to_string(h.blockSize) +
            " Block_Num=" + std::to_string(h.blockCount) + " Block_Poz=" + std::to_string(h.blockPosition));
    // Never past the datagram: a block size beyond the bytes received is a short write.
    const std::size_t available = static_cast<std::size_t>(len - 24);
    const std::size_t wanted = h.blockSize;
    std::size_t written = 0;
    // Every block is appended at the end, whatever its position, so blocks are stored in arrival
    // order.
    if (std::fseek(f, 0, SEEK_END) == 0) written = std::fwrite(data + 24, 1, std::min(available, wanted), f);
    const bool closed = std::fclose(f) == 0;
    // Notifies only when the full block size was written and the file closed, with 4 when the
    // position equals the block count and 3 otherwise; e.g. block size 512 with 400 bytes
    // available writes 400 and posts nothing.
    if (written == wanted && closed) notify({WM_TELVOR_BLOCK, h.blockCount == h.blockPosition ? 4 : 3, 0, {}});
}

// These six callbacks only take the lock and return 0.
int32_t TELVOR_CDECL onHasBlock(int32_t, const uint8_t*, int32_t, int32_t) { Guard l(callbackLock()); return 0; }
int32_t TELVOR_CDECL onReadData(int32_t, const uint8_t*, const uint8_t*, int32_t, int32_t) { Guard l(callbackLock()); return 0; }
int32_t TELVOR_CDECL onNotify(int32_t, const uint8_t*, void*) { Guard l(callbackLock()); return 0; }
int32_t TELVOR_CDECL onComRead(const ComSettings*, const uint8_t*, int32_t, int32_t) { Guard l(callbackLock()); return 0; }
int32_t TELVOR_CDECL onComEvent(const ComEvent*) { Guard l(callbackLock()); return 0; }
int32_t TELVOR_CDECL onSetHardStCom(const ComSettings*, int32_t, int32_t) { Guard l(callbackLock()); return 0; }

int32_t TELVOR_CDECL onGetCommand() {
    Guard lock(callbackLock());
    logLine("ZEB_GET_COMMAND:Запрос команды");
    return 0;
}

int32_t TELVOR_CDECL onGetCypher(int32_t, const uint8_t* id, uint8_t* key, int32_t* len, int32_t) {
    return cipher("ZEB_GET_CYPHER", kDataChannel, id, key, len);
}

int32_t TELVOR_CDECL onGetCypherSvc(int32_t, const uint8_t* id, uint8_t* key, int32_t* len, int32_t) {
    return cipher("ZEB_GET_CYPHER_SVC", kServiceChannel, id, key, len);
}

int32_t TELVOR_CDECL onRead(int32_t, const uint8_t* id, int32_t, const uint8_t* data, int32_t len) {
    Guard lock(callbackLock());
    logLine(callLine("ZEB_READ", idText(id) + "," + dataText(data, len) + "," + std::to_string(len)));
    return 0;
}

// An unregistered identifier is only logged. A registered one sets both data and service states,
// drops its queued commands unless the state is 0x60, and reports the state.
int32_t TELVOR_CDECL onSetHardSt(int32_t, const uint8_t* id, int32_t, int32_t stateArg, int32_t, int32_t, int32_t) {
    Guard lock(callbackLock());
    if (!id) return 0;
    const auto state = static_cast<std::uint16_t>(stateArg);
    if (isRegistered(id, kDataChannel)) {
        RegistrationRecord& reg = g_records->registration;
        reg.dataState = state;
        reg.serviceState = state;
        if (state != 0x60) DropCommands(reg.id);
        reportState(id, state);
        logLine(timeStamp() + " TELVOR_SETHARDST :=\"" + idText(id) + stateText(state) + reg.channelText + ")\"");
    }
    logLine(callLine("ZEB_SETHARDST", idText(id) + "," + stateText(state)));
    return 0;
}

int32_t TELVOR_CDECL onSetHardStSvc(int32_t, const uint8_t* id, int32_t, int32_t stateArg, int32_t, int32_t, int32_t) {
    Guard lock(callbackLock());
    // Service-state changes for other identifiers return without logging; for the registered one
    // only the service state is stored.
    if (!isRegistered(id, kServiceChannel)) return 0;
    const auto state = static_cast<std::uint16_t>(stateArg);
    g_records->registration.serviceState = state;
    reportState(id, state);
    logLine(callLine("ZEB_SETHARDST_SVC", idText(id) + "," + stateText(state)));
    return 0;
}

int32_t TELVOR_CDECL onNewId(int32_t kind, const uint8_t* id) {
    Guard lock(callbackLock());
    if (!id) return 0;
    // Every non-null identifier is posted with its kind, unfiltered.
    Notification n{WM_TELVOR_NEW_ID, 0, 0, T_TELVOR_MessageNewID{idText(id), static_cast<std::uint8_t>(kind)}};
    notify(std::move(n));
    return 0;
}

int32_t TELVOR_CDECL onTrace(int32_t, const uint8_t* id, const uint8_t* ip4, int32_t port, const uint8_t* data,
                             int32_t len, int32_t direction) {
    Guard lock(callbackLock());
    // Traces for any device other than the connection's registered one are dropped.
    if (!isConnectDevice(id)) return 0;
    T_TELVOR_MessageDebug m;
    m.id = idText(id);
    if (ip4) {
        char ip[20];
        std::snprintf(ip, sizeof ip, "%03u.%03u.%03u.%03u", ip4[0], ip4[1], ip4[2], ip4[3]);
        m.ip = ip;
    }
    m.port = static_cast<std::uint16_t>(port);
    // The length is clamped to 0..kMessageBytes, and is 0 when data is null, so at most
    // kMessageBytes bytes are copied.
    m.length = std::clamp<int32_t>(data ? len : 0, 0, kMessageBytes);
    if (m.length > 0) m.bytes.assign(data, data + m.length);
    // The library reports 0 for a packet it received, 1 for one it sent.
    m.direction = direction == 0 ? 1 : 0;
    notify({WM_TELVOR_DEBUG_Func, 0, 0, std::move(m)});
    // After a packet the library sent, untaken commands for this identifier are announced.
    if (direction == 1) AnnounceUntakenCommands(id);
    return 0;
}

int32_t TELVOR_CDECL onReadGprs(int32_t kindArg, const uint8_t* id, const uint8_t* data, int32_t len) {
    Guard lock(callbackLock());
    if (!id) return 0;
    const auto kind = static_cast<std::uint8_t>(kindArg);
    // Only the registered identifier's data is dispatched: kind 7 as short data when the first
    // byte is '0', '1' or '2', kind 8 to the block file, and other kinds as a data message. Every
    // call is logged.
    if (sameAsRegistered(id)) {
        if (kind == 7) {
            if (data && len >= 1 && (data[0] == '0' || data[0] == '1' || data[0] == '2'))
                notify({WM_TELVOR_SHORT_DATA, data[0], len >= 2 ? data[1] : 0, {}});
        } else if (kind == 8) {
            storeBlock(id, data, len);
        } else {
            T_TELVOR_MessageData m;
            m.id = idText(id);
            m.kind = kind;
            m.length = std::clamp<int32_t>(data ? len : 0, 0, kMessageBytes);
            if (m.length > 0) m.bytes.assign(data, data + m.length);
            notify({WM_TELVOR_DATA, 0, 0, std::move(m)});
        }
    }
    logLine(callLine("ZEB_READ_GPRS", idText(id) + "," + dataText(data, len) + "," + std::to_string(len)));
    // The same data is logged again as text converted from CP1251.
    logLine(timeStamp() + "ТЕКСТ :=\"" + dataAsCharacters(data, len));
    return 0;
}

int32_t TELVOR_CDECL onGetCmdGprs(int32_t protocol, const uint8_t* id, uint8_t* record, int32_t mark) {
    Guard lock(callbackLock());
    // With a null identifier or record, 0 is returned without asking for a command.
    if (!id || !record) return 0;
    return getCommandForLibrary(static_cast<std::uint8_t>(protocol), id, record, mark);
}

int32_t TELVOR_CDECL onCmdResult(int32_t protocol, const uint8_t* id, const uint8_t* record, int32_t status) {
    Guard lock(callbackLock());
    if (!id || !record) return 0;
    commandResultFromLibrary(static_cast<std::uint8_t>(protocol), id, record, static_cast<std::uint8_t>(status));
    return 0;
}

int32_t TELVOR_CDECL onLog(const char* text) {
    Guard lock(callbackLock());
    if (text) logLine(cp1251_to_utf8(text));
    return 0;
}

int32_t TELVOR_CDECL onError(const char* text) {
    Guard lock(callbackLock());
    if (text) logLine(cp1251_to_utf8(text));
    return 0;
}

}  // namespace

// Fills slots 0 to 18 with one callback each, each function pointer cast to void*.
void fillCallbackTable(LinkSettings& s) {
    s.callback[0] = reinterpret_cast<void*>(&onHasBlock);
    s.callback[1] = reinterpret_cast<void*>(&onReadData);
    s.callback[2] = reinterpret_cast<void*>(&onGetCommand);
    s.callback[3] = reinterpret_cast<void*>(&onNotify);
    s.callback[4] = reinterpret_cast<void*>(&onGetCypher);
    s.callback[5] = reinterpret_cast<void*>(&onRead);
    s.callback[6] = reinterpret_cast<void*>(&onSetHardSt);
    s.callback[7] = reinterpret_cast<void*>(&onNewId);
    s.callback[8] = reinterpret_cast<void*>(&onTrace);
    s.callback[9] = reinterpret_cast<void*>(&onReadGprs);
    s.callback[10] = reinterpret_cast<void*>(&onGetCmdGprs);
    s.callback[11] = reinterpret_cast<void*>(&onCmdResult);
    s.callback[12] = reinterpret_cast<void*>(&onLog);
    s.callback[13] = reinterpret_cast<void*>(&onError);
    s.callback[14] = reinterpret_cast<void*>(&onComRead);
    s.callback[15] = reinterpret_cast<void*>(&onComEvent);
    s.callback[16] = reinterpret_cast<void*>(&onSetHardStCom);
    s.callback[17] = reinterpret_cast<void*>(&onGetCypherSvc);
    s.callback[18] = reinterpret_cast<void*>(&onSetHardStSvc);
}

// Posts command done with the status only when the completed number is the one the connection
// waits for; for the registered identifier, the waited number is cleared after every completion,
// matched or not.
void defaultCompletion(const DeviceId& id, std::uint8_t, std::uint16_t number, std::uint8_t status) {
    Guard lock(callbackLock());
    if (!g_connect || !sameAsRegistered(id.data())) return;
    std::uint16_t& waited = ConnectAccess::waitedNumber(*g_connect);
    if (waited == number) notify({WM_TELVOR_COMMAND_DONE, status, 0, {}});
    waited = 0;
}

}  // namespace kl40::link
