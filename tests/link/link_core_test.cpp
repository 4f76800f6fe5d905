// The link core against a fake library: start results, the settings record, registration and
// the key, the callbacks' copy rules, state reports, data of each kind, the command queue with
// its exact log lines, and callbacks flooding while commands are queued.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "configurator/link/telvor_connect.h"
#include "configurator/link/telvor_link_state.h"
#include "configurator/link/telvor_text.h"
#include "tests/support/test_folder.h"

namespace kl40::link {
namespace {

using Calls = std::vector<std::string>;

// Every log line starts with this stamp, because the fixture makes the link's time stamp source
// return it; that lets the tests compare whole log lines exactly.
const std::string kTs = "12:34:56.789";
// kIdText and kId are the same identifier, as text and as bytes, and registering with the text
// gives calls that print it as 0123456789AB. kOtherId differs only in its last byte, so callbacks
// for an identifier that is not registered can be told apart.
const std::string kIdText = "0123-4567-89AB";
const DeviceId kId{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
const DeviceId kOtherId{0x01, 0x23, 0x45, 0x67, 0x89, 0xAC};

// The fake's test hooks, reached through a handle of our own (which also keeps it loaded).
struct FakeHooks {
    void* handle = nullptr;
    std::vector<std::string> (*takeCalls)() = nullptr;
    const LinkSettings* (*settings)() = nullptr;

    explicit FakeHooks(const char* path) {
        // Opening the same path the link loads gives the already loaded object, so the two hooks
        // read the same globals that the link's calls write into.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        takeCalls = reinterpret_cast<decltype(takeCalls)>(dlsym(handle, "FakeTelvor_TakeCalls"));
        settings = reinterpret_cast<decltype(settings)>(dlsym(handle, "FakeTelvor_Settings"));
    }
    // fake is declared before queue and link, so it is destroyed after them. Any CloseLib the link
    // makes while it is destroyed is still recorded before the handle is dropped.
    ~FakeHooks() { dlclose(handle); }
};

// Reads the callback the link stored at |index| of the settings record and casts it to the
// callback's type. The tests then call it the way the library would.
template <typename Fn>
Fn slot(const LinkSettings* s, int index) {
    return reinterpret_cast<Fn>(s->callback[index]);
}

class LinkCore : public kl40::testing::TestFolder {
protected:
    // queue is declared before link, so it exists by the time link is given its address.
    LinkCore() : TestFolder("link_core"), fake(FAKE_TELVOR_PATH), link(&queue) {
        setTimeStampSource([] { return kTs; });
        link.setLibraryPath(FAKE_TELVOR_PATH);
        // Throws away calls recorded before this test, so each test's expected call list starts
        // empty.
        fake.takeCalls();
    }
    // Resets the source to an empty function so the fixed stamp does not outlive the fixture.
    ~LinkCore() override { setTimeStampSource({}); }

    // Started on port 10001 with the device registered on the service channel and on duty.
    void startOnDuty(bool service = true) {
        // startOnDuty registers with four 16-digit key parts. It then reports state 0x60, which
        // StateReportsOfTheServiceChannel shows as ДЕЖУРНЫЙ (on duty). The report goes through
        // slot 18 on the service channel or slot 6 on the data channel.
        ASSERT_EQ(link.StartLink("10001"), kStartOk);
        ASSERT_EQ(link.RegisterDevice(kIdText, "1111111111111111", "2222222222222222", "3333333333333333",
                                      "4444444444444444", service),
                  kRegisterOk);
        setState(service ? 18 : 6, kId, 0x60);
        // Calls and notifications made while getting on duty are discarded, so tests see only
        // their own.
        fake.takeCalls();
        drain();
    }

    const LinkSettings* lib() { return fake.settings(); }

    void setState(int slotIndex, const DeviceId& id, int32_t state) {
        slot<ZEB_SETHARDST_fn>(lib(), slotIndex)(6, id.data(), 0, state, 0, 0, 0);
    }

    std::vector<Notification> drain() {
        // takeAll empties the queue in one step. The notifications are moved, not copied, because
        // they hold variant payloads.
        auto taken = queue.takeAll();
        return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    }

    // Log texts of the drained notifications; others go to |rest|.
    std::vector<std::string> logs(std::vector<Notification>* rest = nullptr) {
        std::vector<std::string> out;
        for (auto& n : drain()) {
            // A log notification carries its text in the T_TELVOR_MessageDebugPrint part of the
            // variant.
            if (n.code == WM_TELVOR_LOG) out.push_back(std::get<T_TELVOR_MessageDebugPrint>(n.object).text);
            else if (rest) rest->push_back(std::move(n));
        }
        return out;
    }

    std::vector<Notification> nonLog() {
        std::vector<Notification> rest;
        logs(&rest);
        return rest;
    }

    FakeHooks fake;
    NotificationQueue queue;
    T_TELVOR_Connect link;
};

TEST_F(LinkCore, StartHandsTheRecordAndThePortsToTheLibraryInOrder) {
    LinkSettings host = defaultLinkSettings();
    host.slot[1] = 77;    // offset 4 is not taken from the host
    host.slot[22] = 1234;  // "Open_GPRS"
    host.slot[32] = 555;   // offset 128, the last one taken
    host.slot[33] = 99;    // offset 132 is not taken
    // The checks below show the record handed to InitLib. Slot 0 becomes the record size, slot 5
    // holds the default 300, and slots 22 and 32 keep the host's values. Slots 1 and 33 stay 0
    // whatever the host set.
    link.SetSettings(host);

    // The empty item is skipped with no line. "abc", "70000" and "0" each log a skip line. Only
    // 10001 and 10002 reach ListPort, with count 2, after TELVOR_Version and InitLib.
    EXPECT_EQ(link.StartLink("10001,,abc,10002,70000,0"), kStartOk);
    EXPECT_EQ(link.linkState(), kLinkStarted);
    EXPECT_EQ(link.version(), "fake 1.0");
    EXPECT_EQ(fake.takeCalls(), (Calls{"TELVOR_Version", "InitLib", "ListPort(6,[10001,10002],2)"}));
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          kTs + " Порт пропущен: \"abc\" не номер порта 1..65535",
                          kTs + " Порт пропущен: \"70000\" не номер порта 1..65535",
                          kTs + " Порт пропущен: \"0\" не номер порта 1..65535"}));

