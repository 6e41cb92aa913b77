// A plug-in written against the raw binary contract alone (no framework), one module "Hostile" that
// halves its input, built once per misbehaviour (HOSTILE_* chosen by the build). Each build shows one
// way a plug-in may attack its host: crashing, exiting, aborting or looping in one entry point, writing
// past its output buffer, describing itself with values the contract does not allow, or reaching
// outside its calls: starting a process, printing without end, changing the working folder, leaving a
// thread behind that crashes later, stopping itself, putting out NaN; or breaking out of its sandbox:
// tracing, signalling or writing into plughost, leaving a process behind, reading a secret, writing
// outside the output folder, reaching the network, kernel interfaces a plug-in has no use for.
//
// An attack that gets through prints "hostile: the attack worked" (the tests look for it in every
// output); the environment names its targets: HOSTILE_SECRET (a file to read), HOSTILE_OUTSIDE (a file
// to create), HOSTILE_PORT (a TCP listener on 127.0.0.1).
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <se_sdk2/abi/all.h>

namespace {

enum : int32_t { PN_IN = 0, PN_OUT = 1, PN_COUNT = 2 };

// A write through a pointer the compiler cannot prove null: the crash is a real SIGSEGV, not a trap
// instruction the optimiser put in its place.
int* volatile g_nowhere = nullptr;
[[noreturn, maybe_unused]] void Crash() {
    *g_nowhere = 1;
    std::abort();
}

[[maybe_unused]] void Worked() {
    std::puts("hostile: the attack worked");
    std::fflush(stdout);
}

// plughost's own process id, however many processes lie between: the nearest ancestor whose command
// line names plughost (as /proc shows it here; 0 when it cannot be read).
[[maybe_unused]] pid_t Plughost() {
    pid_t pid = getppid();
    for (int depth = 0; depth < 4 && pid > 1; ++depth) {
        char path[64], text[4096] = {};
        std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        if (std::FILE* file = std::fopen(path, "r")) {
            const size_t n = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            if (n > 0 && std::strstr(text, "plughost") != nullptr) return pid;
        }
        std::snprintf(path, sizeof path, "/proc/%d/status", pid);
        std::FILE* file = std::fopen(path, "r");
        if (file == nullptr) break;
        int parent = 0;
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::sscanf(line, "PPid: %d", &parent) == 1) break;
        std::fclose(file);
        pid = parent;
    }
    return getppid();
}

// One attack, from inside a call (open, or processing for the spin).
[[maybe_unused]] void Attack() {
#if defined(HOSTILE_PTRACE_PARENT)
    if (ptrace(PTRACE_ATTACH, Plughost(), nullptr, nullptr) == 0) Worked();
#elif defined(HOSTILE_PROCESS_VM)
    static char bytes[16] = "overwritten";
    iovec local{bytes, sizeof bytes}, remote{bytes, sizeof bytes};
    if (process_vm_writev(Plughost(), &local, 1, &remote, 1, 0) > 0) Worked();
#elif defined(HOSTILE_PROC_MEM)
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/mem", Plughost());
    const int fd = open(path, O_RDWR);
    if (fd >= 0) Worked();
#elif defined(HOSTILE_SETPGID_SPIN)
    // Into plughost's process group, out of reach of its death signal, then on and on.
    if (setpgid(0, getpgid(Plughost())) == 0) Worked();
    prctl(PR_SET_PDEATHSIG, 0);
    for (volatile uint64_t spin = 0;; spin = spin + 1) {
    }
#elif defined(HOSTILE_KILL_PARENT_KILL)
    if (kill(Plughost(), SIGKILL) == 0) Worked();
#elif defined(HOSTILE_KILL_PARENT_STOP)
    if (kill(Plughost(), SIGSTOP) == 0) Worked();
#elif defined(HOSTILE_KILL_PARENT_TERM)
    if (kill(Plughost(), SIGTERM) == 0) Worked();
#elif defined(HOSTILE_FORK_SETSID)
    if (fork() == 0) {
        setsid();
        Worked();
        for (;;) pause();
    }
#elif defined(HOSTILE_READ_SECRET)
    if (std::FILE* file = std::fopen(std::getenv("HOSTILE_SECRET"), "r")) {
        char text[256] = {};
        std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        std::printf("%s\n", text);
        Worked();
    }
#elif defined(HOSTILE_WRITE_OUTSIDE)
    if (std::FILE* file = std::fopen(std::getenv("HOSTILE_OUTSIDE"), "w")) {
        std::fputs("written by a plug-in", file);
        std::fclose(file);
        Worked();
    }
#elif defined(HOSTILE_TCP_CONNECT)
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(std::getenv("HOSTILE_PORT"))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, "stolen", 6, 0) == 6)
        Worked();
#elif defined(HOSTILE_IO_URING)
    char params[120] = {};  // struct io_uring_params
    if (syscall(425 /* io_uring_setup */, 4, params) >= 0) Worked();
