// The host's queue of text commands for a device: the library is told that commands wait
// (Send_CMD_GPRS), pulls them one at a time, marks the one it took and reports the device's
// verdict. A refused or unanswered command is handed out again, at most three sends in all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configurator/link/telvor_text.h"

namespace kl40::link {

inline constexpr std::size_t kCommandTextCapacity = 600;
inline constexpr std::uint8_t kLinkProtocol = 17;  // protocol byte of the link window's commands

// Called once when an entry leaves the queue.
using CommandCompletion =
    std::function<void(const DeviceId& id, std::uint8_t protocol, std::uint16_t number, std::uint8_t status)>;

struct T_TELVOR_Command {
    DeviceId id{};
    // 0 never taken; > 0 taken that many times, not answered; < 0 taken that many times and
    // waiting to be taken again.
    std::int32_t sendCount = 0;
    std::uint8_t protocol = 0;
    CommandCompletion completion;
    std::uint16_t number = 0;
    std::uint8_t sequence = 0;
    std::string text;  // the bytes sent, at most 600
};

// Owning list in insertion order. Guarded by the queue lock.
using T_TELVOR_CommandList = std::vector<std::unique_ptr<T_TELVOR_Command>>;

// Queues |text| for the device |idText| and announces it to the library. Returns the command's
// number, or 0 when nothing was queued (no library, no Send_CMD_GPRS, or a text over 600 bytes).
std::uint16_t AddCommand(const std::string& idText, const std::string& text, std::uint8_t protocol,
                         CommandCompletion completion);

// After the library sent the device |id| a packet: announces again every entry of |id| it has not
// taken. The library takes an announcement only once it has answered the device (it builds a
// command packet on its last reply) and forgets one made earlier, as when a device's first packet
// after registration asks for no answer; without this such a command would wait forever.
void AnnounceUntakenCommands(const std::uint8_t* id);

// Removes every entry of |id|, each completed with status 1.
void DropCommands(const DeviceId& id);

// Bodies of the two library callbacks (the caller holds the callback lock).
int32_t getCommandForLibrary(std::uint8_t protocol, const std::uint8_t* id, std::uint8_t* record, int32_t mark);
void commandResultFromLibrary(std::uint8_t protocol, const std::uint8_t* id, const std::uint8_t* record,
                              std::uint8_t status);

}  // namespace kl40::link