    const LinkSettings* s = lib();
    EXPECT_EQ(s->slot[0], static_cast<int32_t>(sizeof(LinkSettings)));
    EXPECT_EQ(s->slot[1], 0);
    EXPECT_EQ(s->slot[5], 300);  // offset 20 default
    EXPECT_EQ(s->slot[22], 1234);
    EXPECT_EQ(s->slot[32], 555);
    EXPECT_EQ(s->slot[33], 0);
    // All 19 callback slots, 0 to 18, are filled before InitLib.
    for (int i = 0; i < 19; ++i) EXPECT_NE(s->callback[i], nullptr) << "slot " << i;

    // StopLink makes exactly one library call, CloseLib, and leaves the link unloaded.
    link.StopLink();
    EXPECT_EQ(fake.takeCalls(), (Calls{"CloseLib"}));
    EXPECT_EQ(link.linkState(), kLinkUnloaded);
}

TEST_F(LinkCore, AnEmptyPortListSkipsListPortButInitialises) {
    // With no ports the library is still initialised, but ListPort is not called at all, not even
    // with count 0.
    EXPECT_EQ(link.StartLink(""), kStartOk);
    EXPECT_EQ(fake.takeCalls(), (Calls{"TELVOR_Version", "InitLib"}));
}

TEST_F(LinkCore, ALibraryThatCannotBeLoadedGivesResult1) {
    const std::string notALibrary = dir_.string() + "/libtelvor.so";
    std::ofstream(notALibrary) << "not a shared object";
    // A file that is not a shared object and a missing path both end in kStartNoLibrary. After
    // that, registering and sending are refused, because nothing is loaded.
    for (const std::string& path : {notALibrary, dir_.string() + "/missing.so"}) {
        link.setLibraryPath(path);
        EXPECT_EQ(link.StartLink("10001"), kStartNoLibrary) << path;
        EXPECT_EQ(link.linkState(), kLinkUnloaded);
        EXPECT_EQ(link.RegisterDevice(kIdText, "", "", "", ""), kRegisterNoLibrary);
        EXPECT_EQ(link.SendCommand("gc", kLinkProtocol), kSendNoDevice);
    }
}

