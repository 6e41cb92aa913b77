/*
 * Carries newline-delimited JSON objects over one end of a stream socket. send writes a whole
 * line, retrying after short writes and interrupts. receive drains whatever has arrived without
 * blocking into a buffer, and next cuts complete lines from that buffer one at a time. A caller
 * therefore calls receive once and then next until it returns nothing.
 */
#include "play_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace plughost {

namespace {
// 16 MiB: buffered bytes past this with no newline yet close the link.
constexpr size_t kLongestMessage = size_t{16} << 20;
}  // namespace

Link::~Link() { reset(-1); }

// Closes the descriptor held so far, then starts afresh on `fd`: open again and with no partial
// line left over.
void Link::reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
    m_open = true;
    m_buffer.clear();
}

bool Link::send(const nlohmann::json& message) {
    // Invalid UTF-8 in a plug-in's texts is replaced rather than thrown at.
    const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    size_t written = 0;
    while (written < line.size()) {
        // MSG_NOSIGNAL makes a closed peer fail the call instead of raising SIGPIPE, so send
        // reports it as false.
        const ssize_t n = ::send(m_fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

bool Link::receive() {
    // Once closed, nothing more is read; the answer only says whether whole lines are still
    // waiting in the buffer.
    if (!m_open) return m_buffer.find('\n') != std::string::npos;
    char bytes[65536];
    for (;;) {
        const ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
            m_buffer.append(bytes, static_cast<size_t>(n));
            // A line far longer than any message: the other end is not speaking this protocol.
            if (m_buffer.size() > kLongestMessage && m_buffer.find('\n') == std::string::npos) {
                m_buffer.clear();
                m_open = false;
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means everything available has been read and the link stays open; end of stream
        // or any other error closes it.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) m_open = false;
        break;
    }
    return m_open || m_buffer.find('\n') != std::string::npos;
}

std::optional<nlohmann::json> Link::next() {
    const size_t end = m_buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    const std::string line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 1);
    nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    // A line that is not a JSON object comes back as an empty object, so the caller sees a message
    // without a kind rather than an exception.
    if (message.is_discarded() || !message.is_object()) return nlohmann::json::object();
    return message;
}

}  // namespace plughost
