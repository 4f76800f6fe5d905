// The link workflow against the fake library: the parameter answer's layout and its limits, the
// transfer steps and the error texts of each step, the identifiers seen, the key buttons, and the
// new registration after a transfer that changes the key.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/link/link_flow.h"
#include "telvor/api/telvor.h"

namespace kl40::link {
namespace {

// The six bytes of the identifier "0123456789AB"; the fake library's callbacks below take them as
// the device that reports, fetches and settles.
const DeviceId kId{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};

// Builds a data message of kind 1 and the given length; the parameter fields are filled only from
// 42 bytes up, so a 41-byte answer carries none of them.
T_TELVOR_MessageData answer(std::size_t length) {
    T_TELVOR_MessageData m;
    m.id = "0123456789AB";
    m.kind = 1;
    m.bytes.assign(length, 0);
    m.length = static_cast<std::int32_t>(length);
    // The first two bytes are set whenever there is room for them, so the 41- and 42-byte answers
    // differ in length and in the parameter fields only.
    if (length >= 2) {
        m.bytes[0] = 3;
        m.bytes[1] = 0x24;
    }
    if (length >= 42) {
        // Device address at bytes 3..6 and its port at 7..8, high byte first: 0x27 * 256 + 0x11 =
        // 10001. The gateway follows at 9..12 and the mask at 13..16.
        const std::uint8_t device[] = {192, 168, 0, 10, 0x27, 0x11};  // port 10001
        std::copy(std::begin(device), std::end(device), m.bytes.begin() + 3);
        m.bytes[9] = 10;   // gateway 10.0.0.1
        m.bytes[12] = 1;
        m.bytes[13] = 255; // mask 255.255.255.0
        m.bytes[14] = 255;
        m.bytes[15] = 255;
        m.bytes[36] = 15;  // duty 15 / 30, answer 5, count 2
        m.bytes[38] = 30;
        m.bytes[40] = 5;
        m.bytes[41] = 2;
    }
    return m;
}

// One byte short and a wrong kind are both refused; only a 42-byte answer of kind 1 fills the set.
TEST(ParameterAnswer, FortyTwoBytesAreDecodedFortyOneIgnored) {
    T_DEVICE_CommandMX3 set;
    EXPECT_FALSE(decodeParameterAnswer(answer(41), set));
    auto wrongKind = answer(42);
    wrongKind.kind = 2;
    EXPECT_FALSE(decodeParameterAnswer(wrongKind, set));
    ASSERT_TRUE(decodeParameterAnswer(answer(42), set));
    const auto rows = parameterRows(&set);
    // Each octet is printed with three digits, so 10 becomes 010, and the port follows after
    // "порт:"; the row names keep their trailing spaces.
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"IP-адрес   ", "192.168.000.010 порт:10001"}));
    EXPECT_EQ(rows[3].second, "255.255.255.000");
    EXPECT_EQ(rows[4].second, "010.000.000.001");
    EXPECT_EQ(rows[8], (std::pair<std::string, std::string>{"Дежурный режим 1/2", "15 сек./30 сек."}));
    EXPECT_EQ(rows[9].second, "5 сек.");
    EXPECT_EQ(rows[10], (std::pair<std::string, std::string>{"Число повторов    ", "2"}));
    // Without a set every row still has its name, and each value is the placeholder.
    for (const auto& [name, value] : parameterRows(nullptr)) EXPECT_EQ(value, "---") << name;
}

// Loads the fake library and builds the flow on it; errors are recorded as "title|text" and
// confirmations by title alone, so a test compares whole lists.
class Flow : public ::testing::Test {
protected:
    // Members are built in declaration order: the library is loaded and the queue exists before
    // the link takes the queue and the flow takes the link.
    Flow()
        : fake(dlopen(FAKE_TELVOR_PATH, RTLD_NOW)), link(&queue),
          flow(link, {[this](const std::string& t, const std::string& x) { errors.push_back(t + "|" + x); },
                      [this](const std::string& t, const std::string&) { confirmations.push_back(t); }}) {
        link.setLibraryPath(FAKE_TELVOR_PATH);
        // The configured set: identifier "0123456789AB" and four key parts of ones, which later
        // tests compare the new key against.
        set.IdentCommands[0].SetText(1, "0123456789AB");
        for (int p = 1; p <= 4; ++p) set.IdentCommands[p].SetText(1, "1111111111111111");
        // The tests call this once to discard earlier calls, so it hands back only the
        // registrations made since the previous take.
        takeCalls = reinterpret_cast<std::vector<std::string> (*)()>(dlsym(fake, "FakeTelvor_TakeCalls"));
        // Gives the settings the library was opened with; its callback table lets a test call into
        // the flow as the library would.
        settings = reinterpret_cast<const LinkSettings* (*)()>(dlsym(fake, "FakeTelvor_Settings"));
    }
    ~Flow() override {
        // The flow is closed while the library is still loaded, so nothing in the unloaded library
        // is reached afterwards.
        flow.close();
        dlclose(fake);
    }