TEST(LinkCoreNoVersion, ALibraryWithoutVersionIsInitialisedButNotStarted) {
    // This test has its own hooks, because the fixture loads the fake that does export
    // TELVOR_Version.
    FakeHooks fake(FAKE_TELVOR_NOVERSION_PATH);
    fake.takeCalls();
    NotificationQueue queue;
    {
        T_TELVOR_Connect link(&queue);
        link.setLibraryPath(FAKE_TELVOR_NOVERSION_PATH);
        EXPECT_EQ(link.StartLink("10001"), kStartNoVersion);
        EXPECT_EQ(link.linkState(), kLinkUnloaded);
        EXPECT_EQ(link.RegisterDevice(kIdText, "", "", "", ""), kRegisterNoLibrary);
        // InitLib and ListPort already ran before the missing version export was found, so the
        // library is initialised even though StartLink failed.
        EXPECT_EQ(fake.takeCalls(), (Calls{"InitLib", "ListPort(6,[10001],1)"}));
    }
    // The initialised library is closed when the connection goes, not left running.
    EXPECT_EQ(fake.takeCalls(), (Calls{"CloseLib"}));
}

TEST_F(LinkCore, RegistrationOpensOnceAndUnregistrationCloses) {
    ASSERT_EQ(link.StartLink("10001"), kStartOk);
    fake.takeCalls();
    // RegisterDevice defaults to the service channel, so the call is Open_svc. A second
    // registration while one is held gives kRegisterBusy and makes no second Open.
    EXPECT_EQ(link.RegisterDevice(kIdText, "", "", "", ""), kRegisterOk);
    EXPECT_EQ(link.RegisterDevice(kIdText, "", "", "", ""), kRegisterBusy);
    EXPECT_EQ(fake.takeCalls(), (Calls{"Open_svc(6,0123456789AB,0)"}));
    link.UnregisterDevice();
    EXPECT_EQ(link.linkState(), kLinkStarted);
    // "12" pads to the identifier 120000000000. With false, the data channel's Open and Close are
    // used instead of the _svc ones.
    EXPECT_EQ(link.RegisterDevice("12", "", "", "", "", false), kRegisterOk);
    link.UnregisterDevice();
    link.StopLink();
    EXPECT_EQ(fake.takeCalls(), (Calls{"Close_svc(6,0123456789AB,0)", "Open(6,120000000000,0)",
                                       "Close(6,120000000000,0)", "CloseLib"}));
}

