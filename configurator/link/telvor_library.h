// Loading the communication library by its platform name and resolving its exports by name.
#pragma once

#include <string>

#include "telvor/api/telvor.h"

namespace kl40::link {

// The ten exports the configurator uses, in the order they are resolved. A missing export leaves
// its entry empty; every caller tests the entry first.
struct TelvorFunctions {
    int32_t(TELVOR_CDECL* InitLib)(LinkSettings*) = nullptr;
    const char*(TELVOR_CDECL* TELVOR_Version)() = nullptr;
    int32_t(TELVOR_CDECL* ListPort)(int32_t, const uint16_t*, int32_t) = nullptr;
    int32_t(TELVOR_CDECL* Open)(int32_t, const uint8_t*, int32_t) = nullptr;
    int32_t(TELVOR_CDECL* Close)(int32_t, const uint8_t*, int32_t, const char*) = nullptr;
    int32_t(TELVOR_CDECL* Open_svc)(int32_t, const uint8_t*, int32_t) = nullptr;
    int32_t(TELVOR_CDECL* Close_svc)(int32_t, const uint8_t*, int32_t) = nullptr;
    int32_t(TELVOR_CDECL* ChangeKeyNow)(int32_t, const uint8_t*) = nullptr;
    int32_t(TELVOR_CDECL* CloseLib)() = nullptr;
    int32_t(TELVOR_CDECL* Send_CMD_GPRS)(int32_t, const uint8_t*) = nullptr;
};

// The library file's platform name: "libtelvor.so", "telvor.dll" on Windows. On Linux the
// loader falls back to the runtime package's versioned name "libtelvor.so.0".
const char* libraryFileName();

// Where the library is looked for, in order: the file named by KL40_TELVOR_LIBRARY when set, the
// platform name in the program's own folder, then the platform name on the loader's search path.
class TelvorLibrary {
public:
    TelvorLibrary() = default;
    TelvorLibrary(const TelvorLibrary&) = delete;
    TelvorLibrary& operator=(const TelvorLibrary&) = delete;
    ~TelvorLibrary() { unload(); }

    // |explicitPath| non-empty: only that file is tried. False when nothing could be loaded.
    bool load(const std::string& explicitPath = {});
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    // Resolves the ten exports in table order into |table| (missing ones stay empty).
    void resolve(TelvorFunctions& table) const;
    // The file that was loaded.
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace kl40::link
