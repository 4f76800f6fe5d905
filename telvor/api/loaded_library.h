// The Library object of the loaded library (between InitLib and CloseLib), for export files beside
// exports.cpp; null outside that time. Exports are not called concurrently with InitLib/CloseLib.
#pragma once

namespace telvor {
class Library;
Library* loaded_library();

// Serial channels of the loaded library (serial_exports.cpp).
// Closes every serial channel and forgets every serial registration: CloseLib, before the library's
// engine goes away.
void close_all_com_ports();
// Close(7, ..., comName): closes the sessions of the port named |com_name| (the text from "COM" on)
// and forgets its registration.
void close_com_port(const char* com_name);
}  // namespace telvor