TEST(LinkText, KeyPartsArePaddedEachToItsOwnEightBytes) {
    // Each part fills exactly 8 bytes, and separators and spaces are ignored. "0102-0304" gives
    // 1,2,3,4 and four zeros, and "" gives eight zeros. The nine bytes of the third part lose
    // their last byte 0x33. The single digit "F" becomes 0xF0.
    const DeviceKey key = assembleKey("0102-0304", "", "aa bb cc dd ee ff 11 22 33", "F");
    const DeviceKey expected{1, 2, 3, 4, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
                             0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22,  0xF0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(key, expected);
    // An odd digit count fills the high half of the last byte. Missing bytes of the 6-byte
    // identifier are zero.
    EXPECT_EQ(parseId("ab-c"), (DeviceId{0xAB, 0xC0, 0, 0, 0, 0}));
}

TEST_F(LinkCore, CipherCallbacksCopyTheKeyOnlyForTheirChannel) {
    ASSERT_EQ(link.StartLink("10001"), kStartOk);
    // The key parts are the bytes 0x00 to 0x1F in order, so a copied byte i must equal i.
    ASSERT_EQ(link.RegisterDevice(kIdText, "0001020304050607", "08090A0B0C0D0E0F", "1011121314151617",
                                  "18191A1B1C1D1E1F"),
              kRegisterOk);
    drain();
    struct Case {
        const char* what;
        int slotIndex;
        DeviceId id;
        int32_t length;
        bool nullLength;
        int copied;
    };
    // Slot 17 is the service channel's key callback, and slot 4 is the data channel's. At most 32
    // bytes are copied. Nothing is copied when the length pointer is null, the length is zero or
    // negative, the identifier differs, or the channel is not the registered one.
    const Case cases[] = {
        {"length 40 copies 32", 17, kId, 40, false, 32},
        {"length 8 copies 8", 17, kId, 8, false, 8},
        {"no length pointer", 17, kId, 0, true, 0},
        {"zero length", 17, kId, 0, false, 0},
        {"negative length", 17, kId, -4, false, 0},
        {"another identifier", 17, kOtherId, 32, false, 0},
        {"data-channel callback for a service registration", 4, kId, 32, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(48, 0xEE);
        int32_t length = c.length;
        const int32_t result = slot<ZEB_GET_CYPHER_fn>(lib(), c.slotIndex)(6, c.id.data(), buffer.data(),
                                                                           c.nullLength ? nullptr : &length, 0);
        // Every case returns 1, including those that copy nothing.
        EXPECT_EQ(result, 1) << c.what;
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(buffer[i], i < c.copied ? i : 0xEE) << c.what << " byte " << i;
    }
    // Every case logs one call line, even the refused ones. The line shows the buffer after the
    // copy for the given length: 40 bytes means the four key parts and then 0xEE bytes, 8 bytes
    // means one part, and a null pointer gives NULL,NULL.
    const auto lines = logs();
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[1], kTs + " TELVOR_CALL :=\"ZEB_GET_CYPHER_SVC(0123456789AB,0001020304050607,8)\"");
    EXPECT_EQ(lines[2], kTs + " TELVOR_CALL :=\"ZEB_GET_CYPHER_SVC(0123456789AB,NULL,NULL)\"");
    EXPECT_EQ(lines[0], kTs + " TELVOR_CALL :=\"ZEB_GET_CYPHER_SVC(0123456789AB,0001020304050607:"
                              "08090A0B0C0D0E0F:1011121314151617:18191A1B1C1D1E1F:EEEEEEEEEEEEEEEE,40)\"");
}

TEST_F(LinkCore, StateReportsOfTheServiceChannel) {
    startOnDuty();
    EXPECT_EQ(link.DutyState(), kDutyOn);
    // State 0x40 on the service channel is НЕИСПРАВЕН (disrepair). It is the only report that
    // raises a WM_TELVOR_STATE notification, and it moves DutyState to disrepair.
    setState(18, kId, 0x40);
    setState(18, kOtherId, 0x60);       // another identifier: nothing at all
    setState(6, kId, 0x60);             // data channel not registered: only the call line
    std::vector<Notification> rest;
    EXPECT_EQ(logs(&rest), (std::vector<std::string>{
                               kTs + " TELVOR_CALL :=\"ZEB_SETHARDST_SVC(0123456789AB, НЕИСПРАВЕН )\"",
                               kTs + " TELVOR_CALL :=\"ZEB_SETHARDST(0123456789AB, ДЕЖУРНЫЙ   )\""}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].code, WM_TELVOR_STATE);
    EXPECT_EQ(rest[0].wParam, 0x40);
    EXPECT_EQ(link.DutyState(), kDutyDisrepair);
}

TEST_F(LinkCore, DisrepairOnTheDataChannelDropsEveryQueuedCommand) {
    // With false, the device is registered on the data channel, so slot 6 carries its state
    // reports.
    startOnDuty(false);
    std::vector<std::uint8_t> statuses;
    auto record = [&](const DeviceId&, std::uint8_t, std::uint16_t, std::uint8_t s) { statuses.push_back(s); };
    ASSERT_EQ(link.SendCommand("gc", kLinkProtocol, record), kSendQueued);
    ASSERT_EQ(link.SendCommand("wr", kLinkProtocol, record), kSendQueued);
    drain();
    // Disrepair drops each queued command. Each command's callback gets status 1, and a removal
    // line with count 0 is logged for each, before the two state lines.
    setState(6, kId, 0x40);
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          kTs + " Команда удалена:  ID:0123456789AB протокол:0x0011 IDcomm/NUMcomm:0x0001/0x01 count:0",
                          kTs + " Команда удалена:  ID:0123456789AB протокол:0x0011 IDcomm/NUMcomm:0x0002/0x02 count:0",
                          kTs + " TELVOR_SETHARDST :=\"0123456789AB НЕИСПРАВЕН ?\?\?)\"",
                          kTs + " TELVOR_CALL :=\"ZEB_SETHARDST(0123456789AB, НЕИСПРАВЕН )\""}));
    EXPECT_EQ(link.DutyState(), kDutyDisrepair);
    // Once in disrepair, new commands are refused as not on duty.
    EXPECT_EQ(link.SendCommand("gc", kLinkProtocol), kSendNotOnDuty);
}

