/*
 * Keeps the host's command queue in g_records->commands and serves it to the library one entry at
 * a time. AddCommand gives each entry the next number and sequence, appends it and calls
 * Send_CMD_GPRS through announce. The library then calls getCommandForLibrary, first with mark 0
 * to copy out the device's first entry not yet taken, then with a nonzero mark to count that send.
 * commandResultFromLibrary removes the entry or queues it for another send, and removeCommand runs
 * an entry's completion as it leaves the list. The queue lock guards the list and its counters,
 * and announce needs the callback lock, which must come first.
 */
#include "configurator/link/telvor_command.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "configurator/link/telvor_link_state.h"

namespace kl40::link {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

std::string idPart(const std::uint8_t* id, std::uint8_t protocol) {
    return idText(id) + " протокол:0x" + hexNumber(protocol, 4);
}

std::string numberPart(std::uint16_t number, std::uint8_t sequence) {
    return " IDcomm/NUMcomm:0x" + hexNumber(number, 4) + "/0x" + hexNumber(sequence, 2);
}

// Wraps 65535 to 1 and 255 to 1, skipping 0, so a number of 0 still means that nothing was queued.
std::uint16_t advance16(std::uint16_t v) { return v == 65535 ? 1 : static_cast<std::uint16_t>(v + 1); }
std::uint8_t advance8(std::uint8_t v) { return v == 255 ? 1 : static_cast<std::uint8_t>(v + 1); }

// Index of the first entry of |id| with |number|, or -1.
int findByNumber(const std::uint8_t* id, std::uint16_t number) {
    const auto& list = g_records->commands;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Null slots are skipped; the first 6 bytes of the device id are compared.
        if (list[i] && std::memcmp(list[i]->id.data(), id, 6) == 0 && list[i]->number == number)
            return static_cast<int>(i);
    }
    return -1;
}

// Completes the entry at |index| with |status| and deletes it.
void removeCommand(std::size_t index, std::uint8_t status) {
    // Recursive, so DropCommands and commandResultFromLibrary can call this while already holding
    // the queue lock.
    Guard lock(queueLock());
    auto& list = g_records->commands;
    if (index >= list.size()) return;
    // The entry is moved out and erased before its completion runs, so the list no longer holds it
    // during that call.
    std::unique_ptr<T_TELVOR_Command> entry = std::move(list[index]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // A null slot is erased with no completion and no log line.
    if (!entry) return;
    if (entry->completion) entry->completion(entry->id, entry->protocol, entry->number, status);
    logLine(timeStamp() + " Команда удалена:  ID:" + idPart(entry->id.data(), entry->protocol) +
            numberPart(entry->number, entry->sequence) + " count:" + std::to_string(entry->sendCount));
}

void announce(const DeviceId& id, std::uint8_t protocol) {
    Guard lock(callbackLock());
    // Without the export the announcement is dropped silently.
    if (!g_functions.Send_CMD_GPRS) return;
    g_functions.Send_CMD_GPRS(protocol, id.data());
    logLine(timeStamp() + " Send_CMD_GPRS:запуск команд для ID:" + idPart(id.data(), protocol));
}

}  // namespace

std::uint16_t AddCommand(const std::string& idTextIn, const std::string& text, std::uint8_t protocol,
                         CommandCompletion completion) {
    DeviceId id;
    {
        Guard lock(queueLock());
        // The lock is held only for this check; the entry is built outside it.
        if (!g_records || !g_functions.Send_CMD_GPRS || text.size() > kCommandTextCapacity) return 0;
    }
    auto entry = std::make_unique<T_TELVOR_Command>();
    // The parsed id is also kept in |id| for the announcement made after the entry has been moved
    // into the list.
    entry->id = id = parseId(idTextIn);
    entry->protocol = protocol;
    entry->text = text;
    entry->completion = std::move(completion);
    std::uint16_t number;
    {
        Guard lock(queueLock());
        // Number and sequence are read and advanced in one lock hold, so two concurrent calls
        // never get the same number.
        entry->number = number = g_records->nextNumber;
        entry->sequence = g_records->nextSequence;
        g_records->nextNumber = advance16(g_records->nextNumber);
        g_records->nextSequence = advance8(g_records->nextSequence);
        g_records->commands.push_back(std::move(entry));
        logLine(timeStamp() + " Команда добавлена:  ID:" + idPart(id.data(), protocol) + " IDcomm:0x" +
                hexNumber(number, 4));
    }
    // Called after the queue lock is released: announce takes the callback lock, and taking it
    // while holding the queue lock would reverse the lock order.
    announce(id, protocol);
    return number;
}

