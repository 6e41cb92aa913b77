// The terminal side of plughost play: lines typed while the panel is drawn (keys read one by one, the
// terminal's echo off, restored on exit), or command lines read from a pipe when there is no terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace plughost {

class Terminal {
public:
    // Panel mode takes the keyboard (stdin and stdout must be terminals); otherwise stdin is read as
    // lines, and nothing is drawn.
    explicit Terminal(bool panel);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    static bool interactive();  // stdin and stdout are both terminals

    // Waits up to `timeout_ms` for input; answers the lines completed (Enter) meanwhile. A signal
    // ends the wait early.
    std::vector<std::string> poll(int timeout_ms);
    const std::string& typing() const { return m_typing; }

    // Panel mode: the whole screen, redrawn in place.
    void draw(const std::string& screen);

private:
    void take(char c, std::vector<std::string>& lines);

    bool m_panel;
    bool m_raw = false;
    bool m_input_open = true;
    std::string m_typing;
    struct Saved;
    std::unique_ptr<Saved> m_saved;  // the terminal's settings before raw mode
};

}  // namespace plughost