TEST_F(LinkCore, DataOfKind7AndOtherKinds) {
    startOnDuty();
    auto read = slot<ZEB_READ_GPRS_fn>(lib(), 9);
    const std::uint8_t shortData[] = {'1', '2'};
    const std::uint8_t notShort[] = {'x', '2'};
    std::vector<std::uint8_t> big(1500, 0x41);
    // The call line prints the bytes as hex joined by dots, so "12" shows as 31.32. The second
    // kind 7 record raises no notification, only its two lines.
    read(7, kId.data(), shortData, 2);
    read(7, kId.data(), notShort, 2);
    // Kind 5 data of 1500 bytes comes through as WM_TELVOR_DATA, cut to 1024 bytes with length
    // 1024.
    read(5, kId.data(), big.data(), static_cast<int32_t>(big.size()));
    // Data for another identifier is still logged but raises nothing. Four reads with two lines
    // each give the eight lines counted below.
    read(5, kOtherId.data(), shortData, 2);
    std::vector<Notification> rest;
    const auto lines = logs(&rest);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].code, WM_TELVOR_SHORT_DATA);
    EXPECT_EQ(rest[0].wParam, '1');
    EXPECT_EQ(rest[0].lParam, '2');
    EXPECT_EQ(rest[1].code, WM_TELVOR_DATA);
    const auto& data = std::get<T_TELVOR_MessageData>(rest[1].object);
    EXPECT_EQ(data.id, "0123456789AB");
    EXPECT_EQ(data.kind, 5);
    EXPECT_EQ(data.length, 1024);
    EXPECT_EQ(data.bytes.size(), 1024u);
    ASSERT_EQ(lines.size(), 8u);  // call line and text line for each, the other identifier too
    EXPECT_EQ(lines[0], kTs + " TELVOR_CALL :=\"ZEB_READ_GPRS(0123456789AB,31.32,2)\"");
    EXPECT_EQ(lines[1], kTs + "ТЕКСТ :=\"12");
    EXPECT_EQ(lines[6], kTs + " TELVOR_CALL :=\"ZEB_READ_GPRS(0123456789AC,31.32,2)\"");
}

std::vector<std::uint8_t> block(std::uint16_t size, std::uint16_t count, std::uint16_t position, char fill) {
    // Builds a 24-byte header followed by |size| payload bytes, all set to |fill| first. The
    // 32-bit total 7 goes at offset 12, in host byte order. Size, count and position are 16-bit
    // values, low byte first, at offsets 16, 18 and 20.
    std::vector<std::uint8_t> d(24 + size, static_cast<std::uint8_t>(fill));
    const int32_t total = 7;
    std::memcpy(d.data() + 12, &total, 4);
    auto put16 = [&](int at, std::uint16_t v) { d[at] = v & 0xFF; d[at + 1] = v >> 8; };
    put16(16, size);
    put16(18, count);
    put16(20, position);
    return d;
}

TEST_F(LinkCore, BlocksOfKind8GoIntoTheDevicesBlockFile) {
    link.setDataFolder(dir_.string() + "/data");
    startOnDuty();
    auto read = slot<ZEB_READ_GPRS_fn>(lib(), 9);
    auto first = block(4, 1, 0, 'a');
    auto last = block(3, 1, 1, 'b');
    auto truncated = block(3, 2, 2, 'c');
    // Dropping the last byte makes this block carry 2 payload bytes while its header says 3.
    truncated.resize(truncated.size() - 1);  // claims 3 bytes, carries 2
    read(8, kId.data(), first.data(), static_cast<int32_t>(first.size()));
    read(8, kId.data(), last.data(), static_cast<int32_t>(last.size()));
    read(8, kId.data(), truncated.data(), static_cast<int32_t>(truncated.size()));
    std::vector<Notification> rest;
    const auto lines = logs(&rest);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].code, WM_TELVOR_BLOCK);
    EXPECT_EQ(rest[0].wParam, 3);
    EXPECT_EQ(rest[1].wParam, 4);
    EXPECT_EQ(lines[0], "HeadData:= All_Size=7 Block_Size=4 Block_Num=1 Block_Poz=0");
    // Blocks are appended to a file named after the identifier, in the data folder. The truncated
    // block adds only the 2 bytes it carries, giving 4 a, 3 b and 2 c.
    EXPECT_EQ(link.blockFilePath(), dir_.string() + "/data/0123456789AB.blk");
    std::ifstream in(link.blockFilePath(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "aaaabbbcc");
    // After the truncated block, the kept header shows its position, 2.
    EXPECT_EQ(link.blockHeader().blockPosition, 2);
    EXPECT_EQ(link.blockHeader().marker, 3);
}

TEST_F(LinkCore, ABlockThatCannotBeStoredRaisesNothing) {
    std::ofstream(dir_.string() + "/file") << "x";
    // With a file where the folder should be, the block cannot be written.
    link.setDataFolder(dir_.string() + "/file");  // a file where the folder should be
    startOnDuty();
    auto data = block(4, 1, 0, 'a');
    slot<ZEB_READ_GPRS_fn>(lib(), 9)(8, kId.data(), data.data(), static_cast<int32_t>(data.size()));
    auto tooShort = block(0, 1, 0, 'a');
    // A 20-byte record is shorter than the 24-byte header.
    tooShort.resize(20);
    slot<ZEB_READ_GPRS_fn>(lib(), 9)(8, kId.data(), tooShort.data(), 20);
    // Neither the unwritable block nor the short one raises anything other than log lines.
    EXPECT_TRUE(nonLog().empty());
}

