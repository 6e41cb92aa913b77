#include "loader.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace sehost {
namespace loader {

#if defined(_WIN32)

namespace {
std::string LastErrorText() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string reason = length ? std::string(text, length) : "error " + std::to_string(code);
    if (text) {
        LocalFree(text);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}
}  // namespace

void* Open(const std::string& path, std::string& reason) {
    // A bare name would make LoadLibrary search the system folders; a plug-in file is always the file
    // named, relative to the working folder.
    const std::string file = path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
    HMODULE handle = LoadLibraryA(file.c_str());
    if (!handle) {
        reason = LastErrorText();
    }
    return reinterpret_cast<void*>(handle);
}

void* Symbol(void* handle, const char* name, std::string& reason) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (!address) {
        reason = LastErrorText();
    }
    return reinterpret_cast<void*>(address);
}

void Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

void* Open(const std::string& path, std::string& reason) {
    dlerror();
    // A name without a slash would make dlopen search the system's library path; a plug-in file is
    // always the file named, relative to the working folder.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        reason = text ? text : "dlopen failed";
    }
    return handle;
}

void* Symbol(void* handle, const char* name, std::string& reason) {
    dlerror();
    void* address = dlsym(handle, name);
    if (!address) {
        const char* text = dlerror();
        reason = text ? text : "symbol is null";
    }
    return address;
}

void Close(void* handle) { dlclose(handle); }

#endif

}  // namespace loader
}  // namespace sehost
