#include "tools/kl40ctl/device_commands.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "configurator/config/analyz.h"
#include "configurator/config/config_file.h"
#include "configurator/link/link_flow.h"
#include "tools/kl40ctl/config_commands.h"

namespace kl40::ctl {

namespace {

using Clock = std::chrono::steady_clock;
using link::LinkFlow;

constexpr std::uint8_t kItemData = 2;
constexpr std::uint8_t kItemAck = 4;

// Kind and sequence number (first data byte) of every item of a traced plain packet: type at
// offset 17, item count at 18 (for a long type one item whose length's high byte is at 18), items
// from 19 as length, kind, data.
std::vector<std::pair<std::uint8_t, std::uint8_t>> packetItems(const std::vector<std::uint8_t>& p) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    if (p.size() < 21) return out;
    const std::uint8_t type = p[17] & 0x0F;
    const bool longType = type == 1 || type == 7 || type == 8 || type == 9;
    const std::size_t count = longType ? 1 : p[18];
    std::size_t at = 19;
    for (std::size_t i = 0; i < count && at + 1 < p.size(); ++i) {
        const std::size_t length = longType ? p[18] * 256u + p[at] : p[at];
        out.emplace_back(p[at + 1], at + 2 < p.size() && length > 0 ? p[at + 2] : 0);
        at += length + 2;
    }
    return out;
}

// Longest wait for the acknowledgement of an answer: the send pause of the library is 300 ms by
// default, with room for a slow machine.
constexpr int kAcknowledgementWaitMs = 3000;
// Time for a packet the library has reported to leave its socket.
constexpr int kSendSettleMs = 200;

// The library settings the configurator stored ("Software\Varnel\DLL_TelVOR" as an INI file).
struct StoredLibrarySettings {
    LinkSettings record = link::defaultLinkSettings();
    std::string firstPort = "10001";
};

StoredLibrarySettings storedLibrarySettings() {
    StoredLibrarySettings s;
    std::string folder;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) folder = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) folder = std::string(home) + "/.config";
    std::ifstream in(folder + "/Varnel/DLL_TelVOR.ini");
    static const std::pair<const char*, int> names[] = {
        {"Open_GPRS", 88}, {"ToSendDG2_GPRS", 92}, {"ToRetrySendDG2_GPRS", 96}, {"CountRetrySendDG2_GPRS", 100},
        {"ToWaitKvitCmd_GPRS", 104}, {"ToWaitSendDAfterIn", 108}, {"CountRetryRecive_GPRS", 112},
        {"CountNoGoodTimeTag_GPRS", 116}};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        try {
            if (name == "Port_N1" && !value.empty()) s.firstPort = value;
            for (const auto& [n, offset] : names)
                if (name == n) s.record.slot[offset / 4] = std::stoi(value);
        } catch (const std::exception&) {
            // A value that is not a number keeps its default, as the configurator does.
        }
    }
    return s;
}

// One live session: the link, its workflow and the loop that feeds it.
class DeviceSession {
public:
    DeviceSession(const DeviceOptions& o, std::ostream& out, std::ostream& err)
        : options_(o), out_(out), err_(err), link_(&queue_),
          flow_(link_, {[this](const std::string& t, const std::string& x) {
                            err_ << "kl40ctl: " << t << ". " << x << "\n";
                            errors_ = true;
                        },
                        [this](const std::string& t, const std::string& x) { out_ << t << ". " << x << "\n"; }}),
          deadline_(Clock::now() + std::chrono::milliseconds(static_cast<long long>(o.timeout_s * 1000))) {
        if (!o.library.empty()) link_.setLibraryPath(o.library);
    }
    ~DeviceSession() { flow_.close(); }

    LinkFlow& flow() { return flow_; }
    bool errors() const { return errors_; }

    void open(const T_DEVICE_CommandMX3& set, const std::optional<std::pair<std::string, std::array<std::string, 4>>>& identity) {
        StoredLibrarySettings stored = storedLibrarySettings();
        for (const auto& [offset, value] : options_.settings) stored.record.slot[offset / 4] = value;
        const std::string port = options_.port ? std::to_string(*options_.port) : stored.firstPort;
        flow_.prepare(stored.record, port, set);
        if (identity) flow_.useIdentity(identity->first, identity->second);
        flow_.open();
        out_ << "listening on UDP port " << port << " for " << flow_.currentIdText() << "\n";
    }