void AnnounceUntakenCommands(const std::uint8_t* id) {
    if (!id) return;
    std::vector<std::pair<DeviceId, std::uint8_t>> pending;
    {
        Guard lock(queueLock());
        if (!g_records) return;
        for (const auto& entry : g_records->commands) {
            // Only entries never taken (count 0) qualify; an entry with a negative count was
            // already announced by commandResultFromLibrary.
            if (!entry || entry->sendCount != 0 || std::memcmp(entry->id.data(), id, 6) != 0) continue;
            const std::pair<DeviceId, std::uint8_t> key{entry->id, entry->protocol};
            // One announcement per device and protocol: three waiting entries for protocol 17 give
            // a single Send_CMD_GPRS call.
            if (std::find(pending.begin(), pending.end(), key) == pending.end()) pending.push_back(key);
        }
    }
    // Made outside the queue lock, keeping the callback-then-queue order.
    for (const auto& [entryId, protocol] : pending) announce(entryId, protocol);
}

void DropCommands(const DeviceId& id) {
    Guard lock(queueLock());
    if (!g_records) return;
    auto& list = g_records->commands;
    std::size_t i = 0;
    while (i < list.size()) {
        // i is not advanced after a removal because the erase shifts the next entry into slot i;
        // null slots are removed as well.
        if (!list[i] || list[i]->id == id) removeCommand(i, 1);
        else ++i;
    }
}

int32_t getCommandForLibrary(std::uint8_t protocol, const std::uint8_t* id, std::uint8_t* record, int32_t mark) {
    Guard lock(queueLock());
    if (!g_records) return 0;
    auto& list = g_records->commands;
    if (mark == 0) {
        std::string line = timeStamp() + " ZEB_GET_CMD_GPRS:Запрос команды для ID:" + idPart(id, protocol);
        for (auto& entry : list) {
            // Counts of 0 (never taken) and below 0 (waiting to be taken again) qualify; a taken,
            // unanswered entry is skipped.
            if (!entry || std::memcmp(entry->id.data(), id, 6) != 0 || entry->sendCount >= 1) continue;
            const auto len = static_cast<std::uint16_t>(entry->text.size());
            // Record layout: number little-endian in bytes 0–1, sequence in byte 2, text length
            // little-endian in bytes 3–4, then the text. For number 0x0102 and a 5-byte text the
            // record starts 02 01 seq 05 00.
            record[0] = static_cast<std::uint8_t>(entry->number & 0xFF);
            record[1] = static_cast<std::uint8_t>(entry->number >> 8);
            record[2] = entry->sequence;
            record[3] = static_cast<std::uint8_t>(len & 0xFF);
            record[4] = static_cast<std::uint8_t>(len >> 8);
            std::memcpy(record + 5, entry->text.data(), len);
            logLine(line + numberPart(entry->number, entry->sequence) + " count:" + std::to_string(entry->sendCount));
            return 1;
        }
        logLine(line + "- не найдена!");
        return 0;
    }
    // With a nonzero mark, the number is read back from the bytes written by the mark-0 call.
    const std::uint16_t number = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
    std::string line = timeStamp() + " ZEB_GET_CMD_GPRS:Отметка команды для ID:" + idPart(id, protocol) +
                       numberPart(number, record[2]);
    const int index = findByNumber(id, number);
    if (index < 0) {
        logLine(line + "- не найдена!");
        return 0;
    }
    T_TELVOR_Command& entry = *list[static_cast<std::size_t>(index)];
    // The count's magnitude goes up by one, so a resent entry keeps counting: 0 becomes 1, and -2
    // becomes 3.
    entry.sendCount = (entry.sendCount < 0 ? -entry.sendCount : entry.sendCount) + 1;
    logLine(line + " count:" + std::to_string(entry.sendCount));
    return 1;
}

void commandResultFromLibrary(std::uint8_t protocol, const std::uint8_t* id, const std::uint8_t* record,
                              std::uint8_t status) {
    Guard lock(queueLock());
    // Decoded and logged before the g_records check, so a result that arrives after unloading
    // still leaves a log line.
    const std::uint16_t number = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
    logLine(timeStamp() + " Команда результ: ID:=" + idPart(id, protocol) + numberPart(number, record[2]) +
            " статус:0x" + hexNumber(status, 4));
    if (!g_records) return;
    const int index = findByNumber(id, number);
    if (index < 0) return;
    T_TELVOR_Command& entry = *g_records->commands[static_cast<std::size_t>(index)];
    // Status 1 removes the entry and passes 1 to its completion.
    if (status == 1) {
        removeCommand(static_cast<std::size_t>(index), 1);
    } else if (status == 2 || status == 3) {
        // A negative count makes getCommandForLibrary hand the entry out again. For example, a
        // count of 1 becomes -1 and then 2 on the next mark, while a count of 3 removes the entry
        // with the device's status. Any other status leaves the entry as it is.
        if (entry.sendCount < 3) {
            entry.sendCount = -entry.sendCount;
            logLine(timeStamp() + " Команда повтор ID:" + idPart(entry.id.data(), entry.protocol) +
                    numberPart(entry.number, entry.sequence) + " count:" + std::to_string(entry.sendCount));
            announce(entry.id, entry.protocol);
        } else {
            removeCommand(static_cast<std::size_t>(index), status);
        }
    }
}

}  // namespace kl40::link
