// What the link tells its consumer (the link window or a command-line tool): notifications with
// their codes and message objects, and the queue that carries them from the library's threads to
// the consumer's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace kl40::link {

// Notification codes (window message numbers of the original host).
enum : std::uint32_t {
    WM_TELVOR_LOG = 0x4C8,         // T_TELVOR_MessageDebugPrint
    WM_TELVOR_STATE = 0x4C9,       // wParam = state code
    WM_TELVOR_DEBUG_Func = 0x4CA,  // T_TELVOR_MessageDebug
    WM_TELVOR_COMMAND_DONE = 0x4CB,  // wParam = command status
    WM_TELVOR_SHORT_DATA = 0x4CE,  // wParam = first data byte, lParam = second
    WM_TELVOR_BLOCK = 0x4E5,       // wParam 3 (more blocks follow) or 4 (last block)
    WM_TELVOR_NEW_ID = 0x4E7,      // T_TELVOR_MessageNewID
    WM_TELVOR_DATA = 0x4E8,        // T_TELVOR_MessageData
};

inline constexpr int kMessageBytes = 1024;

struct T_TELVOR_MessageDebugPrint {
    std::string text;  // UTF-8
};

struct T_TELVOR_MessageNewID {
    std::string id;  // 12 hex digits
    std::uint8_t kind = 0;
};

struct T_TELVOR_MessageDebug {
    std::string id;
    std::string ip;  // "127.000.000.001"
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;  // at most 1024
    std::int32_t length = 0;          // at most 1024
    std::uint8_t direction = 0;       // 1 = received by the host side, 0 = sent
};

struct T_TELVOR_MessageData {
    std::string id;
    std::uint8_t kind = 0;
    std::int32_t length = 0;          // at most 1024
    std::vector<std::uint8_t> bytes;  // at most 1024
};

using MessageObject = std::variant<std::monostate, T_TELVOR_MessageDebugPrint, T_TELVOR_MessageNewID,
                                   T_TELVOR_MessageDebug, T_TELVOR_MessageData>;

struct Notification {
    std::uint32_t code = 0;
    std::int32_t wParam = 0;
    std::int32_t lParam = 0;
    MessageObject object;  // owned by the notification: freed exactly once, with it
};

// Library threads post; the consumer's thread drains. Posting never waits for the consumer, so
// a thread that holds the callback or queue lock is never blocked by the GUI thread.
class NotificationQueue {
public:
    void post(Notification n);
    // Everything posted so far, in posting order.
    std::deque<Notification> takeAll();
    // Waits up to |timeoutMs| for at least one notification, then takes everything.
    std::deque<Notification> waitAndTakeAll(int timeoutMs);
    // Called (on the posting thread, without any queue lock held) after every post that found
    // the queue empty: the consumer schedules a drain on its own thread.
    void setWakeUp(std::function<void()> wakeUp);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Notification> items_;
    std::function<void()> wakeUp_;
};

}  // namespace kl40::link