    // Feeds notifications and timer ticks until |done| or an error dialog or the deadline (or
    // |limit|, when that comes first).
    template <typename Done>
    bool runUntil(Done done, Clock::time_point limit = Clock::time_point::max()) {
        auto nextTick = Clock::now() + std::chrono::milliseconds(link::kCommandTickMs);
        bool wasRunning = flow_.timerRunning();
        while (!done()) {
            if (errors_ || Clock::now() >= deadline_ || Clock::now() >= limit) return false;
            for (const link::Notification& n : queue_.waitAndTakeAll(50)) {
                const bool wasDuty = dutySeen_;
                flow_.handle(n);
                if (n.code == link::WM_TELVOR_DEBUG_Func) watchDataAcknowledgement(std::get<link::T_TELVOR_MessageDebug>(n.object));
                if (n.code == link::WM_TELVOR_LOG && options_.verbose)
                    err_ << std::get<link::T_TELVOR_MessageDebugPrint>(n.object).text << "\n";
                if (n.code == link::WM_TELVOR_STATE) {
                    dutySeen_ = link_.DutyState() == link::kDutyOn;
                    if (dutySeen_ && !wasDuty) out_ << "on duty: " << flow_.currentIdText() << "\n";
                    if (!dutySeen_ && wasDuty) out_ << "out of duty: " << flow_.currentIdText() << "\n";
                }
            }
            if (flow_.timerRunning() && !wasRunning) nextTick = Clock::now() + std::chrono::milliseconds(link::kCommandTickMs);
            if (flow_.timerRunning() && Clock::now() >= nextTick) {
                flow_.tick();
                nextTick = Clock::now() + std::chrono::milliseconds(link::kCommandTickMs);
            }
            wasRunning = flow_.timerRunning();
        }
        return true;
    }

    bool dutySeen() const { return dutySeen_; }
    void forgetDuty() { dutySeen_ = false; }

    // Waits (briefly) until the library has sent the device the acknowledgement of the last data
    // item it received. A program that ends before it leaves the device holding that data as
    // unanswered, and the device sends it again to whoever listens next, so that a later read
    // would show these old parameters instead of the ones written since.
    // The library reports a packet just before it sends it, so the link stays up a moment longer.
    void letTheDataBeAcknowledged() {
        runUntil([&] { return !dataSequence_; },
                 Clock::now() + std::chrono::milliseconds(kAcknowledgementWaitMs));
        runUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(kSendSettleMs));
    }

private:
    const DeviceOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    link::NotificationQueue queue_;
    link::T_TELVOR_Connect link_;
    LinkFlow flow_;
    Clock::time_point deadline_;
    bool errors_ = false;
    bool dutySeen_ = false;
    std::optional<std::uint8_t> dataSequence_;  // the last data item received and not yet acknowledged

    // Follows data items from the device and the library's acknowledgements of them.
    void watchDataAcknowledgement(const link::T_TELVOR_MessageDebug& m) {
        for (const auto& [kind, sequence] : packetItems(m.bytes)) {
            if (m.direction == 1 && kind == kItemData) dataSequence_ = sequence;
            if (m.direction == 0 && kind == kItemAck && dataSequence_ == sequence) dataSequence_.reset();
        }
    }
};

void printRows(const T_DEVICE_CommandMX3& set, std::ostream& out) {
    for (const auto& [name, value] : link::parameterRows(&set)) out << name << "  " << value << "\n";
}

std::array<std::string, 4> keyParts(const std::string& digits) {
    return {digits.substr(0, 16), digits.substr(16, 16), digits.substr(32, 16), digits.substr(48, 16)};
}

