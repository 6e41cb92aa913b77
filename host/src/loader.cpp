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
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <cerrno>
#  include <cstdint>
#  include <cstdlib>
#  include <cstring>
#  include <vector>

#  include "plugin_image.h"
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

Loaded Open(const std::string& path, std::string& reason) {
    // A bare name would make LoadLibrary search the system folders; a plug-in file is always the file
    // named, relative to the working folder.
    const std::string file = path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
    Loaded loaded;
    loaded.handle = reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
    if (!loaded.handle) {
        reason = "not a loadable library (" + LastErrorText() + ")";
    }
    return loaded;
}

void* Symbol(void* handle, const char* name, std::string& reason) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (!address) {
        reason = LastErrorText();
    }
    return reinterpret_cast<void*>(address);
}

void Close(const Loaded& loaded) { FreeLibrary(static_cast<HMODULE>(loaded.handle)); }

// Windows keeps a loaded library's file from being replaced; each load is the system's own.
std::optional<std::string> FileIdentity(const std::string&) { return std::nullopt; }
bool SameContent(const Loaded&, const std::string&) { return false; }

#else

namespace {

// Far past any real plug-in; a larger file is not copied into memory.
constexpr uint64_t kMostBytes = uint64_t(1) << 30;
constexpr size_t kChunkBytes = size_t(1) << 18;

#  if defined(__linux__) && !defined(MFD_EXEC)
constexpr unsigned int MFD_EXEC = 0x0010U;  // kernels that seal memfds against execution by default
#  endif

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::string ErrnoText(int error) { return std::strerror(error); }

// read() and write() that go on after a signal and after a short count; false with errno set on failure.
bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Reads up to `count` bytes at `offset`, fewer only at the end of the file; -1 with errno on failure.
ssize_t ReadAt(int fd, char* bytes, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Copies the whole of `from` into `to`; the reason when it cannot.
bool CopyInto(int from, int to, std::string& reason) {
    std::vector<char> chunk(kChunkBytes);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ReadAt(from, chunk.data(), chunk.size(), total);
        if (got < 0) {
            reason = "cannot read it: " + ErrnoText(errno);
            return false;
        }
        if (got == 0) {
            return true;
        }
        total += static_cast<uint64_t>(got);
        if (total > kMostBytes) {
            reason = "larger than " + std::to_string(kMostBytes >> 20) + " MiB, far past any plug-in";
            return false;
        }
        if (!WriteAll(to, chunk.data(), static_cast<size_t>(got))) {
            reason = "cannot copy it: " + ErrnoText(errno);
            return false;
        }
    }
}

// A private copy of `file` and the name to load it by: a memfd, loaded through /proc/self/fd, or an
// unlinked temporary file (its name unlinked once it is loaded).
struct Copy {
    int fd = -1;
    std::string load_name;
    bool memfd = false;
};

bool MemfdCopy(int file, const std::string& path, Copy& copy, std::string& reason) {
#  if defined(__linux__)
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = "sehost:" + name.substr(0, 200);
    int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) {
        fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);  // a kernel before MFD_EXEC
    }
    if (fd < 0) {
        reason = "memfd: " + ErrnoText(errno);
        return false;
    }
    Descriptor owned(fd);
    if (!CopyInto(file, fd, reason)) {
        return false;
    }
    // Nothing may change the copy now, this process included.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    const std::string load_name = "/proc/self/fd/" + std::to_string(fd);
    if (access(load_name.c_str(), R_OK) != 0) {
        reason = "memfd: " + load_name + " is not there (/proc not mounted)";
        return false;
    }
    copy.fd = owned.release();
    copy.load_name = load_name;
    copy.memfd = true;
    return true;
#  else
    (void)file;
    (void)path;
    (void)copy;
    reason = "memfd: not offered by this system";
    return false;
#  endif
}

bool TemporaryCopy(int file, Copy& copy, std::string& reason) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/sehost-plugin-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        reason = "a temporary file in " + name.substr(0, name.rfind('/')) + ": " + ErrnoText(errno);
        return false;
    }
    Descriptor owned(fd);
    std::string why;
    if (!CopyInto(file, fd, why)) {
        unlink(name.c_str());
        reason = "a temporary file " + name + ": " + why;
        return false;
    }
    copy.fd = owned.release();
    copy.load_name = name;
    copy.memfd = false;
    return true;
}