TEST_F(LinkCore, TracesOfTheRegisteredDeviceCarryTheHostsDirection) {
    startOnDuty();
    auto trace = slot<ZEB_TRACE_fn>(lib(), 8);
    const std::uint8_t ip[] = {127, 0, 0, 1};
    const std::uint8_t packet[] = {1, 2, 3};
    // The message's direction is the inverse of the library's flag. The library's 0 (received)
    // becomes 1, and 1 (sent) becomes 0. The IP is printed as four three-digit groups.
    trace(2, kId.data(), ip, 10001, packet, 3, 0);       // received by the library
    trace(2, kId.data(), ip, 10001, packet, 3, 1);       // sent by it
    trace(2, kOtherId.data(), ip, 10001, packet, 3, 0);  // dropped
    const auto rest = nonLog();
    ASSERT_EQ(rest.size(), 2u);
    const auto& received = std::get<T_TELVOR_MessageDebug>(rest[0].object);
    EXPECT_EQ(rest[0].code, WM_TELVOR_DEBUG_Func);
    EXPECT_EQ(received.ip, "127.000.000.001");
    EXPECT_EQ(received.port, 10001);
    EXPECT_EQ(received.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(received.direction, 1);
    EXPECT_EQ(std::get<T_TELVOR_MessageDebug>(rest[1].object).direction, 0);
}

// The library's side of one pull: ask, take (mark), return the record it got.
std::vector<std::uint8_t> pull(const LinkSettings* s, bool* found = nullptr) {
    // Mark 0 asks for the next untaken command and returns 1 when one is found. Mark 1 takes it,
    // and then a later ask skips it. The 1005-byte buffer receives the command record.
    std::vector<std::uint8_t> record(1005, 0);
    const int32_t got = slot<ZEB_GET_CMD_GPRS_fn>(s, 10)(17, kId.data(), record.data(), 0);
    if (found) *found = got == 1;
    if (got) slot<ZEB_GET_CMD_GPRS_fn>(s, 10)(17, kId.data(), record.data(), 1);
    return record;
}

TEST_F(LinkCore, ACommandIsPulledMarkedAndSettledWithTheExactLines) {
    startOnDuty();
    ASSERT_EQ(link.SendCommand("gc", kLinkProtocol), kSendQueued);
    // Numbers start at 1. waitedCommand gives the number of the last command queued that is not
    // yet settled.
    EXPECT_EQ(link.waitedCommand(), 1);
    // Queuing announces the command to the library once, with Send_CMD_GPRS on channel 17.
    EXPECT_EQ(fake.takeCalls(), (Calls{"Send_CMD_GPRS(17,0123456789AB)"}));
    auto record = pull(lib());
    // Going by the log lines, the record starts with command number 1 as two bytes, low byte
    // first, then sequence 1, then the text length 2 as two bytes, then the text.
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + 7),
              (std::vector<std::uint8_t>{1, 0, 1, 2, 0, 'g', 'c'}));
    bool found = true;
    pull(lib(), &found);  // every entry taken: nothing to hand out
    EXPECT_FALSE(found);
    // Status 1 settles the command. It logs the result, removes the command, raises
    // WM_TELVOR_COMMAND_DONE with the number, and clears waitedCommand.
    slot<ZEB_CMD_RESULT_fn>(lib(), 11)(17, kId.data(), record.data(), 1);
    // A result for a command already removed logs only the result line.
    slot<ZEB_CMD_RESULT_fn>(lib(), 11)(17, kId.data(), record.data(), 1);  // already gone
    std::vector<Notification> rest;
    const std::string id = "ID:0123456789AB протокол:0x0011";
    EXPECT_EQ(logs(&rest), (std::vector<std::string>{
        kTs + " Команда добавлена:  " + id + " IDcomm:0x0001",
        kTs + " Send_CMD_GPRS:запуск команд для " + id,
        kTs + " ZEB_GET_CMD_GPRS:Запрос команды для " + id + " IDcomm/NUMcomm:0x0001/0x01 count:0",
        kTs + " ZEB_GET_CMD_GPRS:Отметка команды для " + id + " IDcomm/NUMcomm:0x0001/0x01 count:1",
        kTs + " ZEB_GET_CMD_GPRS:Запрос команды для " + id + "- не найдена!",
        kTs + " Команда результ: ID:=0123456789AB протокол:0x0011 IDcomm/NUMcomm:0x0001/0x01 статус:0x0001",
        kTs + " Команда удалена:  " + id + " IDcomm/NUMcomm:0x0001/0x01 count:1",
        kTs + " Команда результ: ID:=0123456789AB протокол:0x0011 IDcomm/NUMcomm:0x0001/0x01 статус:0x0001"}));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].code, WM_TELVOR_COMMAND_DONE);
    EXPECT_EQ(rest[0].wParam, 1);
    EXPECT_EQ(link.waitedCommand(), 0);
}

