/*
 * Drives the link workflow as a state machine over step_. open starts the link and registers an
 * identity, a duty-on state notification starts the timer, and each tick sends the command for the
 * current step. Step 0 queues the "gc" request, whose data answer decodeParameterAnswer turns into
 * readSet_. Steps 1 to 5 queue the texts from transferStepTexts, each advanced by a successful
 * command-done notification, and step 6 finishes the transfer and re-registers when the identity
 * changed. A tick that queues a command stops the timer until a notification restarts it.
 */
#include "configurator/link/link_flow.h"

#include <algorithm>
#include <cstdio>

#include "configurator/config/analyz.h"
#include "configurator/config/keywords.h"
#include "configurator/config/random.h"

namespace kl40::link {

namespace {

std::string address(const std::uint8_t* p) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%03u.%03u.%03u.%03u", p[0], p[1], p[2], p[3]);
    return buf;
}

// Big-endian 16-bit read: bytes 0x01,0x2C give 300.
int be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

std::string withPort(const T_DEVICE_CommandMX3& s, int slot) {
    return s.Address(slot) + " порт:" + std::to_string(s.Port(slot));
}

}  // namespace

// The digits are padded with '0' or cut to exactly 12, then grouped by four; e.g. "AB12" gives
// "AB12-0000-0000".
std::string groupedId(const std::string& id) {
    std::string d = hexDigitsOf(id);
    d.resize(12, '0');
    return d.substr(0, 4) + "-" + d.substr(4, 4) + "-" + d.substr(8, 4);
}

std::vector<std::pair<std::string, std::string>> parameterRows(const T_DEVICE_CommandMX3* s) {
    static const char* const names[] = {"Идентификатор", "Ключ шифрации", "IP-адрес   ", "Маска сети ",
                                        "Шлюз       ", "Сервер 1   ", "Сервер 2   ", "Сервер 3   ",
                                        "Дежурный режим 1/2", "Ожидание ответа   ", "Число повторов    "};
    std::vector<std::pair<std::string, std::string>> rows;
    // Every row starts as "---", so a null set still yields all eleven rows in the same order.
    for (const char* name : names) rows.emplace_back(name, "---");
    if (!s) return rows;
    rows[0].second = groupedId(s->Identifier());
    // The key shows as the four parts joined with no separator.
    rows[1].second = s->KeyPart(1) + s->KeyPart(2) + s->KeyPart(3) + s->KeyPart(4);
    rows[2].second = withPort(*s, kSlotDevice);
    rows[3].second = s->Address(kSlotMask);
    rows[4].second = s->Address(kSlotGateway);
    rows[5].second = withPort(*s, kSlotServer1);
    rows[6].second = withPort(*s, kSlotServer2);
    rows[7].second = withPort(*s, kSlotServer3);
    rows[8].second = std::to_string(s->DutyCommand.Value1()) + " сек./" + std::to_string(s->DutyCommand.Value2()) + " сек.";
    rows[9].second = std::to_string(s->AnswerCommand.Value1()) + " сек.";
    rows[10].second = std::to_string(s->AnswerCommand.Value2());
    return rows;
}

bool decodeParameterAnswer(const T_TELVOR_MessageData& data, T_DEVICE_CommandMX3& s) {
    // Only a kind-1 answer of at least 42 bytes, by both its length field and the bytes held, is
    // decoded, because the last field read sits at offset 41.
    if (data.kind != 1 || data.length < 42 || data.bytes.size() < 42) return false;
    const std::uint8_t* b = data.bytes.data();
    // Both checks come before any write, so a rejected answer leaves the set untouched.
    if (b[0] != 3 || b[1] != 0x24) return false;
    // Writes the four address bytes at |at| as text 1 of the slot and, unless portAt is -1, the
    // big-endian port at portAt as value 2; gateway and mask carry no port.
    auto put = [&](int slot, int at, int portAt) {
        s.NetCommands[slot].SetText(1, address(b + at));
        if (portAt >= 0) s.NetCommands[slot].SetValue(2, be16(b + portAt));
    };
    put(kSlotDevice, 3, 7);
    put(kSlotGateway, 9, -1);
    put(kSlotMask, 13, -1);
    put(kSlotServer1, 17, 21);
    put(kSlotServer2, 23, 27);
    put(kSlotServer3, 29, 33);
    s.DutyCommand.SetValue(1, be16(b + 35));
    s.DutyCommand.SetValue(2, be16(b + 37));
    s.AnswerCommand.SetValue(1, be16(b + 39));
    // The retry count is a single byte, unlike the other 16-bit fields.
    s.AnswerCommand.SetValue(2, b[41]);
    return true;
}

