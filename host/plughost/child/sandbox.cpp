/*
 * Confines a process that is about to run plug-in code, from the inside, and reports what this
 * kernel can and cannot enforce. A process-wide flag, set by set_sandbox_mode or read from
 * PLUGHOST_SANDBOX, decides whether gaps are refused or only named. Support() probes the kernel
 * once and keeps the answer; sandbox_namespaces_refused can later clear its namespace bits.
 * confine_this_process applies limits, no_new_privs, the capability drop, Landlock and then
 * seccomp, collecting each failure as text instead of stopping. The two path helpers build
 * SandboxPolicy::readable, and on non-Linux systems support is empty and confinement does nothing.
 */
#include "plughost_child/sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "secontract/contracts.h"
#include "sepatch/json_node.h"
#include "sepatch/plugin_files.h"

#if defined(__linux__)
#  include <fcntl.h>
#  include <linux/capability.h>
#  include <sched.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

#include "seccomp_policy.h"

namespace plughost {

namespace {
// Set only by set_sandbox_mode; the environment variable is read again at each sandbox_required
// call.
bool g_required = false;
}  // namespace

// Any mode other than exactly "require" clears the flag, yet PLUGHOST_SANDBOX=require still makes
// the sandbox required.
void set_sandbox_mode(const std::string& mode) { g_required = mode == "require"; }

bool sandbox_required() {
    if (g_required) return true;
    const char* from_environment = std::getenv("PLUGHOST_SANDBOX");
    return from_environment != nullptr && std::string(from_environment) == "require";
}

std::string SandboxSupport::notice() const {
    std::vector<std::string> missing;
#if defined(__linux__)
    // The PID bit stands for all four namespaces, because Support sets them together and
    // sandbox_namespaces_refused clears them together.
    if ((namespaces & CLONE_NEWPID) == 0)
        missing.push_back(
            "no PID, network, IPC or mount namespace (a plug-in's processes could outlive the run, and "
            "it could reach the network)");
    // Only the first matching ABI level is named: ABI 5, for instance, gives only the "without
    // signal and abstract-socket scoping" line.
    if (landlock_abi == 0)
        missing.push_back("no Landlock (a plug-in could read and write any file this user may)");
    else if (landlock_abi < 4)
        missing.push_back("Landlock ABI " + std::to_string(landlock_abi) +
                          " without network rules (TCP is left to the network namespace)");
    else if (landlock_abi < 6)
        missing.push_back("Landlock ABI " + std::to_string(landlock_abi) +
                          " without signal and abstract-socket scoping (left to the system-call filter)");
    if (!seccomp) missing.push_back("no seccomp filter (a plug-in could make any system call)");
#else
    missing.push_back("no kernel sandbox on this system (the plug-in runs in a child process only)");
#endif
    if (missing.empty()) return "";
    std::string text = "sandbox: ";
    // With two gaps A and B the result reads "sandbox: A; B; what remains: ...".
    for (size_t i = 0; i < missing.size(); ++i) text += (i ? "; " : "") + missing[i];
    return text + "; what remains: a separate process, capabilities dropped, resource limits";
}

#if defined(__linux__)

namespace {

// Landlock's system calls and records, from the kernel's ABI (the C library's headers may predate them).
constexpr long kLandlockCreateRuleset = 444;
constexpr long kLandlockAddRule = 445;
constexpr long kLandlockRestrictSelf = 446;
// Passed as flags with a null record, it makes the ruleset call answer the highest ABI instead of
// creating a ruleset.
constexpr unsigned kLandlockVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

// The size handed to the ruleset call says how many of these fields the kernel reads, so an older
// kernel is given only the prefix it knows.
struct LandlockRuleset {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;  // ABI 4
    uint64_t scoped;              // ABI 6
};
// Packed to 12 bytes, the kernel's own layout for this record.
struct __attribute__((packed)) LandlockPathBeneath {
    uint64_t allowed_access;
    int32_t parent_fd;
};

constexpr uint64_t kFsExecute = 1ull << 0, kFsWriteFile = 1ull << 1, kFsReadFile = 1ull << 2, kFsReadDir = 1ull << 3,
                   kFsTruncate = 1ull << 14, kFsIoctlDev = 1ull << 15;
constexpr uint64_t kNetBindTcp = 1ull << 0, kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0, kScopeSignal = 1ull << 1;

// Every file-system access the ABI knows: ABI 1 has bits 0 to 12, 2 adds "refer", 3 "truncate", 5
// "ioctl on devices".
uint64_t HandledFs(int abi) {
    // Bits 0 to 12 give 0x1FFF; ABI 3 adds bits 13 and 14 for 0x7FFF, ABI 4 stays at 0x7FFF, and
    // ABI 5 adds bit 15 for 0xFFFF.
    uint64_t handled = (1ull << 13) - 1;
    if (abi >= 2) handled |= 1ull << 13;
    if (abi >= 3) handled |= kFsTruncate;
    if (abi >= 5) handled |= kFsIoctlDev;
    return handled;
}

int LandlockAbi() {
    // A negative answer, such as a kernel without Landlock, is taken as ABI 0.
    const long abi = syscall(kLandlockCreateRuleset, nullptr, 0, kLandlockVersion);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// A rule for `path` (missing paths are skipped): a folder gives `access` to its whole tree, a file the
// part of `access` that applies to files.
void AllowPath(int ruleset, const std::string& path, uint64_t access, uint64_t handled) {
    // O_PATH needs no read permission: the descriptor only anchors the rule and is closed once the
    // rule is added.
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        // A file keeps only the rights that apply to files, because the kernel refuses
        // directory-only rights on a file.
        if (!S_ISDIR(info.st_mode)) access &= kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;
        // Rights are masked by the handled set, because the kernel refuses a rule that grants
        // rights the ruleset does not handle.
        LandlockPathBeneath rule{access & handled, fd};
        syscall(kLandlockAddRule, ruleset, kRulePathBeneath, &rule, 0);
    }
    close(fd);
}

// What the process may read beyond the run's own paths: the loader and the system's libraries, the few
// devices and files the C and C++ libraries open, and its own /proc entry.
const char* const kSystemReadable[] = {"/usr",
                                       "/lib",
                                       "/lib64",
                                       "/lib32",
                                       "/libx32",
                                       "/etc/ld.so.cache",
                                       "/etc/ld.so.conf",
                                       "/etc/ld.so.conf.d",
                                       "/etc/localtime",
                                       "/dev/zero",
                                       "/dev/urandom",
                                       "/dev/random",
                                       "/sys/devices/system/cpu",
                                       "/proc/self"};

std::string ApplyLandlock(const SandboxPolicy& policy, int abi) {
    // ABI 0 is not a failure here; its absence is reported by SandboxSupport::notice instead.
    if (abi == 0) return "";
    LandlockRuleset attributes{HandledFs(abi), 0, 0};
    // The record grows with the ABI: 8 bytes up to ABI 3, 16 bytes for ABI 4 and 5, and the full
    // 24 bytes from ABI 6.
    size_t size = sizeof(uint64_t);
    if (abi >= 4) {
        attributes.handled_access_net = kNetBindTcp | kNetConnectTcp;  // no rule: no TCP at all
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attributes;
    }
    const int ruleset = static_cast<int>(syscall(kLandlockCreateRuleset, &attributes, size, 0));
    if (ruleset < 0) return std::string("Landlock: ") + std::strerror(errno);
    const uint64_t handled = attributes.handled_access_fs;
    const uint64_t read = kFsReadFile | kFsReadDir | kFsExecute;
    for (const char* path : kSystemReadable) AllowPath(ruleset, path, read, handled);
    AllowPath(ruleset, "/dev/null", read | kFsWriteFile, handled);
    for (const std::string& path : policy.readable) AllowPath(ruleset, path, read, handled);
    // The staging folder gets every handled right, creating, removing and truncating included.
    for (const std::string& path : policy.writable) AllowPath(ruleset, path, handled, handled);
    if (policy.jack) {
        // The server's sockets and shared memory (jackd2 keeps both in /dev/shm), its old home in /tmp.
        AllowPath(ruleset, "/dev/shm", handled, handled);
        AllowPath(ruleset, "/tmp", read | kFsWriteFile, handled);
        AllowPath(ruleset, "/etc/passwd", read, handled);
    }
    std::string failure;
    // Restricting needs no_new_privs, which confine_this_process sets before calling here.
    if (syscall(kLandlockRestrictSelf, ruleset, 0) != 0) failure = std::string("Landlock: ") + std::strerror(errno);
    close(ruleset);
    return failure;
}

void DropCapabilities() {
    // Bounding-set entries this kernel does not know make prctl fail harmlessly, so every number
    // up to 63 can be tried.
    for (int cap = 0; cap <= 63; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Version 3 takes two 32-bit words per set; all zeros empties the effective, permitted and
    // inheritable sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capset, &header, data);
}

// Only ever lowers a limit: with soft 1024, hard 1048576 and most 4096, soft stays 1024 and hard
// becomes 4096. A limit that cannot be read is left alone.
void SetLimit(int resource, rlim_t most) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) limit.rlim_cur = most;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > most) limit.rlim_max = most;
    setrlimit(resource, &limit);
}