    void pump() {
        // Library events reach the flow only here, through the queue, so each simulated event must
        // be followed by a pump.
        for (const Notification& n : queue.takeAll()) flow.handle(n);
    }
    void duty() {
        // Calls callback 18 with the values the flow takes as duty: afterwards the identifier is
        // green and the timer runs.
        reinterpret_cast<ZEB_SETHARDST_fn>(settings()->callback[18])(6, kId.data(), 0, 0x60, 0, 0, 0);
        pump();
    }
    // The library settles the command the flow queued last.
    void settle(int status) {
        std::vector<std::uint8_t> record(1005);
        auto get = reinterpret_cast<ZEB_GET_CMD_GPRS_fn>(settings()->callback[10]);
        // The first fetch must report a command waiting (1); a second fetch with its last argument
        // set to 1 follows it.
        ASSERT_EQ(get(17, kId.data(), record.data(), 0), 1);
        get(17, kId.data(), record.data(), 1);
        // A success is reported once; any other status is reported for three sends in a row, each
        // preceded by a new pair of fetches.
        for (int send = 0; send < (status == 1 ? 1 : 3); ++send) {
            if (send) {
                get(17, kId.data(), record.data(), 0);
                get(17, kId.data(), record.data(), 1);
            }
            reinterpret_cast<ZEB_CMD_RESULT_fn>(settings()->callback[11])(17, kId.data(), record.data(), status);
        }
        pump();
    }
    void readAnswer() {
        // The 42-byte answer is posted straight into the queue, without going through the library.
        queue.post({WM_TELVOR_DATA, 0, 0, answer(42)});
        pump();
    }
    // Brings the flow to duty with the parameters read: the tick sends "gc", the library settles
    // it, and the answer arrives as data.
    void openOnDuty() {
        flow.prepare(defaultLinkSettings(), "10001", set);
        flow.open();
        duty();
        flow.tick();
        settle(1);
        readAnswer();
    }

    void* fake;
    NotificationQueue queue;
    T_TELVOR_Connect link;
    LinkFlow flow;
    T_DEVICE_CommandMX3 set;
    std::vector<std::string> errors;
    std::vector<std::string> confirmations;
    std::vector<std::string> (*takeCalls)() = nullptr;
    const LinkSettings* (*settings)() = nullptr;
};

TEST_F(Flow, DutyAsksForTheParametersAndTheAnswerFillsTheReadSet) {
    flow.prepare(defaultLinkSettings(), "10001", set);
    flow.open();
    // Before duty the identifier is yellow and no timer runs.
    EXPECT_EQ(flow.idColour(), IdColour::Yellow);
    EXPECT_FALSE(flow.timerRunning());
    duty();
    EXPECT_EQ(flow.idColour(), IdColour::Green);
    EXPECT_TRUE(flow.timerRunning());
    // The tick sends the parameter request "gc" and stops the timer until the next step.
    flow.tick();
    EXPECT_EQ(flow.commandTexts(), std::vector<std::string>{"gc"});
    EXPECT_FALSE(flow.timerRunning());
    settle(1);
    EXPECT_EQ(flow.readSet(), nullptr);  // the answer comes as data
    readAnswer();
    ASSERT_NE(flow.readSet(), nullptr);
    EXPECT_EQ(flow.readSet()->Identifier(), "0123456789AB");
    EXPECT_TRUE(flow.actionsEnabled());
}

TEST_F(Flow, EachStepHasItsOwnErrorText) {
    struct Case {
        int failingStep;
        std::string expected;
    };
    // Step 0 is the parameter request, steps 1 to 4 share the setting text, and step 5 is the
    // applying command.
    const Case cases[] = {
        {0, "Ошибка передачи команды запроса текущих параметров|Проверьте устройство и повторите попытку установления соединения"},
        {1, "Ошибка передачи команды установки новых параметров|Повторите передачу параметров в устройство"},
        {4, "Ошибка передачи команды установки новых параметров|Повторите передачу параметров в устройство"},
        {5, "Ошибка передачи команды применения новых параметров|Повторите передачу параметров в устройство"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingStep);
        // Each case starts from a closed flow and cleared errors, so only its own error is
        // counted.
        flow.close();
        errors.clear();
        flow.prepare(defaultLinkSettings(), "10001", set);
        flow.open();
        duty();
        flow.tick();
        if (c.failingStep == 0) {
            settle(2);
        } else {
            settle(1);
            readAnswer();
            flow.startTransfer();
            // The steps before the failing one each get a tick and a success, so the failing step
            // is the next one sent.
            for (int step = 1; step < c.failingStep; ++step) {
                flow.tick();
                settle(1);
            }
            flow.tick();
            settle(3);
            EXPECT_FALSE(flow.progressVisible());
            EXPECT_TRUE(flow.actionsEnabled());
            // After the failure the progress panel hides, the buttons come back, and the step
            // stays at the one that failed.
            EXPECT_EQ(flow.step(), c.failingStep);
        }
        EXPECT_EQ(errors, std::vector<std::string>{c.expected});
    }
}

