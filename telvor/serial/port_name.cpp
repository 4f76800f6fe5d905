/*
 * Maps port names. com_name_of keeps the text from the first "COM" on. device_path_of returns any
 * name containing a slash unchanged and maps "COM1" through "COM999" to /dev/ttyS0 through
 * /dev/ttyS998.
 */
#include "telvor/serial/port_name.h"

#include <cstring>

namespace telvor {

std::optional<std::string> com_name_of(const char* port_name) {
  if (port_name == nullptr) return std::nullopt;
  const char* com = std::strstr(port_name, "COM");
  if (com == nullptr) return std::nullopt;
  return std::string(com);
}

std::string device_path_of(const std::string& port_name) {
  if (port_name.find('/') != std::string::npos) return port_name;
  const auto com = port_name.find("COM");
  if (com != 0) return {};
  const std::string digits = port_name.substr(3);
  // With at most three digits, stoi stays within int range. "COM0" is then refused below.
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
  const int n = std::stoi(digits);
  if (n < 1) return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace telvor
