/*
 * Draws a one-line text bar on stderr, redrawing it in place with a carriage return; finish erases
 * it and runs again from the destructor. update limits itself by the time since construction and
 * since the last draw, so a caller may call it on every block.
 */
#include "progress.h"

#include <cstdio>

#include <unistd.h>

#include "plughost_child/child_process.h"

namespace plughost {

namespace {
constexpr auto kQuietTime = std::chrono::milliseconds(300);
constexpr auto kRedrawTime = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
}  // namespace

Progress::Progress(std::string label, uint64_t total, bool enabled)
    : m_label(std::move(label)),
      m_total(total),
      m_enabled(enabled),
      m_start(std::chrono::steady_clock::now()),
      m_last_draw(m_start) {}

Progress::~Progress() { finish(); }

bool Progress::stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void Progress::update(uint64_t done) {
    if (!m_enabled || m_total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_start < kQuietTime || now - m_last_draw < kRedrawTime) return;
    m_last_draw = now;
    // Done past the total is shown as full. For example, 1 done of 3 gives fraction 0.333, which
    // draws 10 '#', 20 '.' and 33%.
    const double fraction = done >= m_total ? 1.0 : static_cast<double>(done) / static_cast<double>(m_total);
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    const int fd = terminal_stderr_fd();
    // With no descriptor nothing is drawn and m_drawn stays false, so finish writes nothing
    // either.
    if (fd < 0) return;
    dprintf(fd, "\r%s [%s] %3d%%", m_label.c_str(), bar.c_str(), static_cast<int>(fraction * 100.0));
    m_drawn = true;
}

void Progress::finish() {
    if (!m_drawn) return;
    if (terminal_stderr_fd() >= 0) dprintf(terminal_stderr_fd(), "\r\033[K");
    m_drawn = false;
}

}  // namespace plughost