#  if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a very large virtual address range, so the address-space limit is
// skipped in such builds.
constexpr bool kAddressSanitizer = true;
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#    else
constexpr bool kAddressSanitizer = false;
#    endif
#  else
constexpr bool kAddressSanitizer = false;
#  endif

}  // namespace

namespace {
// The namespaces are taken as there until a clone asking for them fails (sandbox_namespaces_refused).
SandboxSupport& Support() {
    // The lambda runs once, on first use; C++ makes that initialisation thread-safe.
    static SandboxSupport support = [] {
        SandboxSupport found;
        found.namespaces = CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWNS;
        // A user that is not root needs a user namespace to be allowed the other namespaces.
        if (geteuid() != 0) found.namespaces |= CLONE_NEWUSER;
        found.landlock_abi = LandlockAbi();
        // Both the kernel (PR_GET_SECCOMP succeeds) and libseccomp (a filter can be built) must
        // agree.
        found.seccomp = prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0 && seccomp_policy_available();
        return found;
    }();
    return support;
}
}  // namespace

const SandboxSupport& sandbox_support() { return Support(); }

// From here on notice() reports the namespaces as missing.
void sandbox_namespaces_refused() { Support().namespaces = 0; }

std::string confine_this_process(const SandboxPolicy& policy, volatile int* refused_slot) {
    std::string failures;
    const auto note = [&failures](const std::string& what) {
        if (!what.empty()) failures += (failures.empty() ? "" : "; ") + what;
    };
    // No core dumps, at most 4096 open files, and 32 GiB (32 << 30 bytes) of address space.
    SetLimit(RLIMIT_CORE, 0);
    SetLimit(RLIMIT_NOFILE, 4096);
    if (!kAddressSanitizer) SetLimit(RLIMIT_AS, rlim_t{32} << 30);
    // Set before Landlock and seccomp, which the kernel refuses to an unprivileged process without
    // it.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) note(std::string("no_new_privs: ") + std::strerror(errno));
    DropCapabilities();
    const SandboxSupport& support = sandbox_support();
    note(ApplyLandlock(policy, support.landlock_abi));
    // Loaded last, because the Landlock calls above are not on the filter's allow-list.
    if (support.seccomp) note(load_seccomp_policy(policy.jack, refused_slot));
    return failures;
}