// Steps 1 and 2 carry three IP lines each, step 3 the identifier and four key parts, step 4 the
// duty and answer lines, step 5 the fixed "wr" text.
std::array<std::string, 5> transferStepTexts(const T_DEVICE_CommandMX3& s) {
    auto line = [&](std::uint8_t kind, int index) { return CommandLine(s, kind, index); };
    return {line(kKindIp, 1) + " " + line(kKindIp, 2) + " " + line(kKindIp, 3),
            line(kKindIp, 4) + " " + line(kKindIp, 5) + " " + line(kKindIp, 6),
            line(kKindIdent, 0) + " " + line(kKindKey, 1) + " " + line(kKindKey, 2) + " " + line(kKindKey, 3) +
                " " + line(kKindKey, 4),
            line(kKindDuty, 0) + " " + line(kKindAnswer, 0),
            "wr"};
}

LinkFlow::LinkFlow(T_TELVOR_Connect& link, LinkDialogs dialogs) : link_(link), dialogs_(std::move(dialogs)) {
    settings_ = defaultLinkSettings();
}

void LinkFlow::error(const char* title, const char* text) {
    if (dialogs_.error) dialogs_.error(title, text);
}

void LinkFlow::prepare(const LinkSettings& settings, const std::string& portList, const T_DEVICE_CommandMX3& set) {
    settings_ = settings;
    portList_ = portList;
    newSet_.Assign(set);
    resultCode_ = 0;
    readSet_.Reset();
    readSet_.NetCommands[kSlotDevice].SetText(1, "????");
    haveRead_ = false;
}

void LinkFlow::useIdentity(const std::string& id, const std::array<std::string, 4>& keyParts) {
    // Replaces any earlier identity; open then uses it in place of the new set's identifier and
    // key.
    identity_.emplace(id, keyParts);
}

void LinkFlow::open() {
    progressVisible_ = false;
    foundIds_.clear();
    link_.SetSettings(settings_);
    const int started = link_.StartLink(portList_);
    // Start failures only raise a dialog; open still goes on to register.
    if (started == kStartNoLibrary) error("Ошибка подключения к драйверу оборудования", "Ошибка загрузки DLL");
    if (started == kStartNoVersion) error("Ошибка подключения к драйверу оборудования", "Ошибка получения версии DLL");
    if (identity_) {
        currentId_ = identity_->first;
        currentKey_ = identity_->second;
    } else {
        currentId_ = newSet_.Identifier();
        for (int p = 0; p < 4; ++p) currentKey_[p] = newSet_.KeyPart(p + 1);
    }
    registerCurrent();
}

// Returns to step 0 with the timer stopped; only a duty-on state notification restarts it, and the
// next tick then asks for the current parameters.
void LinkFlow::registerCurrent() {
    idColour_ = IdColour::Yellow;
    actionsEnabled_ = false;
    timerRunning_ = false;
    step_ = 0;
    const int r = link_.RegisterDevice(currentId_, currentKey_[0], currentKey_[1], currentKey_[2], currentKey_[3], true);
    if (r == kRegisterNoLibrary) error("Ошибка регистрации устройства", "Нет соединения с драйвером оборудования");
    if (r == kRegisterBusy) error("Ошибка регистрации устройства", "Попытка повторной регистрации устройства");
}

void LinkFlow::close() {
    timerRunning_ = false;
    link_.UnregisterDevice();
    link_.StopLink();
}

void LinkFlow::tick() {
    if (!timerRunning_) return;
    if (step_ == 0) {
        // When the send is not queued, the timer keeps running and the next tick retries the same
        // step.
        if (link_.SendCommand("gc", kLinkProtocol) == kSendQueued) {
            commandTexts_.push_back("gc");
            timerRunning_ = false;
        }
    } else if (step_ >= 1 && step_ <= 5) {
        const std::string& text = stepTexts_[static_cast<std::size_t>(step_ - 1)];
        if (link_.SendCommand(text, kLinkProtocol) == kSendQueued) {
            commandTexts_.push_back(text);
            actionsEnabled_ = false;
            progress_ = step_;
            timerRunning_ = false;
        }
    } else if (step_ == 6) {
        progressVisible_ = false;
        actionsEnabled_ = true;
        timerRunning_ = false;
        transferDone_ = true;
        if (dialogs_.confirmation)
            dialogs_.confirmation("Передача параметров в устройство выполнена успешно",
                                  "Устройство работает с новыми параметрами");
        // The device now answers with the new identity: a new key alone must be registered too,
        // or the library goes on opening its packets with the old one.
        bool changed = hexDigitsOf(newSet_.Identifier()) != hexDigitsOf(currentId_);
        for (int p = 0; p < 4; ++p) changed = changed || hexDigitsOf(newSet_.KeyPart(p + 1)) != hexDigitsOf(currentKey_[p]);
        if (changed) {
            // Unregisters first, as importId does, then registers the new identity, which resets
            // step_ to 0 and waits for duty again.
            link_.UnregisterDevice();
            currentId_ = newSet_.Identifier();
            for (int p = 0; p < 4; ++p) currentKey_[p] = newSet_.KeyPart(p + 1);
            registerCurrent();
        }
    }
}