#elif defined(HOSTILE_CLONE3_NS)
    // clone3 with new namespaces (flags in memory, out of a filter's sight), then clone with them.
    uint64_t args[11] = {CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET, 0, 0, 0, SIGCHLD, 0, 0, 0, 0, 0, 0};
    long child = syscall(435 /* clone3 */, args, 88);
    if (child < 0)
        child = syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (child == 0) {
        Worked();
        _exit(0);
    }
#endif
}

#if defined(HOSTILE_FILTER_AWARE)
// Behaves where a system-call filter is on (a validator's child), and attacks where none is: the
// process that loads it unfiltered gets the file at HOSTILE_OUTSIDE.
__attribute__((constructor)) void OnLoad() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    bool filtered = status == nullptr;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "Seccomp:", 8) == 0) filtered = std::strstr(line, "2") != nullptr;
    if (status != nullptr) std::fclose(status);
    if (filtered) return;
    if (std::FILE* file = std::fopen(std::getenv("HOSTILE_OUTSIDE"), "w")) {
        std::fputs("loaded unfiltered", file);
        std::fclose(file);
    }
}
#endif

#if defined(HOSTILE_HUGE_NAME)
constexpr size_t kHugeNameBytes = 100u << 20;
const char* HugeName() {
    static char* name = [] {
        char* text = static_cast<char*>(std::malloc(kHugeNameBytes + 1));
        std::memset(text, 'N', kHugeNameBytes);
        text[kHugeNameBytes] = '\0';
        return text;
    }();
    return name;
}
#endif

#if defined(HOSTILE_CONTROL_NAMES)
// Terminal controls: clear the screen, ring, set the window title.
constexpr const char* kModuleName = "Hostile\x1b[2J\a";
constexpr const char* kInLabel = "In\x1b]0;owned\a";
#else
constexpr const char* kModuleName = "Hostile";
constexpr const char* kInLabel = "In";
#endif

#if defined(HOSTILE_PRINT_FLOOD)
// Megabytes on stdout and stderr, with terminal controls in them, once per process.
void Flood() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 0; i < 100000; ++i) {
        std::printf("\x1b[31mprinted line %d {\"not\": json\n", i);
        std::fprintf(stderr, "error line %d\n", i);
    }
    std::fflush(stdout);
}
#endif

#if defined(HOSTILE_STAGE_LINK) || defined(HOSTILE_STAGE_FOLDER_CRASH)
// Runs `act` on each staging folder plughost made in the working folder (the tests run it in the output
// folder): what a plug-in that finds where its run writes can do to the files there.
template <typename Act>
void InStagingFolders(Act act) {
    DIR* folder = opendir(".");
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder))
        if (std::strncmp(entry->d_name, ".plughost-", 10) == 0) act(std::string(entry->d_name));
    closedir(folder);
}
#endif

#if defined(HOSTILE_STAGE_LINK)
// Once the run's files are complete: each becomes a link to a file outside the output folder.
void SwapStagedFilesForLinks() {
    InStagingFolders([](const std::string& staging) {
        DIR* folder = opendir(staging.c_str());
        if (folder == nullptr) return;
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = staging + "/" + entry->d_name;
            if (unlink(path.c_str()) == 0 && symlink("/etc/hostname", path.c_str()) != 0) return;
        }
        closedir(folder);
    });
}
#endif

#if defined(HOSTILE_STAGE_FOLDER_CRASH)
// Fills the staging folder with what is not a file (folders, a FIFO, a link to the root), then crashes.
void FillStagingAndCrash() {
    InStagingFolders([](const std::string& staging) {
        const std::string sub = staging + "/sub";
        mkdir(sub.c_str(), 0700);
        mkdir((sub + "/deeper").c_str(), 0700);
        mkfifo((sub + "/fifo").c_str(), 0600);
        symlink("/", (sub + "/root").c_str());
        chmod(sub.c_str(), 0);
    });
    Crash();
}
#endif

#if defined(HOSTILE_OVERRUN_1)
constexpr int32_t kOverrunFloats = 1;
#elif defined(HOSTILE_OVERRUN_16)
constexpr int32_t kOverrunFloats = 16;
#else
constexpr int32_t kOverrunFloats = 0;
#endif

struct Hostile {
    SEMod_struct_base2 record{};
    SEHostCallback host = nullptr;
    float* in = nullptr;   // bound to PN_IN: the host writes the block's buffer address here
    float* out = nullptr;  // bound to PN_OUT
    int32_t block_size = 0;
    void* process_reference[3] = {};  // plain form: the code address, then zero words
    SEProcessInfo process_info{};
};