#else  // not Linux: no kernel sandbox

// All zero: no namespaces, Landlock ABI 0 and no seccomp, so notice() names the missing sandbox.
const SandboxSupport& sandbox_support() {
    static const SandboxSupport support;
    return support;
}

void sandbox_namespaces_refused() {}

std::string confine_this_process(const SandboxPolicy&, volatile int*) { return ""; }

#endif

void check_sandbox_support() {
    const std::string notice = sandbox_support().notice();
    if (notice.empty()) return;
    // Under require it throws on every call, whereas the stderr line below is printed once per
    // process.
    if (sandbox_required())
        throw SandboxError(notice + "; --sandbox require (or PLUGHOST_SANDBOX=require) refuses to run without it");
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "plughost: %s\n", notice.c_str());
}

std::vector<std::string> paths_named_in_patch(const std::string& patch_file) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path patch = fs::absolute(patch_file, error);
    const fs::path folder = patch.parent_path();
    // The patch's folder itself is not given: it may be a home folder full of other files.
    std::set<std::string> found{patch.string()};
    try {
        const sepatch::Json json = sepatch::read_json_file(patch_file);
        // Depth-first over the document; a string is kept when it names something that exists.
        std::vector<const sepatch::Json*> pending{&json};
        while (!pending.empty()) {
            const sepatch::Json* node = pending.back();
            pending.pop_back();
            if (node->is_string()) {
                const std::string text = node->get<std::string>();
                // Empty strings and strings over 4096 characters are skipped without a lookup.
                if (text.empty() || text.size() > 4096) continue;
                // A relative name resolves against the patch's folder, not the working folder:
                // "plugins/glide.so" in /home/u/song/p.json gives /home/u/song/plugins/glide.so.
                const fs::path named = fs::path(text).is_absolute() ? fs::path(text) : folder / text;
                if (!fs::exists(named, error)) continue;
                // Normalising turns "a/../b" into "b", so the set keeps one entry for each
                // spelling of a path.
                found.insert(named.lexically_normal().string());
                // A plug-in's contract file is read beside it (its views, what its pins mean).
                const fs::path contract = secontract::ContractPathBeside(named.lexically_normal().string());
                if (fs::exists(contract, error)) found.insert(contract.string());
            } else if (node->is_object() || node->is_array()) {
                for (const auto& item : *node) pending.push_back(&item);
            }
        }
    } catch (const std::exception&) {
    }
    return {found.begin(), found.end()};
}

std::vector<std::string> plugin_read_paths(const std::string& name, const std::vector<std::string>& plugin_dirs) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders = sepatch::plugin_folders(".", plugin_dirs);
    std::vector<std::string> paths(folders.begin() + 1, folders.end());  // "." only for the file found in it
    const std::optional<std::string> found = sepatch::find_in_folders(name, folders);
    std::error_code error;
    // Only the folder holding the file found is added, as an absolute path; when nothing is found
    // the plug-in folders alone are returned.
    if (found) paths.push_back(fs::absolute(*found, error).parent_path().string());
    return paths;
}

}  // namespace plughost
