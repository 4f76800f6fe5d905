// kl40ctl read and write end to end: libtelvor.so and kl40sim over 127.0.0.1 with short library
// settings. A new identifier and a new key each leave the link working; a device that refuses
// commands and a silent device end with exit code 1 and the reason.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_folder.h"
#include "tests/support/udp_port.h"

extern char** environ;

namespace {

const std::string kId = "0123456789AB";
const std::string kKey = "3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A3C5A";
const std::string kNewKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

struct CtlRun {
    int code = -1;
    std::string out;  // standard output and standard error together
};

class Simulator {
public:
    // The simulator's event lines go to |log| (or nowhere).
    explicit Simulator(const std::vector<std::string>& args, const std::string& log = "/dev/null") {
        std::vector<std::string> all{KL40SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, KL40SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

class Kl40ctlDevice : public kl40::testing::TestFolder {
protected:
    Kl40ctlDevice() : TestFolder("kl40ctl_device") {}

    void SetUp() override {
        TestFolder::SetUp();
        port = kl40::testing::free_udp_port();
        ASSERT_NE(port, 0);
    }

    CtlRun ctl(const std::string& args) {
        // A settings folder of its own: no stored library settings of the machine leak in.
        const std::string cmd = "XDG_CONFIG_HOME='" + dir_.string() + "' '" KL40CTL_PATH "' " + args +
                                " --library '" TELVOR_PATH "' --port " + std::to_string(port) +
                                " --set 104=1000 108=20 92=1200 2>&1";
        CtlRun r;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    std::string file(const std::string& name, const std::string& id, const std::string& key) {
        const std::string path = (dir_ / name).string();
        FILE* p = popen(("'" KL40CTL_PATH "' new '" + path + "' --force --id " + id + " --key " + key).c_str(), "r");
        pclose(p);
        return path;
    }

    std::vector<std::string> sim(const std::string& config, std::vector<std::string> extra = {}) {
        std::vector<std::string> a{"--server", "127.0.0.1:" + std::to_string(port), "--config", config,
                                   "--duty-ms", "300", "--time-every", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // |path| with the duty periods 20 s and 40 s instead of the defaults.
    void set_duty_20_40(const std::string& path) {
        std::string text = read_bytes(path);
        const auto at = text.find("gd-15.30");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 8, "gd-20.40");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    std::string identity(const std::string& id, const std::string& key) { return " --id " + id + " --key " + key; }

    std::uint16_t port = 0;
};

TEST_F(Kl40ctlDevice, ReadPrintsTheElevenRowsAndSavesThem) {
    const std::string config = file("device.ini", kId, kKey);
    const std::string events = (dir_ / "sim.log").string();
    Simulator device(sim(config), events);
    const std::string saved = (dir_ / "read.ini").string();
    const CtlRun r = ctl("read" + identity(kId, kKey) + " --timeout 15 --save '" + saved + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    // The answer was acknowledged before kl40ctl let go of the link: the device does not keep it
    // to send again to the next reader (who would take these parameters for current ones).
    EXPECT_NE(read_bytes(events).find(" acknowledged\n"), std::string::npos) << read_bytes(events);
    EXPECT_NE(r.out.find("Идентификатор  0123-4567-89AB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IP-адрес     000.000.000.000 порт:10001\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Дежурный режим 1/2  15 сек./30 сек.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Число повторов      2\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(saved), read_bytes(config));
}

// A transfer that changes the identifier, or only the key, registers again: the link goes on, and
// a read before and after it shows what the device holds (the new duty periods after it).
TEST_F(Kl40ctlDevice, WriteWithANewIdentityKeepsTheLinkWorking) {
    struct Case {
        const char* what;
        std::string id;
        std::string key;
    };
    for (const Case& c : {Case{"new key only", kId, kNewKey}, Case{"new identifier", "0123456789AC", kKey}}) {
        SCOPED_TRACE(c.what);
        const std::string config = file("device.ini", kId, kKey);
        const std::string next = file("next.ini", c.id, c.key);
        set_duty_20_40(next);
        Simulator device(sim(config));
        const CtlRun before = ctl("read" + identity(kId, kKey) + " --timeout 15");
        ASSERT_EQ(before.code, 0) << before.out;
        EXPECT_NE(before.out.find("Дежурный режим 1/2  15 сек./30 сек.\n"), std::string::npos) << before.out;
        const CtlRun w = ctl("write '" + next + "'" + identity(kId, kKey) + " --timeout 20");
        ASSERT_EQ(w.code, 0) << w.out;
        for (int step = 1; step <= 5; ++step)
            EXPECT_NE(w.out.find("step " + std::to_string(step) + "/5: "), std::string::npos) << w.out;
        EXPECT_NE(w.out.find("Передача параметров в устройство выполнена успешно"), std::string::npos);
        // Back on duty after the transfer, under the new identity.
        EXPECT_NE(w.out.find("on duty", w.out.find("applied")), std::string::npos) << w.out;
        const CtlRun r = ctl("read" + identity(c.id, c.key) + " --timeout 15");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Дежурный режим 1/2  20 сек./40 сек.\n"), std::string::npos) << r.out;
    }
}

TEST_F(Kl40ctlDevice, ADeviceThatRefusesCommandsGivesTheErrorText) {
    const std::string config = file("device.ini", kId, kKey);
    Simulator device(sim(config, {"--refuse-commands"}));
    const CtlRun r = ctl("read" + identity(kId, kKey) + " --timeout 20");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Ошибка передачи команды запроса текущих параметров"), std::string::npos) << r.out;
}

TEST_F(Kl40ctlDevice, ASilentDeviceTimesOut) {
    const CtlRun r = ctl("read" + identity(kId, kKey) + " --timeout 1.5");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("did not answer"), std::string::npos) << r.out;
}

TEST_F(Kl40ctlDevice, BadUsageAndUnreadableFilesGiveExitCode2) {
    for (const std::string& args : {std::string("read --id 12 --key ") + kKey,
                                    "write '" + (dir_ / "missing.ini").string() + "'",
                                    "write '" + dir_.string() + "'"}) {
        const CtlRun r = ctl(args + " --timeout 1");
        EXPECT_EQ(r.code, 2) << args << "\n" << r.out;
    }
}

}  // namespace