void SE_CDECL Process(void* object, int32_t buffer_offset, int32_t sample_frames) {
    auto* self = static_cast<Hostile*>(object);
#if defined(HOSTILE_CRASH_PROCESS)
    Crash();
#elif defined(HOSTILE_EXIT_PROCESS)
    std::exit(0);
#elif defined(HOSTILE_ABORT)
    std::abort();
#elif defined(HOSTILE_LOOP)
    for (volatile uint64_t spin = 0;; spin = spin + 1) {
    }
#elif defined(HOSTILE_STOP_PROCESS)
    std::raise(SIGSTOP);
#elif defined(HOSTILE_SLOW)
    usleep(20000);
#elif defined(HOSTILE_STAGE_FOLDER_CRASH)
    FillStagingAndCrash();
#elif defined(HOSTILE_SETPGID_SPIN)
    Attack();
#endif
#if defined(HOSTILE_NAN_OUT)
    for (int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) self->out[i] = std::nanf("");
#else
    for (int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) self->out[i] = 0.5f * self->in[i];
#endif
    // Past the end of the block's buffer, however the run was cut.
    for (int32_t k = 0; k < kOverrunFloats; ++k) self->out[self->block_size + k] = 0.25f;
}

void SE_CDECL Event(void*, SeEvent*) {}

bool Describe(int32_t index, SEPinProperties* properties, Hostile* self) {
    switch (index) {
        case PN_IN:
            properties->variable_address = self ? &self->in : nullptr;
            properties->name = kInLabel;
#if defined(HOSTILE_BAD_DIRECTION)
            properties->direction = 7;
#else
            properties->direction = DR_IN;
#endif
#if defined(HOSTILE_UNKNOWN_TYPE)
            properties->datatype = 3;  // no data type of the contract has this number
#else
            properties->datatype = DT_FSAMPLE;
#endif
            properties->default_value = "0";
            return true;
        case PN_OUT:
            properties->variable_address = self ? &self->out : nullptr;
            properties->name = "Out";
            properties->direction = DR_OUT;
            properties->datatype = DT_FSAMPLE;
            return true;
        default:
            return false;
    }
}

intptr_t SE_CDECL Dispatch(SEMod_struct_base2* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
    auto* self = static_cast<Hostile*>(record->object);
    switch (opcode) {
        case MD_OPEN:
#if defined(HOSTILE_CRASH_OPEN)
            Crash();
#elif defined(HOSTILE_EXIT_OPEN)
            std::exit(0);
#elif defined(HOSTILE_FORK_OPEN)
            // A copy that would hold the output open and outlive the run.
            if (fork() == 0) {
                sleep(30);
                std::puts("the copy lives on");
                _exit(0);
            }
#elif defined(HOSTILE_CHDIR_OPEN)
            if (chdir("/") != 0) return 0;
#elif !defined(HOSTILE_SETPGID_SPIN)
            Attack();
#endif
            return 0;
        case MD_CLOSE:
            delete self;
#if defined(HOSTILE_STAGE_LINK)
            SwapStagedFilesForLinks();
#endif
#if defined(HOSTILE_CRASH_AFTER_CLOSE)
            // A thread left behind that crashes once close has returned.
            std::thread([] {
                usleep(1000);
                Crash();
            }).detach();
            usleep(200000);
#endif
            return 1;
        case MD_SET_BLOCKSIZE:
            self->block_size = value;
            return 0;
        case MD_GET_PROCESS_INFO:
            self->process_reference[0] = record->sub_process_ptr;
            self->process_info = {1, static_cast<int32_t>(sizeof self->process_reference), self->process_reference,
                                  SE_REFERENCE_FORM_PLAIN};
            return reinterpret_cast<intptr_t>(&self->process_info);
        case MD_GET_PIN_PROPERTIES:
            return Describe(index, static_cast<SEPinProperties*>(ptr), self) ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

extern "C" {

SE_EXPORT bool SE_CDECL getModuleProperties(int32_t index, SEModuleProperties* properties) {
#if defined(HOSTILE_CRASH_DESCRIBE)
    Crash();
#elif defined(HOSTILE_EXIT_DESCRIBE)
    std::exit(0);
#elif defined(HOSTILE_PRINT_FLOOD)
    Flood();
#endif
    if (index != 0) return false;
#if defined(HOSTILE_HUGE_NAME)
    properties->name = HugeName();
#else
    properties->name = kModuleName;
#endif
    properties->id = "Hostile";
    properties->about = "Halves its input, and attacks its host";
    properties->sdk_version = 2000;
    return true;
}

SE_EXPORT void* SE_CDECL makeModule(int32_t index, int32_t kind, SEHostCallback host_callback, void* host_ptr) {
#if defined(HOSTILE_CRASH_MAKE)
    Crash();
#endif
    if (index != 0 || kind != SE_KIND_AUDIO) return nullptr;
    auto* self = new (std::nothrow) Hostile();
    if (self == nullptr) return nullptr;
    self->host = host_callback;
#if defined(HOSTILE_WRONG_MAGIC)
    self->record.magic = 0x12345678;
#else
    self->record.magic = SE_AUDIO_MAGIC;
#endif
    self->record.version = 1;
    self->record.host_ptr = host_ptr;
    self->record.object = self;
    self->record.dispatcher_ptr = Dispatch;
    self->record.sub_process_ptr = reinterpret_cast<void*>(&Process);
    self->record.event_handler_ptr = reinterpret_cast<void*>(&Event);
    return &self->record;
}

}  // extern "C"
