// A progress bar on stderr for long renders, drawn only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace plughost {

class Progress {
public:
    // `enabled` false draws nothing (stderr is not a terminal, or --quiet).
    Progress(std::string label, uint64_t total, bool enabled);
    ~Progress();
    // Draws at most ten times a second, and only once the work has taken longer than a moment, so short
    // renders stay silent.
    void update(uint64_t done);
    // Clears the bar's line.
    void finish();

    static bool stderr_is_terminal();

private:
    std::string m_label;
    uint64_t m_total;
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_draw;
};

}  // namespace plughost
