/*
 * Finds the library file with the platform loader and reads its exports by name into a
 * TelvorFunctions table. load tries candidate paths in order and keeps the first handle that
 * opens. resolve only fills entries after a successful load, and unload closes the handle, after
 * which the pointers resolve produced must not be called.
 */
#include "configurator/link/telvor_library.h"

#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kl40::link {

namespace {

std::string programFolder() {
#if defined(_WIN32)
    char buf[MAX_PATH];
    // On failure n is 0, so path is empty and the function returns an empty string.
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string path(buf, n);
    const auto slash = path.find_last_of("\\/");
#else
    std::vector<char> buf(4096);
    // readlink does not add a terminator, so the path is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
#endif
    // The trailing separator is kept, so libraryFileName() can be appended directly.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* openFile(const std::string& file) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
#else
    // RTLD_NOW makes missing dependencies fail here rather than at the first call; RTLD_LOCAL
    // keeps the library's symbols out of later global lookups.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* symbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

template <typename Fn>
void take(void* handle, const char* name, Fn& entry) {
    // A name the library does not export yields a null entry.
    entry = reinterpret_cast<Fn>(symbol(handle, name));
}

}  // namespace

const char* libraryFileName() {
#if defined(_WIN32)
    return "telvor.dll";
#else
    return "libtelvor.so";
#endif
}

bool TelvorLibrary::load(const std::string& explicitPath) {
    // Any previous handle is closed first, so loading again never holds two handles.
    unload();
    std::vector<std::string> candidates;
    if (!explicitPath.empty()) {
        candidates.push_back(explicitPath);
    } else {
        // A set but empty variable is ignored.
        if (const char* env = std::getenv("KL40_TELVOR_LIBRARY"); env && *env) candidates.push_back(env);
        const std::string folder = programFolder();
        if (!folder.empty()) candidates.push_back(folder + libraryFileName());
        // A bare name makes the loader use its own search path.
        candidates.push_back(libraryFileName());
#if !defined(_WIN32)
        // An installed runtime package carries only the versioned name; the plain one is a
        // development link.
        candidates.push_back(std::string(libraryFileName()) + ".0");
#endif
    }
    // The first file that opens wins; if none opens, handle_ stays null and path_ stays empty.
    for (const std::string& file : candidates) {
        handle_ = openFile(file);
        if (handle_) {
            path_ = file;
            return true;
        }
    }
    return false;
}

void TelvorLibrary::unload() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
    path_.clear();
}

void TelvorLibrary::resolve(TelvorFunctions& table) const {
    // Cleared first, so without a handle, or for a missing export, the entry is null.
    table = {};
    if (!handle_) return;
    take(handle_, "InitLib", table.InitLib);
    take(handle_, "TELVOR_Version", table.TELVOR_Version);
    take(handle_, "ListPort", table.ListPort);
    take(handle_, "Open", table.Open);
    take(handle_, "Close", table.Close);
    take(handle_, "Open_svc", table.Open_svc);
    take(handle_, "Close_svc", table.Close_svc);
    take(handle_, "ChangeKeyNow", table.ChangeKeyNow);
    take(handle_, "CloseLib", table.CloseLib);
    take(handle_, "Send_CMD_GPRS", table.Send_CMD_GPRS);
}

}  // namespace kl40::link
