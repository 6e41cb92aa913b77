/*
 * Reads input files only when they are regular files. open_input_file opens without blocking,
 * checks the file's kind through fstat, and only then restores blocking reads. read_input_file
 * reads through that descriptor in 64 KiB pieces until end of file and refuses content past a byte
 * limit. Each failure closes the descriptor before throwing std::runtime_error with a reason a
 * reader can act on.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sepatch {
namespace {

// Names the kind of a file that failed S_ISREG, for the error text; the last case covers any mode
// none of these tests match.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

int open_input_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO with no writer, or some devices, would wait without end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("cannot open the file: " + std::string(std::strerror(errno)));
    // fstat on the open descriptor rather than stat on the path, so the kind checked is that of
    // the very file opened.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        close(fd);
        throw std::runtime_error("cannot open the file: " + std::string(std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        throw std::runtime_error(std::string("not a regular file but ") + kind_of(info.st_mode));
    }
    // Clears O_NONBLOCK once the file is known to be regular, so later reads on the descriptor
    // block as ordinary reads do.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string read_input_file(const std::string& path, uint64_t limit) {
    const int fd = open_input_file(path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw std::runtime_error("cannot read the file: " + std::string(std::strerror(error)));
        }
        if (n == 0) break;
        // A regular file may still grow while it is read: the bound holds whatever its size said.
        if (content.size() + static_cast<size_t>(n) > limit) {
            close(fd);
            throw std::runtime_error("the file is larger than " + std::to_string(limit >> 20) + " MB");
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

}  // namespace sepatch