// The loader's messages name the file it was given: put the plug-in's own path in place of the copy's.
std::string Renamed(std::string text, const std::string& load_name, const std::string& path) {
    for (size_t at = text.find(load_name); at != std::string::npos; at = text.find(load_name, at + path.size())) {
        text.replace(at, load_name.size(), path);
    }
    return text;
}

std::string ImageDefectOf(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return "cannot examine the copy: " + ErrnoText(errno);
    }
    const size_t size = static_cast<size_t>(info.st_size);
    if (size == 0) {
        return detail::PluginImageDefect(nullptr, 0);
    }
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) {
        return "cannot examine the copy: " + ErrnoText(errno);
    }
    const std::string defect = detail::PluginImageDefect(static_cast<const unsigned char*>(bytes), size);
    munmap(bytes, size);
    return defect;
}

}  // namespace

Loaded Open(const std::string& path, std::string& reason) {
    // O_NONBLOCK: a FIFO under the name would otherwise wait for a writer.
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        reason = ErrnoText(errno);
        return {};
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        reason = ErrnoText(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return {};
    }
    Copy copy;
    std::string memfd_reason;
    std::string temporary_reason;
    if (!MemfdCopy(file.get(), path, copy, memfd_reason) && !TemporaryCopy(file.get(), copy, temporary_reason)) {
        reason = "no private copy to load it from could be made (" + memfd_reason + "; " + temporary_reason + ")";
        return {};
    }
    Descriptor owned(copy.fd);
    const auto forget_name = [&] {
        if (!copy.memfd) {
            unlink(copy.load_name.c_str());
        }
    };
    const std::string defect = ImageDefectOf(copy.fd);
    if (!defect.empty()) {
        forget_name();
        reason = defect;
        return {};
    }
    dlerror();
    Loaded loaded;
    loaded.handle = dlopen(copy.load_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    forget_name();
    if (loaded.handle == nullptr) {
        const char* text = dlerror();
        reason = "not a loadable library (" + Renamed(text ? text : "dlopen failed", copy.load_name, path) + ")";
        return {};
    }
    loaded.copy = owned.release();
    loaded.memfd = copy.memfd;
    return loaded;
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

void Close(const Loaded& loaded) {
    dlclose(loaded.handle);
    if (loaded.copy < 0) {
        return;
    }
    if (loaded.memfd) {
        // The loader knows a library by the name it was loaded under. One that stays loaded (marked
        // never to be unloaded) keeps "/proc/self/fd/N": the descriptor stays open, or a later copy
        // under the same number would be taken for it.
        const std::string load_name = "/proc/self/fd/" + std::to_string(loaded.copy);
        if (void* still = dlopen(load_name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(still);
            return;
        }
    }
    close(loaded.copy);
}

std::optional<std::string> FileIdentity(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::to_string(static_cast<uint64_t>(info.st_dev)) + ":" +
           std::to_string(static_cast<uint64_t>(info.st_ino));
}

bool SameContent(const Loaded& loaded, const std::string& path) {
    if (loaded.copy < 0) {
        return false;
    }
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat now;
    struct stat then;
    if (file.get() < 0 || fstat(file.get(), &now) != 0 || fstat(loaded.copy, &then) != 0 || !S_ISREG(now.st_mode) ||
        now.st_size != then.st_size) {
        return false;
    }
    std::vector<char> ours(kChunkBytes);
    std::vector<char> theirs(kChunkBytes);
    for (uint64_t at = 0; at < static_cast<uint64_t>(then.st_size); at += kChunkBytes) {
        const ssize_t a = ReadAt(loaded.copy, ours.data(), ours.size(), at);
        const ssize_t b = ReadAt(file.get(), theirs.data(), theirs.size(), at);
        if (a <= 0 || a != b || std::memcmp(ours.data(), theirs.data(), static_cast<size_t>(a)) != 0) {
            return false;
        }
    }
    return true;
}

#endif

}  // namespace loader
}  // namespace sehost