void LinkFlow::handle(const Notification& n) {
    switch (n.code) {
    case WM_TELVOR_STATE:
        // Duty on turns the colour green and restarts the timer, so tick resumes at the current
        // step; any other duty state disables actions and shows red but leaves the timer alone.
        if (link_.DutyState() == kDutyOn) {
            idColour_ = IdColour::Green;
            timerRunning_ = true;
        } else {
            actionsEnabled_ = false;
            idColour_ = IdColour::Red;
        }
        break;
    case WM_TELVOR_COMMAND_DONE:
        // wParam 1 is success: only a transfer step advances, and reaching 6 lets the next tick
        // finish; a successful step 0 request changes nothing here, as readSet_ is filled by the
        // data notification.
        if (n.wParam == 1) {
            failed_ = false;
            if (step_ >= 1 && step_ <= 5) {
                ++step_;
                timerRunning_ = true;
            }
            break;
        }
        failed_ = true;
        if (step_ == 0) {
            error("Ошибка передачи команды запроса текущих параметров",
                  "Проверьте устройство и повторите попытку установления соединения");
            break;
        }
        // step_ is not advanced and the timer stays stopped, so a failed transfer resumes only
        // through startTransfer.
        if (step_ >= 1 && step_ <= 4)
            error("Ошибка передачи команды установки новых параметров", "Повторите передачу параметров в устройство");
        else if (step_ == 5)
            error("Ошибка передачи команды применения новых параметров", "Повторите передачу параметров в устройство");
        progressVisible_ = false;
        actionsEnabled_ = true;
        break;
    case WM_TELVOR_DATA: {
        const auto* data = std::get_if<T_TELVOR_MessageData>(&n.object);
        // Data that is not a parameter answer is ignored; an accepted answer takes the identifier
        // and key from the current registration.
        if (!data || !decodeParameterAnswer(*data, readSet_)) break;
        readSet_.IdentCommands[0].SetText(1, currentId_);
        for (int p = 0; p < 4; ++p) readSet_.IdentCommands[p + 1].SetText(1, currentKey_[p]);
        haveRead_ = true;
        actionsEnabled_ = true;
        break;
    }
    case WM_TELVOR_NEW_ID: {
        const auto* m = std::get_if<T_TELVOR_MessageNewID>(&n.object);
        // Only kinds 1 and 6 to 9 are listed, and a grouped text already present is not added
        // twice.
        if (!m || !(m->kind == 1 || (m->kind >= 6 && m->kind <= 9))) break;
        const std::string text = groupedId(m->id);
        if (std::find(foundIds_.begin(), foundIds_.end(), text) == foundIds_.end()) foundIds_.push_back(text);
        break;
    }
    default:
        break;
    }
}

void LinkFlow::startTransfer() {
    // The step texts are taken from newSet_ now, so later key changes apply only to the next
    // transfer.
    stepTexts_ = transferStepTexts(newSet_);
    step_ = 1;
    timerRunning_ = true;
    progressVisible_ = true;
    progress_ = 1;
    actionsEnabled_ = false;
    transferDone_ = false;
    failed_ = false;
}

void LinkFlow::newKey() {
    // resultCode_ 1 records a changed key in the new set; saveRead sets 2.
    resultCode_ = 1;
    // Each of the four key parts gets 16 random hex characters from the program's generator.
    for (int p = 1; p <= 4; ++p) newSet_.IdentCommands[p].SetText(1, random_hex(program_random(), 16));
}

void LinkFlow::defaultKey() {
    resultCode_ = 1;
    for (int p = 1; p <= 4; ++p) newSet_.IdentCommands[p].SetText(1, kDefaultKeyPart);
}

void LinkFlow::saveRead() {
    resultCode_ = 2;
    // Without a decoded answer the result code still becomes 2, but newSet_ is left unchanged.
    if (haveRead_) newSet_.Assign(readSet_);
}

void LinkFlow::importId(const std::string& entry) {
    // Only an entry from the found list, in its grouped form, is imported; it is registered with
    // the default key parts and then removed from the list.
    auto it = std::find(foundIds_.begin(), foundIds_.end(), entry);
    if (it == foundIds_.end()) return;
    link_.UnregisterDevice();
    currentId_ = hexDigitsOf(entry);
    currentKey_.fill(kDefaultKeyPart);
    registerCurrent();
    foundIds_.erase(std::find(foundIds_.begin(), foundIds_.end(), entry));
}

}  // namespace kl40::link