// The library forgets an announcement made before it has answered the device: once it sends the
// device a packet, a command it has not taken is announced again, and no more once it took it.
TEST_F(LinkCore, AnUntakenCommandIsAnnouncedAgainWhenTheLibrarySendsToTheDevice) {
    startOnDuty();
    ASSERT_EQ(link.SendCommand("gc", kLinkProtocol), kSendQueued);
    EXPECT_EQ(fake.takeCalls(), (Calls{"Send_CMD_GPRS(17,0123456789AB)"}));
    auto trace = slot<ZEB_TRACE_fn>(lib(), 8);
    const std::uint8_t ip[] = {127, 0, 0, 1};
    const std::uint8_t packet[] = {1, 2, 3};
    trace(2, kId.data(), ip, 10001, packet, 3, 0);       // received: nothing announced
    trace(2, kOtherId.data(), ip, 10001, packet, 3, 1);  // another device's packet
    EXPECT_TRUE(fake.takeCalls().empty());
    // Only a packet sent to the registered device brings the announcement back. A received packet,
    // or a packet for another identifier, does not.
    trace(2, kId.data(), ip, 10001, packet, 3, 1);  // sent to the device: announced again
    EXPECT_EQ(fake.takeCalls(), (Calls{"Send_CMD_GPRS(17,0123456789AB)"}));
    pull(lib());
    // Once the command is taken, sending to the device announces nothing.
    trace(2, kId.data(), ip, 10001, packet, 3, 1);  // taken: nothing more
    EXPECT_TRUE(fake.takeCalls().empty());
}

TEST_F(LinkCore, ARefusedCommandIsSentThreeTimesThenCompletedWithItsStatus) {
    startOnDuty();
    ASSERT_EQ(link.SendCommand("wr", kLinkProtocol), kSendQueued);
    fake.takeCalls();
    drain();
    std::vector<std::int32_t> counts;
    for (int send = 0; send < 3; ++send) {
        bool found = false;
        auto record = pull(lib(), &found);
        ASSERT_TRUE(found) << "send " << send;
        // Statuses 2 and 3 both count as refusals. Each refusal decrements count and announces the
        // command again, so the initial announcement (cleared above) is followed by two more. The
        // third refusal removes the command and finishes it with the last status, 2.
        slot<ZEB_CMD_RESULT_fn>(lib(), 11)(17, kId.data(), record.data(), send == 1 ? 3 : 2);
    }
    bool found = true;
    pull(lib(), &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(fake.takeCalls(), (Calls{"Send_CMD_GPRS(17,0123456789AB)", "Send_CMD_GPRS(17,0123456789AB)"}));
    std::vector<Notification> rest;
    const auto lines = logs(&rest);
    const std::string id = "ID:0123456789AB протокол:0x0011 IDcomm/NUMcomm:0x0001/0x01";
    EXPECT_NE(std::find(lines.begin(), lines.end(), kTs + " Команда повтор " + id + " count:-1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), kTs + " Команда повтор " + id + " count:-2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), kTs + " Команда удалена:  " + id + " count:3"), lines.end());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].code, WM_TELVOR_COMMAND_DONE);
    EXPECT_EQ(rest[0].wParam, 2);
}