// The identity from --id/--key; an option that is not valid gives exit 2 with a message.
bool identityFrom(const DeviceOptions& o, const T_DEVICE_CommandMX3* file,
                  std::optional<std::pair<std::string, std::array<std::string, 4>>>& identity, std::ostream& err) {
    std::string why;
    std::string id, key;
    if (o.id) {
        auto parsed = parse_hex_argument(*o.id, 12, why);
        if (!parsed) return err << "kl40ctl: --id: " << why << "\n", false;
        id = *parsed;
    } else if (file) {
        id = file->Identifier();
    }
    if (o.key) {
        auto parsed = parse_hex_argument(*o.key, 64, why);
        if (!parsed) return err << "kl40ctl: --key: " << why << "\n", false;
        key = *parsed;
    }
    if (!file && (!o.id || !o.key)) return err << "kl40ctl: read needs --id and --key\n", false;
    std::array<std::string, 4> parts;
    if (o.key) parts = keyParts(key);
    else for (int p = 0; p < 4; ++p) parts[p] = file->KeyPart(p + 1);
    identity.emplace(id, parts);
    return true;
}

const char* kNoAnswer = "kl40ctl: the device did not answer in time\n";

}  // namespace

bool parse_setting(const std::string& text, std::pair<int, int>& out) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    try {
        std::size_t used = 0;
        const int offset = std::stoi(text.substr(0, eq), &used);
        if (used != eq) return false;
        const std::string v = text.substr(eq + 1);
        const int value = std::stoi(v, &used);
        if (used != v.size()) return false;
        if (offset < 8 || offset > 128 || offset % 4 != 0) return false;
        out = {offset, value};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int run_read(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
    std::optional<std::pair<std::string, std::array<std::string, 4>>> identity;
    if (!identityFrom(o, nullptr, identity, err)) return kExitUsage;
    T_DEVICE_CommandMX3 set;
    set.IdentCommands[0].SetText(1, identity->first);
    for (int p = 0; p < 4; ++p) set.IdentCommands[p + 1].SetText(1, identity->second[p]);
    DeviceSession session(o, out, err);
    session.open(set, identity);
    if (!session.runUntil([&] { return session.flow().readSet() != nullptr; })) {
        if (!session.errors()) err << kNoAnswer;
        return kExitChecksFailed;
    }
    session.letTheDataBeAcknowledged();
    out << "parameters read:\n";
    printRows(*session.flow().readSet(), out);
    if (!o.file.empty()) {
        FileError error;
        if (!SaveLines(o.file, WriteLines(*session.flow().readSet()), &error)) {
            err << "kl40ctl: " << o.file << ": " << error.title << " (" << error.reason << ")\n";
            return kExitUsage;
        }
        out << "saved to " << o.file << "\n";
    }
    return kExitOk;
}

int run_write(const DeviceOptions& o, std::ostream& out, std::ostream& err) {
    T_DEVICE_CommandMX3 set;
    FileError error;
    if (!LoadFile(o.file, set, &error)) {
        err << "kl40ctl: " << o.file << ": " << error.title << " (" << error.reason << ")\n";
        return kExitUsage;
    }
    std::optional<std::pair<std::string, std::array<std::string, 4>>> identity;
    if (!identityFrom(o, &set, identity, err)) return kExitUsage;
    DeviceSession session(o, out, err);
    session.open(set, identity);
    if (!session.runUntil([&] { return session.flow().readSet() != nullptr; })) {
        if (!session.errors()) err << kNoAnswer;
        return kExitChecksFailed;
    }
    out << "parameters read:\n";
    printRows(*session.flow().readSet(), out);

    const std::string oldId = session.flow().currentId();
    const auto oldKey = session.flow().currentKey();
    session.flow().startTransfer();
    std::size_t shown = session.flow().commandTexts().size();
    const bool done = session.runUntil([&] {
        const auto& texts = session.flow().commandTexts();
        for (; shown < texts.size(); ++shown)
            out << "step " << session.flow().progress() << "/5: " << texts[shown] << "\n";
        return session.flow().transferDone();
    });
    if (!done) {
        if (!session.errors()) err << kNoAnswer;
        return kExitChecksFailed;
    }
    out << "applied\n";
    if (session.flow().currentId() != oldId || session.flow().currentKey() != oldKey) {
        if (session.flow().currentKey() != oldKey) out << "key replaced\n";
        if (session.flow().currentId() != oldId) out << "identifier changed to " << session.flow().currentIdText() << "\n";
        session.forgetDuty();
        if (!session.runUntil([&] { return session.dutySeen(); })) {
            err << "kl40ctl: the device did not come back on duty with its new identity\n";
            return kExitChecksFailed;
        }
    }
    return kExitOk;
}

}  // namespace kl40::ctl
