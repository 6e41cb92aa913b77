// The terminal side of plughost play, in the parent process. With a terminal on both ends the panel
// fills the screen (the terminal's alternate screen, left again at the end) above a prompt edited with
// GNU readline: arrows, history, Tab completion of commands, modules and pins, PgUp and PgDn to page
// the panel. A resize is followed. Without one (a pipe, as tests drive it), stdin is read as lines and
// nothing is drawn. Whatever ends the run, the destructor gives the terminal back as it was.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

// Modules with the pin labels `set` may name on them, for completion.
using CompletionNames = std::vector<std::pair<std::string, std::vector<std::string>>>;

class Terminal {
public:
    Terminal(bool panel, CompletionNames names);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    static bool interactive();  // stdin and stdout are both terminals

    // The descriptor to wait on for typing, or -1 once input has ended.
    int input_fd() const;
    // After input_fd() was readable: the lines completed. Ctrl-D on an empty line (or the end of a pipe
    // in panel mode) answers "quit".
    std::vector<std::string> read_input();
    void remember(const std::string& line);  // in the history

    // Panel mode: the lines above the prompt, drawn in place, the prompt redrawn below them.
    void draw(const std::vector<std::string>& lines);
    // Panel mode: true once after the terminal changed its size (the size is then read again).
    bool resized();
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    // PgUp and PgDn pressed since the last call: pages to move, down positive.
    int take_page_steps();
    // Completions offered by the last Tab that had several, for the panel to show; empty when none.
    std::vector<std::string> take_completion_note();

private:
    void read_size();

    bool m_panel;
    bool m_input_open = true;
    std::string m_pending;  // pipe mode: a line not yet ended
    int m_rows = 24, m_columns = 80;
};

}  // namespace plughost
