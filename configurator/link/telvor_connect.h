// The configurator's connection to the communication library: loads it, hands it the settings
// record with the host callbacks, registers one device at a time, queues commands for it, and
// turns what the library reports into notifications for one consumer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "configurator/link/telvor_command.h"
#include "configurator/link/telvor_messages.h"
#include "telvor/api/telvor.h"

namespace kl40::link {

enum LinkState : std::uint8_t { kLinkUnloaded = 0, kLinkStarted = 2, kLinkRegistered = 4 };
enum DutyStateCode : std::uint8_t { kDutyNone = 0, kDutyDisrepair = 1, kDutyOn = 2 };

enum StartResult { kStartOk = 0, kStartNoLibrary = 1, kStartNoVersion = 2 };
enum RegisterResult { kRegisterOk = 0, kRegisterNoLibrary = 1, kRegisterBusy = 2 };
enum SendResult { kSendQueued = 0, kSendNoDevice = 1, kSendNotOnDuty = 2, kSendRefused = 3 };

// The settings record with the configurator's defaults (callback slots empty).
LinkSettings defaultLinkSettings();

// Block-transfer fields of the last received block of kind 8.
struct BlockHeader {
    std::uint8_t marker = 0;  // 3 once a block header was stored
    std::int32_t totalSize = 0;
    std::uint16_t blockSize = 0;
    std::uint16_t blockCount = 0;
    std::uint16_t blockPosition = 0;
};

class T_TELVOR_Connect {
public:
    // |target| receives every notification (may be null: then nothing is delivered).
    explicit T_TELVOR_Connect(NotificationQueue* target);
    ~T_TELVOR_Connect();
    T_TELVOR_Connect(const T_TELVOR_Connect&) = delete;
    T_TELVOR_Connect& operator=(const T_TELVOR_Connect&) = delete;

    int StartLink(const std::string& portListText);
    void StopLink();
    int RegisterDevice(const std::string& idText, const std::string& key1, const std::string& key2,
                       const std::string& key3, const std::string& key4, bool service = true);
    void UnregisterDevice();
    // |text| is the bytes sent to the device. Without |completion| the default completion
    // reports the waited-for command's status as notification 0x4CB.
    int SendCommand(const std::string& text, std::uint8_t protocol, CommandCompletion completion = {});
    std::uint8_t DutyState() const;
    // Copies the settings slots of a host record (its callback slots are not used).
    void SetSettings(const LinkSettings& settings);

    std::uint8_t linkState() const { return linkState_; }
    std::uint16_t waitedCommand() const;
    const std::string& version() const { return version_; }
    const std::string& registeredIdText() const { return idText_; }
    BlockHeader blockHeader() const;
    std::string blockFilePath() const;

    // Library file to load instead of the platform search (tests, kl40ctl --library).
    void setLibraryPath(const std::string& path) { libraryPath_ = path; }
    // Folder of block files; default: the program's data folder ($XDG_DATA_HOME/kl40).
    void setDataFolder(const std::string& folder) { dataFolder_ = folder; }

private:
    friend struct ConnectAccess;

    NotificationQueue* target_;
    std::string portListText_ = "10001";
    LinkSettings hostSettings_;
    std::uint8_t linkState_ = kLinkUnloaded;
    std::uint8_t dutyState_ = kDutyNone;       // under the callback lock
    std::uint16_t waitedNumber_ = 0;           // under the callback lock
    std::string idText_;
    std::array<std::string, 4> keyParts_;
    BlockHeader block_;                        // under the callback lock
    std::string blockFileName_;
    std::string dataFolder_;
    std::string libraryPath_;
    std::string version_;
};

}  // namespace kl40::link
