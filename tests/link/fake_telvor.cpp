// A stand-in for libtelvor.so that records every call the host makes and keeps the settings
// record, so a test can call the host's callbacks as the library would. Built twice: with all
// ten exports the configurator resolves, and without TELVOR_Version.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "telvor/api/telvor.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;
LinkSettings g_settings{};

std::string hexId(const uint8_t* id) {
    if (!id) return "NULL";
    char buf[13];
    for (int i = 0; i < 6; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[i]);
    return buf;
}

void record(std::string call) {
    std::lock_guard lock(g_mutex);
    g_calls.push_back(std::move(call));
}

std::string idCall(const char* name, int32_t type, const uint8_t* id, int32_t unit) {
    return std::string(name) + "(" + std::to_string(type) + "," + hexId(id) + "," + std::to_string(unit) + ")";
}

}  // namespace

extern "C" {

// Test hooks: the recorded calls (one text each) and the settings record of the last InitLib.
__attribute__((visibility("default"))) std::vector<std::string> FakeTelvor_TakeCalls() {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    out.swap(g_calls);
    return out;
}
__attribute__((visibility("default"))) const LinkSettings* FakeTelvor_Settings() { return &g_settings; }

#ifndef FAKE_WITHOUT_VERSION
TELVOR_API const char* TELVOR_CDECL TELVOR_Version(void) {
    record("TELVOR_Version");
    return "fake 1.0";
}
#endif

TELVOR_API int32_t TELVOR_CDECL InitLib(LinkSettings* settings) {
    record("InitLib");
    if (settings) g_settings = *settings;
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL CloseLib(void) {
    record("CloseLib");
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL ListPort(int32_t type, const uint16_t* ports, int32_t count) {
    std::string call = "ListPort(" + std::to_string(type) + ",[";
    for (int32_t i = 0; i < count; ++i) call += (i ? "," : "") + std::to_string(ports[i]);
    record(call + "]," + std::to_string(count) + ")");
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL Open(int32_t type, const uint8_t* id, int32_t unit) {
    record(idCall("Open", type, id, unit));
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL Open_svc(int32_t type, const uint8_t* id, int32_t unit) {
    record(idCall("Open_svc", type, id, unit));
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL Close(int32_t type, const uint8_t* id, int32_t unit, const char*) {
    record(idCall("Close", type, id, unit));
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL Close_svc(int32_t type, const uint8_t* id, int32_t unit) {
    record(idCall("Close_svc", type, id, unit));
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL ChangeKeyNow(int32_t type, const uint8_t* id) {
    record(idCall("ChangeKeyNow", type, id, 0));
    return 0;
}

TELVOR_API int32_t TELVOR_CDECL Send_CMD_GPRS(int32_t code, const uint8_t* id) {
    record("Send_CMD_GPRS(" + std::to_string(code) + "," + hexId(id) + ")");
    return 0;
}

}  // extern "C"
