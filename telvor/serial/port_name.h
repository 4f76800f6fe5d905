// Serial port names. The registration name is the text from "COM" on (at most 6 characters). On
// Linux a name with a folder before "COM" ("/tmp/ports/COM3") opens that path as it stands, the way
// a device-path prefix does on Windows; a bare "COMn" opens /dev/ttyS<n-1>.
#pragma once

#include <optional>
#include <string>

namespace telvor {

inline constexpr std::size_t kComNameMax = 6;

// The text from the first "COM" on; nothing when there is no "COM".
std::optional<std::string> com_name_of(const char* port_name);
// The device path to open for |port_name| (which contains "COM"); empty when there is none.
std::string device_path_of(const std::string& port_name);

}  // namespace telvor
