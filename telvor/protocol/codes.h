// The numbers the library reports to its host: device states, fault reasons, command statuses,
// channel types and trace directions. The C header (telvor/api/telvor.h) publishes the same values
// for hosts; the exports check at compile time that the two agree.
#pragma once

#include <cstdint>

namespace telvor {

// Device states reported through ZEB_SETHARDST and its service and serial variants.
inline constexpr std::int32_t kStateUnknown = 0;
inline constexpr std::int32_t ma_DISREPAIR = 64;
inline constexpr std::int32_t ma_DISRP_IMIT_UT = 70;
inline constexpr std::int32_t ma_DUTY = 96;
inline constexpr std::int32_t kStateDuplicate = 0x303;      // a session with this identifier and unit exists
inline constexpr std::int32_t kStateBadType = 0x304;        // the channel type is not 0 to 7
inline constexpr std::int32_t kStateDuplicateGprs = 0x306;  // as kStateDuplicate, channel type 6
inline constexpr std::int32_t kStateKeyChanged = 0x307;
inline constexpr std::int32_t kStateKeyChangeFailed = 0x308;

// Fault reasons sent with a state report.
inline constexpr std::int32_t kReasonBadChecksum = 1;
inline constexpr std::int32_t kReasonDecryption = 2;
inline constexpr std::int32_t kReasonOther = 241;

// Statuses passed to ZEB_CMD_RESULT.
inline constexpr std::int32_t kCmdAcknowledged = 1;        // kind 4 item for the command
inline constexpr std::int32_t kCmdRefused = 2;             // kind 5 item for the command
inline constexpr std::int32_t kCmdNoAcknowledgement = 3;   // nothing acknowledged in the wait
inline constexpr std::int32_t kCmdOthersAcknowledged = 4;  // other items of the packet acknowledged

// Channel types of the exported interface that the library itself serves.
inline constexpr int kChannelGprs = 6;
inline constexpr int kChannelSerial = 7;

// ZEB_TRACE directions.
inline constexpr std::int32_t kTraceReceived = 0;
inline constexpr std::int32_t kTraceSent = 1;

}  // namespace telvor
