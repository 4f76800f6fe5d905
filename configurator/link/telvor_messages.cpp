/*
 * A queue that carries notifications from library threads to one consumer thread. post appends
 * under the mutex and wakes waiters; takeAll and waitAndTakeAll swap out the whole backlog, so
 * each notification is handed out once.
 */
#include "configurator/link/telvor_messages.h"

#include <chrono>

namespace kl40::link {

void NotificationQueue::post(Notification n) {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        const bool wasEmpty = items_.empty();
        items_.push_back(std::move(n));
        // The hook is copied under the lock but called after it is released, so the hook may call
        // post again without deadlocking.
        if (wasEmpty) wakeUp = wakeUp_;
    }
    ready_.notify_all();
    if (wakeUp) wakeUp();
}

std::deque<Notification> NotificationQueue::takeAll() {
    std::lock_guard lock(mutex_);
    std::deque<Notification> out;
    out.swap(items_);
    return out;
}

std::deque<Notification> NotificationQueue::waitAndTakeAll(int timeoutMs) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !items_.empty(); });
    std::deque<Notification> out;
    out.swap(items_);
    return out;
}

void NotificationQueue::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

}  // namespace kl40::link
