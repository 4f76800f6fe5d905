// The debug window's rows without widgets: a packet trace spread over the columns of the packet
// layout, and the identifier filter.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "configurator/link/telvor_messages.h"

namespace kl40::link {

// Column order of the trace list.
enum DebugColumn { kColDirection, kColId, kColTime, kColPeer, kColLength, kColIdent, kColCipher, kColIdentCipher,
                   kColTag, kColBody, kDebugColumnCount };

struct DebugColumnSpec {
    const char* caption;
    int width;  // pixels; 0 = hidden but filled
};
inline constexpr std::array<DebugColumnSpec, kDebugColumnCount> kDebugColumns{{
    {"Напр", 40}, {"ID", 0}, {"Время", 96}, {"IP:порт", 10}, {"N", 28}, {"Идентификатор", 0},
    {"Ш", 0}, {"Идентификатор (Ш)", 0}, {"T", 90}, {"Тело", 755}}};

struct DebugRow {
    bool received = false;  // direction 1: received by the host side
    std::array<std::string, kDebugColumnCount> cells;  // the direction cell stays empty (image)
    std::array<bool, kDebugColumnCount> present{};     // a column past the packet is left out
};

DebugRow debugRow(const T_TELVOR_MessageDebug& m, const std::string& time);

// True when |id| (12 hex digits) passes |filter| (entries as shown, "-" not counted).
bool passesFilter(const std::string& id, const std::vector<std::string>& filter);

}  // namespace kl40::link
