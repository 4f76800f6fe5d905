// Process-wide records the plain-function callbacks reach without an object: the two locks, the
// working settings record, the registration record, the command queue and its counters, the
// function table, and the reference to the one connection object. Internal to the link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "configurator/link/telvor_command.h"
#include "configurator/link/telvor_connect.h"
#include "configurator/link/telvor_library.h"
#include "configurator/link/telvor_messages.h"
#include "telvor/api/telvor.h"

namespace kl40::link {

struct RegistrationRecord {
    std::uint8_t flags = 0;  // bit 0: data channel (Open), bit 1: service channel (Open_svc)
    DeviceId id{};
    DeviceKey key{};
    std::uint16_t dataState = 0;
    std::uint16_t serviceState = 0;
    std::string channelText;
};

inline constexpr std::uint8_t kDataChannel = 1;
inline constexpr std::uint8_t kServiceChannel = 2;

struct LinkRecords {
    LinkSettings settings{};
    RegistrationRecord registration;
    std::vector<std::uint16_t> ports;
    T_TELVOR_CommandList commands;
    std::uint16_t nextNumber = 1;
    std::uint8_t nextSequence = 1;
};

// Taken by every callback for its whole body and around Send_CMD_GPRS. Recursive: the library
// may call a callback on the host thread inside an export the host calls under this lock.
std::recursive_mutex& callbackLock();
// Guards the command list. Always taken after the callback lock, never before it.
std::recursive_mutex& queueLock();

// Exist from StartLink to unload (null otherwise).
extern std::unique_ptr<LinkRecords> g_records;
extern TelvorFunctions g_functions;
// The connection object while it exists.
extern T_TELVOR_Connect* g_connect;

// The callbacks' way into the connection object's fields (under the callback lock).
struct ConnectAccess {
    static std::uint8_t& linkState(T_TELVOR_Connect& c) { return c.linkState_; }
    static std::uint8_t& dutyState(T_TELVOR_Connect& c) { return c.dutyState_; }
    static std::uint16_t& waitedNumber(T_TELVOR_Connect& c) { return c.waitedNumber_; }
    static const std::string& idText(T_TELVOR_Connect& c) { return c.idText_; }
    static BlockHeader& block(T_TELVOR_Connect& c) { return c.block_; }
    static std::string& blockFileName(T_TELVOR_Connect& c) { return c.blockFileName_; }
    static const std::string& dataFolder(T_TELVOR_Connect& c) { return c.dataFolder_; }
    static NotificationQueue* target(T_TELVOR_Connect& c) { return c.target_; }
};

// A log line to the consumer (notification 0x4C8). Caller holds the callback lock.
void logLine(std::string text);
// A notification to the consumer. Caller holds the callback lock.
void notify(Notification n);

}  // namespace kl40::link