TEST_F(LinkCore, AnUnknownStatusLeavesTheCommandQueuedAndTaken) {
    startOnDuty();
    ASSERT_EQ(link.SendCommand("gc", kLinkProtocol), kSendQueued);
    auto record = pull(lib());
    // Status 4 is not one the queue settles. The command stays taken, so nothing is pulled,
    // nothing is raised, and it is still awaited.
    slot<ZEB_CMD_RESULT_fn>(lib(), 11)(17, kId.data(), record.data(), 4);
    bool found = true;
    pull(lib(), &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(nonLog().empty());
    EXPECT_EQ(link.waitedCommand(), 1);
}

TEST_F(LinkCore, CommandNumbersWrapFrom65535To1AndSequencesFrom255To1) {
    startOnDuty();
    {
        // The queue's counters are set under the queue's own lock, the same one the link uses.
        std::lock_guard lock(queueLock());
        g_records->nextNumber = 65535;
        g_records->nextSequence = 255;
    }
    ASSERT_EQ(link.SendCommand("a", kLinkProtocol), kSendQueued);
    EXPECT_EQ(link.waitedCommand(), 65535);
    ASSERT_EQ(link.SendCommand("b", kLinkProtocol), kSendQueued);
    // After 65535 the number goes to 1, skipping 0, and the sequence goes from 255 to 1 the same
    // way.
    EXPECT_EQ(link.waitedCommand(), 1);
    std::lock_guard lock(queueLock());
    ASSERT_EQ(g_records->commands.size(), 2u);
    EXPECT_EQ(g_records->commands[0]->sequence, 255);
    EXPECT_EQ(g_records->commands[1]->sequence, 1);
}

TEST_F(LinkCore, SendCommandRefusals) {
    // Without a registered device, even before starting, the send result is kSendNoDevice.
    EXPECT_EQ(link.SendCommand("gc", kLinkProtocol), kSendNoDevice);
    ASSERT_EQ(link.StartLink("10001"), kStartOk);
    ASSERT_EQ(link.RegisterDevice(kIdText, "", "", "", ""), kRegisterOk);
    // A registered device still needs a duty report before commands are accepted.
    EXPECT_EQ(link.SendCommand("gc", kLinkProtocol), kSendNotOnDuty);  // no duty report yet
    setState(18, kId, 0x60);
    // 600 characters is the longest command text accepted.
    EXPECT_EQ(link.SendCommand(std::string(601, 'x'), kLinkProtocol), kSendRefused);
    EXPECT_EQ(link.SendCommand(std::string(600, 'x'), kLinkProtocol), kSendQueued);
}

// Library threads flood the callbacks while the consumer's thread queues commands and drains:
// no deadlock, every notification exactly once, each thread's lines in the order raised.
TEST_F(LinkCore, CallbacksFloodingWhileCommandsAreQueued) {
    startOnDuty();
    // kThreads stays below 10, because the consumer reads the thread number from a single digit.
    constexpr int kThreads = 3;
    constexpr int kLines = 400;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Slot 12 is the log callback. These lines carry no time stamp, so they are the only
            // log texts starting with 'T'.
            auto log = slot<ZEB_LOG_fn>(lib(), 12);
            for (int i = 0; i < kLines; ++i) {
                log(("T" + std::to_string(t) + " " + std::to_string(i)).c_str());
                std::vector<std::uint8_t> record(1005, 0);
                // Each thread also takes and settles commands as they appear, competing with the
                // other threads for them.
                if (slot<ZEB_GET_CMD_GPRS_fn>(lib(), 10)(17, kId.data(), record.data(), 0)) {
                    slot<ZEB_GET_CMD_GPRS_fn>(lib(), 10)(17, kId.data(), record.data(), 1);
                    slot<ZEB_CMD_RESULT_fn>(lib(), 11)(17, kId.data(), record.data(), 1);
                }
            }
        });
    }
    std::vector<int> next(kThreads, 0);
    int done = 0;
    auto consume = [&](std::deque<Notification> batch) {
        for (auto& n : batch) {
            if (n.code == WM_TELVOR_COMMAND_DONE) ++done;
            if (n.code != WM_TELVOR_LOG) continue;
            const std::string& text = std::get<T_TELVOR_MessageDebugPrint>(n.object).text;
            // Stamped lines start with a digit and are skipped. The number after "T<t> " must be
            // the next one expected for that thread.
            if (text.size() < 2 || text[0] != 'T') continue;
            const int t = text[1] - '0';
            EXPECT_EQ(std::stoi(text.substr(3)), next[t]) << text;
            ++next[t];
        }
    };
    int queued = 0;
    // Queuing and draining on this thread while the library threads call back checks that the two
    // sides do not deadlock.
    for (int i = 0; i < 200; ++i) {
        if (link.SendCommand("gc", kLinkProtocol) == kSendQueued) ++queued;
        consume(queue.takeAll());
    }
    for (auto& th : threads) th.join();
    consume(queue.takeAll());
    EXPECT_EQ(queued, 200);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
    // A command may still be queued when the threads finish, so fewer may be done than were
    // queued.
    EXPECT_LE(done, queued);
}

}  // namespace
}  // namespace kl40::link
