/*
 * Turns a packet trace into one row of the trace list and tests identifiers against the filter.
 * debugRow fills the fixed columns from the trace record, then cuts the held bytes into the
 * packet-layout spans.
 */
#include "configurator/link/debug_rows.h"

#include <algorithm>

#include "configurator/link/telvor_text.h"

namespace kl40::link {

DebugRow debugRow(const T_TELVOR_MessageDebug& m, const std::string& time) {
    DebugRow row;
    row.received = m.direction == 1;
    auto set = [&](int col, std::string text) {
        row.cells[static_cast<std::size_t>(col)] = std::move(text);
        row.present[static_cast<std::size_t>(col)] = true;
    };
    set(kColDirection, "");
    set(kColId, m.id);
    set(kColTime, time);
    set(kColPeer, m.ip + ":" + std::to_string(m.port));
    set(kColLength, std::to_string(m.length));
    // Only bytes that are both counted by length and actually held are shown; e.g. length 20 with
    // 15 bytes held gives n 15, so the tag span stops at byte 14 and the body span is skipped.
    const int n = std::min<int>(m.length, static_cast<int>(m.bytes.size()));
    struct Span { int col, first, last; };  // last -1: to the end
    for (const Span s : {Span{kColIdent, 0, 5}, Span{kColCipher, 6, 6}, Span{kColIdentCipher, 7, 12},
                         Span{kColTag, 13, 16}, Span{kColBody, 17, -1}}) {
        if (s.first >= n) continue;
        const int end = s.last < 0 ? n - 1 : std::min(s.last, n - 1);
        set(s.col, dataText(m.bytes.data() + s.first, end - s.first + 1));
    }
    return row;
}

bool passesFilter(const std::string& id, const std::vector<std::string>& filter) {
    if (filter.empty()) return true;
    const std::string digits = hexDigitsOf(id);
    for (const std::string& entry : filter)
        if (hexDigitsOf(entry) == digits) return true;
    return false;
}

}  // namespace kl40::link
