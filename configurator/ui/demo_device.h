// The embedded device of "kl40cfg --demo": kl40sim as a child process on 127.0.0.1 with the
// configuration's identifier, key and parameters. The child is stopped with the program, and the
// kernel stops it as well when the program is killed.
#pragma once

#include <string>

#include <sys/types.h>

namespace kl40 {

class T_DEVICE_CommandMX3;

class DemoDevice {
public:
    DemoDevice() = default;
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;
    ~DemoDevice() { stop(); }

    // Writes |set| to |folder|/demo-device.ini and starts |simulator| sending to 127.0.0.1:|port|.
    // False with |error| filled when it cannot.
    bool start(const std::string& simulator, const T_DEVICE_CommandMX3& set, int port, const std::string& folder,
               std::string& error);
    void stop();

    // kl40sim beside |programFolder|, in the build tree's tools folder, or on the search path.
    static std::string findSimulator(const std::string& programFolder);

private:
    pid_t pid_ = -1;
};

}  // namespace kl40
