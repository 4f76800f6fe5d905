// The nineteen host callbacks handed to the library in the settings record.
#pragma once

#include <cstdint>

#include "configurator/link/telvor_text.h"
#include "telvor/api/telvor.h"

namespace kl40::link {

// Fills the nineteen callback slots of |settings|.
void fillCallbackTable(LinkSettings& settings);

// The completion used when SendCommand is given none: notification 0x4CB with the status for
// the command the connection object waits for.
void defaultCompletion(const DeviceId& id, std::uint8_t protocol, std::uint16_t number, std::uint8_t status);

}  // namespace kl40::link
