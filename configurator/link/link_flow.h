// The link window's workflow without widgets: start and registration, waiting for duty, asking
// for the current parameters, the five transfer steps, the key buttons and the identifiers seen
// on the network. The link window and kl40ctl drive it with the link's notifications and with a
// 300 ms tick while timerRunning(); they read its state back after every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configurator/config/command.h"
#include "configurator/link/telvor_connect.h"

namespace kl40::link {

inline constexpr const char* kDefaultKeyPart = "3C5A3C5A3C5A3C5A";
inline constexpr int kCommandTickMs = 300;

// The eleven rows of a parameter list; "---" values without a set.
std::vector<std::pair<std::string, std::string>> parameterRows(const T_DEVICE_CommandMX3* set);
// "0123-4567-89AB" from the hex digits of |id|.
std::string groupedId(const std::string& id);
// Fills |set| from a current-parameters answer; false (set untouched) for any other data.
bool decodeParameterAnswer(const T_TELVOR_MessageData& data, T_DEVICE_CommandMX3& set);
// The texts of transfer steps 1 to 5 for |set|.
std::array<std::string, 5> transferStepTexts(const T_DEVICE_CommandMX3& set);

enum class IdColour { Yellow, Green, Red };  // RGB FF FF 96, 00 80 00, FF 00 00

// The error and confirmation windows the flow raises.
struct LinkDialogs {
    std::function<void(const std::string& title, const std::string& text)> error;
    std::function<void(const std::string& title, const std::string& text)> confirmation;
};

class LinkFlow {
public:
    LinkFlow(T_TELVOR_Connect& link, LinkDialogs dialogs);

    // The main window's hand-over: settings record, port list and the set being edited.
    void prepare(const LinkSettings& settings, const std::string& portList, const T_DEVICE_CommandMX3& set);
    // Identity to reach the device with instead of the new set's (kl40ctl --id/--key).
    void useIdentity(const std::string& id, const std::array<std::string, 4>& keyParts);
    void open();
    void close();
    void handle(const Notification& n);
    void tick();

    void startTransfer();
    void newKey();      // "Новый"
    void defaultKey();  // "Сброс"
    void saveRead();    // "Сохранить считанные параметры"
    void importId(const std::string& entry);  // "<<<   Загрузить ID  <<<"

    int step() const { return step_; }
    bool timerRunning() const { return timerRunning_; }
    bool actionsEnabled() const { return actionsEnabled_; }
    bool progressVisible() const { return progressVisible_; }
    int progress() const { return progress_; }
    IdColour idColour() const { return idColour_; }
    std::string currentIdText() const { return groupedId(currentId_); }
    const std::string& currentId() const { return currentId_; }
    const std::array<std::string, 4>& currentKey() const { return currentKey_; }
    const T_DEVICE_CommandMX3& newSet() const { return newSet_; }
    const T_DEVICE_CommandMX3* readSet() const { return haveRead_ ? &readSet_ : nullptr; }
    const std::vector<std::string>& foundIds() const { return foundIds_; }
    int resultCode() const { return resultCode_; }
    // The command texts queued so far (the window's command memo).
    const std::vector<std::string>& commandTexts() const { return commandTexts_; }
    // Set when the last command finished with a status other than 1 (cleared by every step).
    bool failed() const { return failed_; }
    bool transferDone() const { return transferDone_; }

private:
    void registerCurrent();
    void error(const char* title, const char* text);

    T_TELVOR_Connect& link_;
    LinkDialogs dialogs_;
    LinkSettings settings_{};
    std::string portList_ = "10001";
    T_DEVICE_CommandMX3 newSet_;
    T_DEVICE_CommandMX3 readSet_;
    bool haveRead_ = false;
    std::optional<std::pair<std::string, std::array<std::string, 4>>> identity_;
    std::string currentId_;
    std::array<std::string, 4> currentKey_;
    int step_ = 0;
    std::array<std::string, 5> stepTexts_;
    int resultCode_ = 0;
    bool timerRunning_ = false;
    bool actionsEnabled_ = false;
    bool progressVisible_ = false;
    int progress_ = 1;
    IdColour idColour_ = IdColour::Yellow;
    std::vector<std::string> foundIds_;
    std::vector<std::string> commandTexts_;
    bool failed_ = false;
    bool transferDone_ = false;
};

}  // namespace kl40::link
