// kl40ctl read and write: a live device reached through libtelvor, driven by the same workflow
// as the configurator's link window.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kl40::ctl {

struct DeviceOptions {
    std::string file;                  // write: the configuration to transfer; read: --save target
    std::optional<std::string> id;     // 12 hexadecimal digits
    std::optional<std::string> key;    // 64 hexadecimal digits
    std::optional<int> port;           // default: the first port of the library's port list
    double timeout_s = 30;
    std::string library;               // library file to load (default: the platform search)
    std::vector<std::pair<int, int>> settings;  // --set OFFSET=VALUE: settings record slots
    bool verbose = false;              // log lines of the link on standard error
};

// "OFFSET=VALUE" with OFFSET a multiple of 4 in 8..128; false when malformed.
bool parse_setting(const std::string& text, std::pair<int, int>& out);

int run_read(const DeviceOptions& options, std::ostream& out, std::ostream& err);
int run_write(const DeviceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kl40::ctl