TEST_F(Flow, ATransferWithANewKeyEndsConfirmedAndRegistersTheNewKey) {
    openOnDuty();
    // A new key alone already sets the result code to 1.
    flow.newKey();
    EXPECT_EQ(flow.resultCode(), 1);
    flow.startTransfer();
    // Each tick sends the next step, and the progress equals its number: 1 to 5.
    for (int step = 1; step <= 5; ++step) {
        flow.tick();
        EXPECT_EQ(flow.progress(), step);
        settle(1);
    }
    // Discards earlier registrations, so only those of the final tick are checked below.
    takeCalls();
    flow.tick();  // step 6
    EXPECT_EQ(confirmations, std::vector<std::string>{"Передача параметров в устройство выполнена успешно"});
    // "gc" and five step commands; index 4 carries the duty 15/30, answer 5 and count 2 read from
    // the answer, each with two digits, and index 5 is "wr".
    EXPECT_EQ(flow.commandTexts().size(), 6u);
    EXPECT_EQ(flow.commandTexts()[4], "gd-15.30 gt-05.02");
    EXPECT_EQ(flow.commandTexts()[5], "wr");
    // Same identifier, new key: registered again so the library opens the device's packets.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"Close_svc(6,0123456789AB,0)", "Open_svc(6,0123456789AB,0)"}));
    // The current key takes part 1 of the new set, which is no longer the ones it started with.
    EXPECT_EQ(flow.currentKey()[0], flow.newSet().KeyPart(1));
    EXPECT_NE(flow.currentKey()[0], "1111111111111111");
}

TEST_F(Flow, ATransferThatChangesNothingKeepsTheRegistration) {
    openOnDuty();
    flow.startTransfer();
    for (int step = 1; step <= 5; ++step) {
        flow.tick();
        settle(1);
    }
    takeCalls();
    flow.tick();
    EXPECT_TRUE(flow.transferDone());
    // With neither identifier nor key changed, the final tick makes no registration calls.
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(Flow, IdentifiersSeenAreListedOnceForKinds1And6To9) {
    openOnDuty();
    // Kind 1 comes twice and gives C once, kinds 2 and 10 are ignored, and 6 and 9 give A and B,
    // so the list holds C, A, B in the order they were first seen.
    for (int kind : {1, 1, 2, 6, 9, 10})
        queue.post({WM_TELVOR_NEW_ID, 0, 0, T_TELVOR_MessageNewID{kind == 6 ? "00000000000A" : kind == 9 ? "00000000000B" : "00000000000C", static_cast<std::uint8_t>(kind)}});
    pump();
    // Listed identifiers are grouped in fours with dashes.
    EXPECT_EQ(flow.foundIds(), (std::vector<std::string>{"0000-0000-000C", "0000-0000-000A", "0000-0000-000B"}));
    takeCalls();
    // Importing takes the dashed text: the old identifier is closed, the imported one opened, key
    // part 3 goes back to the default, and the entry leaves the list.
    flow.importId("0000-0000-000A");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"Close_svc(6,0123456789AB,0)", "Open_svc(6,00000000000A,0)"}));
    EXPECT_EQ(flow.currentKey()[3], kDefaultKeyPart);
    EXPECT_EQ(flow.foundIds().size(), 2u);
}

TEST_F(Flow, ResetKeyGivesResultCode1WithoutATransfer) {
    openOnDuty();
    // Resetting the key to the default gives result code 1 without any transfer.
    flow.defaultKey();
    EXPECT_EQ(flow.resultCode(), 1);
    EXPECT_EQ(flow.newSet().KeyPart(2), kDefaultKeyPart);
    // Saving the read parameters gives result code 2, and the new set takes the device address
    // that was read.
    flow.saveRead();
    EXPECT_EQ(flow.resultCode(), 2);
    EXPECT_EQ(flow.newSet().Address(kSlotDevice), "192.168.000.010");
}

}  // namespace
}  // namespace kl40::link
