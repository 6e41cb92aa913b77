#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plughost {

struct Terminal::Saved {
    termios settings;
};

bool Terminal::interactive() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

Terminal::Terminal(bool panel) : m_panel(panel) {
    if (!m_panel) return;
    m_saved = std::make_unique<Saved>();
    if (tcgetattr(STDIN_FILENO, &m_saved->settings) == 0) {
        termios raw = m_saved->settings;
        // Keys one by one and no echo; Ctrl-C still raises SIGINT.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        m_raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    std::fputs("\x1b[?25l\x1b[2J", stdout);  // cursor hidden, screen cleared
    std::fflush(stdout);
}

Terminal::~Terminal() {
    if (m_panel) {
        std::fputs("\x1b[?25h\n", stdout);
        std::fflush(stdout);
    }
    if (m_raw) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved->settings);
}

void Terminal::take(char c, std::vector<std::string>& lines) {
    if (c == '\n' || c == '\r') {
        lines.push_back(m_typing);
        m_typing.clear();
    } else if (c == 0x7F || c == '\b') {
        if (!m_typing.empty()) m_typing.pop_back();
    } else if (c == 0x15) {  // Ctrl-U: the whole line
        m_typing.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
        m_typing += c;
    }
}

std::vector<std::string> Terminal::poll(int timeout_ms) {
    std::vector<std::string> lines;
    if (!m_input_open) {
        ::poll(nullptr, 0, timeout_ms);
        return lines;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, timeout_ms) <= 0) return lines;
    char bytes[256];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
        // The other end closed: a line left without its newline still counts.
        if (!m_typing.empty()) lines.push_back(m_typing);
        m_typing.clear();
        m_input_open = false;
        return lines;
    }
    for (ssize_t i = 0; i < count; ++i) take(bytes[i], lines);
    return lines;
}

void Terminal::draw(const std::string& screen) {
    if (!m_panel) return;
    std::string out = "\x1b[H";
    for (char c : screen) {
        if (c == '\n') out += "\x1b[K";  // each line clears what an earlier, longer one left
        out += c;
    }
    out += "\x1b[K\x1b[J";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace plughost
