/*
 * Drives the library's life cycle for the one connection object. StartLink builds g_records with
 * the settings and callback table, parses the port list, loads and resolves the library, then
 * calls InitLib and ListPort. RegisterDevice opens one device's data or service channel, and
 * SendCommand queues commands for it through AddCommand. UnregisterDevice and StopLink close the
 * channels and unload the library. linkState_ moves from 0 (unloaded) to 2 (started) to 4
 * (registered), and the callbacks reach this object through g_connect, which the constructor sets
 * and the destructor clears.
 */
#include "configurator/link/telvor_connect.h"

#include <cstdlib>
#include <cstring>

#include "configurator/link/telvor_callbacks.h"
#include "configurator/link/telvor_link_state.h"

namespace kl40::link {

namespace {

// File-wide, so a library left loaded in state 0 can still be unloaded by a later StartLink or by
// the destructor.
TelvorLibrary g_library;

// Settings defaults by byte offset 20..128.
constexpr std::int32_t kDefaults[] = {300,  2000,  3000,  10000, 0,     1,     3,     3,
                                      5,    3,     1000,  5,     10,    20000, 1000,  500,
                                      0,    30000, 30000, 10000, 10,    10000, 300,   5,
                                      5,    80000, 90000, 300};

std::vector<std::string> splitPorts(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // Empty items are dropped: "10001,,10002," yields two items, and an empty text yields none.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// A decimal port number 1..65535 (surrounding blanks allowed), or 0.
std::uint16_t portNumber(const std::string& item) {
    // Only spaces count as blanks; a tab makes the item invalid.
    std::size_t b = item.find_first_not_of(' ');
    std::size_t e = item.find_last_not_of(' ');
    if (b == std::string::npos) return 0;
    const std::string digits = item.substr(b, e - b + 1);
    // Rejecting more than five digits before the loop keeps value at most 99999, so it cannot
    // overflow; "0" and "70000" both give 0.
    if (digits.empty() || digits.size() > 5) return 0;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// A library without TELVOR_Version stays loaded (and initialised) in link state 0; it is closed
// and unloaded before the next start and when the connection object goes.
void unloadLeftover() {
    if (!g_library.loaded()) return;
    // A null InitLib with a non-null CloseLib means StartLink called InitLib and then cleared it,
    // so only an initialised library gets CloseLib.
    if (g_functions.CloseLib && !g_functions.InitLib) g_functions.CloseLib();
    g_functions = {};
    g_library.unload();
    // Taken in the required order, callback lock before queue lock.
    std::lock_guard cb(callbackLock());
    std::lock_guard q(queueLock());
    g_records.reset();
}

}  // namespace

LinkSettings defaultLinkSettings() {
    LinkSettings s{};
    // Slot 0 carries the record's size; the defaults fill slots 5 onward, since slot 5 starts at
    // byte offset 20.
    s.slot[0] = static_cast<std::int32_t>(sizeof(LinkSettings));
    for (std::size_t i = 0; i < std::size(kDefaults); ++i) s.slot[5 + i] = kDefaults[i];
    return s;
}

T_TELVOR_Connect::T_TELVOR_Connect(NotificationQueue* target)
    : target_(target), hostSettings_(defaultLinkSettings()) {
    std::lock_guard lock(callbackLock());
    // A later object would take g_connect over; the destructor clears it only while it still
    // points here.
    g_connect = this;
}

T_TELVOR_Connect::~T_TELVOR_Connect() {
    // The channels are closed first, StopLink then unloads a started library, and unloadLeftover
    // handles one left loaded in state 0.
    if (linkState_ == kLinkRegistered) UnregisterDevice();
    StopLink();
    unloadLeftover();
    std::lock_guard lock(callbackLock());
    if (g_connect == this) g_connect = nullptr;
}

void T_TELVOR_Connect::SetSettings(const LinkSettings& settings) {
    // Copies every slot, but StartLink takes only slots 2 to 32 from this copy.
    std::memcpy(hostSettings_.slot, settings.slot, sizeof hostSettings_.slot);
}

int T_TELVOR_Connect::StartLink(const std::string& portListText) {
    StopLink();
    idText_.clear();
    keyParts_ = {};
    portListText_ = portListText;

    // After StopLink, this removes a library a previous start left loaded without TELVOR_Version.
    unloadLeftover();
    {
        std::lock_guard lock(callbackLock());
        auto records = std::make_unique<LinkRecords>();
        records->settings = defaultLinkSettings();
        // Offsets 8 to 128 come from the host's record; 0 (size) and 4 stay as they are.
        std::memcpy(&records->settings.slot[2], &hostSettings_.slot[2], 31 * sizeof(std::int32_t));
        // Filled after the copy, so the copy cannot overwrite a callback slot.
        fillCallbackTable(records->settings);
        g_records = std::move(records);
    }
    std::vector<std::uint16_t> ports;
    for (const std::string& item : splitPorts(portListText)) {
        const std::uint16_t port = portNumber(item);
        if (port) {
            ports.push_back(port);
        } else {
            std::lock_guard lock(callbackLock());
            // An invalid item such as "abc" or "0" is logged and skipped; the other ports are
            // still used.
            logLine(timeStamp() + " Порт пропущен: \"" + item + "\" не номер порта 1..65535");
        }
    }
    {
        std::lock_guard lock(callbackLock());
        g_records->ports = ports;
    }

    // On failure the records are dropped and linkState_ stays 0, as StopLink set it.
    if (!g_library.load(libraryPath_)) {
        g_functions = {};
        std::lock_guard lock(callbackLock());
        g_records.reset();
        return kStartNoLibrary;
    }
    TelvorFunctions table;
    g_library.resolve(table);
    // Published before InitLib, so code reaching g_functions during that call sees the resolved
    // table.
    g_functions = table;

    int result = kStartOk;
    if (g_functions.TELVOR_Version) {
        const char* text = g_functions.TELVOR_Version();
        version_ = text ? text : "";
    } else {
        // The library stays loaded and InitLib still runs, but the state stays 0; unloadLeftover
        // cleans it up later.
        result = kStartNoVersion;
    }
    if (g_functions.InitLib && g_functions.CloseLib) {
        g_functions.InitLib(&g_records->settings);
        // InitLib is called only when CloseLib exists, and clearing it afterwards records that
        // CloseLib is now due.
        g_functions.InitLib = nullptr;
    }
    if (g_functions.ListPort && !ports.empty()) {
        // Skipped for an empty port list; cleared after the call so it runs once per load.
        g_functions.ListPort(6, ports.data(), static_cast<int32_t>(ports.size()));
        g_functions.ListPort = nullptr;
    }
    linkState_ = result == kStartOk ? kLinkStarted : kLinkUnloaded;
    return result;
}

void T_TELVOR_Connect::StopLink() {
    if (linkState_ == kLinkStarted) {
        RegistrationRecord& reg = g_records->registration;
        // The service channel is closed before the data channel, and each flag is cleared whether
        // or not its close export exists.
        if ((reg.flags & kServiceChannel) && g_functions.Close_svc) g_functions.Close_svc(6, reg.id.data(), 0);
        reg.flags &= static_cast<std::uint8_t>(~kServiceChannel);
        if ((reg.flags & kDataChannel) && g_functions.Close) g_functions.Close(6, reg.id.data(), 0, nullptr);
        reg.flags &= static_cast<std::uint8_t>(~kDataChannel);
        if (g_functions.CloseLib && !g_functions.InitLib) g_functions.CloseLib();
        g_functions = {};
        g_library.unload();
        std::lock_guard cb(callbackLock());
        std::lock_guard q(queueLock());
        // Entries go without a completion call: nobody waits for them any more.
        g_records.reset();
    }
    linkState_ = kLinkUnloaded;
}

int T_TELVOR_Connect::RegisterDevice(const std::string& idText, const std::string& key1,
                                     const std::string& key2, const std::string& key3,
                                     const std::string& key4, bool service) {
    // The id and keys are stored even when the call is refused below.
    idText_ = idText;
    keyParts_ = {key1, key2, key3, key4};
    if (linkState_ == kLinkUnloaded) return kRegisterNoLibrary;
    if (linkState_ == kLinkRegistered) return kRegisterBusy;
    const DeviceId id = parseId(idText);
    const std::uint8_t flag = service ? kServiceChannel : kDataChannel;
    {
        std::lock_guard lock(callbackLock());
        RegistrationRecord& reg = g_records->registration;
        // The same device with this channel already open is refused; a different id replaces the
        // registration record.
        if (reg.id == id && (reg.flags & flag)) return kRegisterBusy;
        reg.id = id;
        reg.key = assembleKey(key1, key2, key3, key4);
        if (service) reg.serviceState = 0;
        else reg.dataState = 0;
        reg.channelText = "???";
        reg.flags |= flag;
        // The library may ask for the key inside Open_svc: the state is 4 before it is called.
        linkState_ = kLinkRegistered;
    }
    const std::uint8_t* idBytes = g_records->registration.id.data();
    if (service) {
        // A missing Open or Open_svc still returns kRegisterOk with the state at 4.
        if (g_functions.Open_svc) g_functions.Open_svc(6, idBytes, 0);
    } else if (g_functions.Open) {
        g_functions.Open(6, idBytes, 0);
    }
    return kRegisterOk;
}

void T_TELVOR_Connect::UnregisterDevice() {
    if (linkState_ != kLinkRegistered) return;
    RegistrationRecord& reg = g_records->registration;
    // Each channel's state and flag are cleared only after its close call returns.
    if (g_functions.Close && (reg.flags & kDataChannel)) {
        g_functions.Close(6, reg.id.data(), 0, nullptr);
        std::lock_guard lock(callbackLock());
        reg.dataState = 0;
        reg.flags &= static_cast<std::uint8_t>(~kDataChannel);
    }
    if (g_functions.Close_svc && (reg.flags & kServiceChannel)) {
        g_functions.Close_svc(6, reg.id.data(), 0);
        std::lock_guard lock(callbackLock());
        reg.serviceState = 0;
        reg.flags &= static_cast<std::uint8_t>(~kServiceChannel);
    }
    std::lock_guard lock(callbackLock());
    linkState_ = kLinkStarted;
    dutyState_ = kDutyNone;
}

int T_TELVOR_Connect::SendCommand(const std::string& text, std::uint8_t protocol, CommandCompletion completion) {
    if (linkState_ != kLinkRegistered) return kSendNoDevice;
    // Held across queuing and taking the number, so that a completion that comes back at once
    // still finds the number it belongs to.
    std::lock_guard lock(callbackLock());
    const RegistrationRecord& reg = g_records->registration;
    if (!(reg.flags & (kDataChannel | kServiceChannel))) return kSendNotOnDuty;
    // At least one channel's state must equal 0x60.
    if (reg.dataState != 0x60 && reg.serviceState != 0x60) return kSendNotOnDuty;
    if (!completion) completion = defaultCompletion;
    const std::uint16_t number = AddCommand(idText(reg.id.data()), text, protocol, std::move(completion));
    if (number == 0) return kSendRefused;
    // Read by the default completion to match the status to this command.
    waitedNumber_ = number;
    return kSendQueued;
}

std::uint8_t T_TELVOR_Connect::DutyState() const {
    // Callbacks write these fields under the same lock, so each getter returns a copy taken under
    // it.
    std::lock_guard lock(callbackLock());
    return dutyState_;
}

std::uint16_t T_TELVOR_Connect::waitedCommand() const {
    std::lock_guard lock(callbackLock());
    return waitedNumber_;
}

BlockHeader T_TELVOR_Connect::blockHeader() const {
    std::lock_guard lock(callbackLock());
    return block_;
}

std::string T_TELVOR_Connect::blockFilePath() const {
    std::lock_guard lock(callbackLock());
    return blockFileName_;
}

}  // namespace kl40::link
