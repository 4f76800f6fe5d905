/*
 * Runs the kl40sim simulator as a child process. start writes the configuration to an ini file,
 * forks, and execs the simulator with it; stop terminates and reaps the child. findSimulator
 * chooses the program, and pid_ tracks at most one child, since start stops any previous one
 * first.
 */
#include "configurator/ui/demo_device.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "configurator/config/analyz.h"
#include "configurator/config/config_file.h"

namespace kl40 {

std::string DemoDevice::findSimulator(const std::string& programFolder) {
    namespace fs = std::filesystem;
    // The copy beside the program is tried before the build-tree copy; a filesystem error just
    // skips a candidate.
    for (const fs::path& candidate : {fs::path(programFolder) / "kl40sim",
                                      fs::path(programFolder) / "../../tools/kl40sim/kl40sim"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    }
    // A bare name makes execvp search the PATH.
    return "kl40sim";
}

bool DemoDevice::start(const std::string& simulator, const T_DEVICE_CommandMX3& set, int port,
                       const std::string& folder, std::string& error) {
    stop();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string config = folder + "/demo-device.ini";
    FileError fileError;
    if (!SaveLines(config, WriteLines(set), &fileError)) {
        error = config + ": " + fileError.reason;
        return false;
    }
    // The argument vector is built before fork, so the child only calls exec; the pointers stay
    // valid because |args| outlives the exec.
    std::vector<std::string> args{simulator, "--server", "127.0.0.1:" + std::to_string(port), "--config", config,
                                  "--duty-ms", "1000", "--time-every", "0", "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The child goes when the program goes, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect; then the signal would never come, so
        // the child leaves at once.
        if (getppid() != parent) _exit(1);
        execvp(argv[0], argv.data());
        // Exit code 127 when exec fails.
        _exit(127);
    }
    pid_ = pid;
    // After 100 ms, a non-blocking wait sees whether the child has already exited, such as after a
    // failed exec, and reaps it; a later exit goes unnoticed here.
    usleep(100 * 1000);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = "the simulator " + simulator + " did not start";
        return false;
    }
    return true;
}

void DemoDevice::stop() {
    // Nothing runs when no child is tracked; otherwise waitpid blocks until the child has exited.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace kl40
