#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <readline/history.h>
#include <readline/readline.h>

#include "seplay/panel_command.h"

namespace plughost {
namespace {

constexpr char kPrompt[] = "> ";

volatile std::sig_atomic_t g_resized = 0;
void OnResize(int) { g_resized = 1; }

// Readline calls back through plain functions: the one terminal in panel mode keeps its state here.
struct EditorState {
    CompletionNames names;
    std::vector<std::string> lines;
    std::vector<std::string> completion_note;
    int page_steps = 0;
    bool ended = false;
};
EditorState* g_editor = nullptr;

void OnLine(char* line) {
    if (line == nullptr) {
        g_editor->lines.push_back("quit");  // Ctrl-D
        g_editor->ended = true;
        rl_callback_handler_remove();
        return;
    }
    g_editor->lines.emplace_back(line);
    std::free(line);
}

int OnPageUp(int, int) {
    --g_editor->page_steps;
    return 0;
}
int OnPageDown(int, int) {
    ++g_editor->page_steps;
    return 0;
}

// The text of a word as typed, quotes and escapes dropped, for matching what was typed so far.
std::string unquoted(const std::string& typed) {
    std::string text;
    for (size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\\' && i + 1 < typed.size()) {
            text += typed[++i];
        } else if (typed[i] != '"') {
            text += typed[i];
        }
    }
    return text;
}

// Where the word under the cursor starts (spaces inside quotes belong to the word), and the words before it.
size_t word_start(const std::string& before, std::vector<std::string>& words) {
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const char c = before[i];
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (i > start) words.push_back(before.substr(start, i - start));
            start = i + 1;
        }
    }
    return start;
}

std::vector<std::string> candidates(const std::vector<std::string>& words, const std::string& word) {
    std::vector<std::string> all;
    if (words.empty()) return {"set ", "help ", "quit"};
    const std::string verb = words.front();
    if (words.size() != 1 || (verb != "set" && verb != "help")) return all;
    // "module." or "\"a module\"." up to the dot that is not inside quotes.
    size_t dot = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && quoted) {
            ++i;
        } else if (word[i] == '"') {
            quoted = !quoted;
        } else if (word[i] == '.' && !quoted) {
            dot = i;
            break;
        }
    }
    for (const auto& [module, labels] : g_editor->names) {
        const std::string typed_module = typed_word(module, ".");
        if (verb == "help") {
            all.push_back(typed_module + " ");
        } else if (dot == std::string::npos) {
            if (!labels.empty()) all.push_back(typed_module + ".");
        } else if (unquoted(word.substr(0, dot)) == module) {
            for (const std::string& label : labels) all.push_back(typed_module + "." + typed_word(label, "") + " ");
        }
    }
    return all;
}

// Tab: the word under the cursor completed when one name fits, else as far as the names agree, and
// the names that fit offered to the panel.
int OnComplete(int, int) {
    const std::string before(rl_line_buffer, static_cast<size_t>(rl_point));
    std::vector<std::string> words;
    const size_t start = word_start(before, words);
    const std::string word = before.substr(start);
    std::vector<std::string> fits;
    for (const std::string& candidate : candidates(words, word))
        if (unquoted(candidate).rfind(unquoted(word), 0) == 0) fits.push_back(candidate);
    g_editor->completion_note.clear();
    if (fits.empty()) {
        rl_ding();
        return 0;
    }
    std::string common = fits.front();
    for (const std::string& fit : fits) {
        size_t same = 0;
        while (same < common.size() && same < fit.size() && common[same] == fit[same]) ++same;
        common.resize(same);
    }
    if (fits.size() > 1) {
        // The common part ends where a quote was opened for some and not others: keep what was typed.
        if (unquoted(common).size() <= unquoted(word).size()) common = word;
        std::string note = "completions:";
        for (const std::string& fit : fits) note += " " + fit;
        g_editor->completion_note = {note};
    }
    rl_delete_text(static_cast<int>(start), rl_point);
    rl_point = static_cast<int>(start);
    rl_insert_text(common.c_str());
    return 0;
}

}  // namespace

bool Terminal::interactive() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

Terminal::Terminal(bool panel, CompletionNames names) : m_panel(panel) {
    if (!m_panel) return;
    g_editor = new EditorState{std::move(names), {}, {}, 0, false};
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    read_size();

    // Readline's own signal handlers stay out: plughost's stop on SIGINT and SIGTERM, and its resize.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_readline_name = "plughost";
    rl_instream = stdin;
    rl_outstream = stdout;
    rl_initialize();
    rl_variable_bind("horizontal-scroll-mode", "on");  // a long line scrolls within the prompt row
    rl_bind_key('\t', OnComplete);
    rl_bind_keyseq("\\e[5~", OnPageUp);
    rl_bind_keyseq("\\e[6~", OnPageDown);
    using_history();
    std::fputs("\x1b[?1049h\x1b[2J", stdout);  // the alternate screen, cleared
    std::fflush(stdout);
    rl_callback_handler_install(kPrompt, OnLine);
}

Terminal::~Terminal() {
    if (!m_panel) return;
    if (!g_editor->ended) rl_callback_handler_remove();  // the terminal's settings back: echo, lines
    std::fputs("\x1b[?1049l\x1b[?25h", stdout);          // the screen as it was, the cursor shown
    std::fflush(stdout);
    std::signal(SIGWINCH, SIG_DFL);
    clear_history();
    delete g_editor;
    g_editor = nullptr;
}

int Terminal::input_fd() const {
    if (m_panel) return g_editor->ended ? -1 : STDIN_FILENO;
    return m_input_open ? STDIN_FILENO : -1;
}

std::vector<std::string> Terminal::read_input() {
    std::vector<std::string> lines;
    if (m_panel) {
        // Readline takes a character a call: everything that is there now.
        for (;;) {
            if (g_editor->ended) break;
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, 0) <= 0) break;
            if (input.revents & (POLLHUP | POLLERR | POLLNVAL) && !(input.revents & POLLIN)) {
                g_editor->lines.push_back("quit");
                g_editor->ended = true;
                rl_callback_handler_remove();
                break;
            }
            rl_callback_read_char();
        }
        lines.swap(g_editor->lines);
        return lines;
    }
    if (!m_input_open) return lines;
    char bytes[4096];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return lines;
    if (count <= 0) {
        // The other end closed: a line left without its newline still counts.
        if (!m_pending.empty()) lines.push_back(m_pending);
        m_pending.clear();
        m_input_open = false;
        return lines;
    }
    for (ssize_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            lines.push_back(m_pending);
            m_pending.clear();
        } else if (c != '\r') {
            m_pending += c;
        }
    }
    return lines;
}

void Terminal::remember(const std::string& line) {
    if (m_panel && !line.empty()) add_history(line.c_str());
}

void Terminal::read_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        m_rows = size.ws_row;
        m_columns = size.ws_col;
    }
}

bool Terminal::resized() {
    if (!m_panel || g_resized == 0) return false;
    g_resized = 0;
    read_size();
    rl_resize_terminal();
    std::fputs("\x1b[2J", stdout);
    return true;
}

int Terminal::take_page_steps() {
    if (!m_panel) return 0;
    const int steps = g_editor->page_steps;
    g_editor->page_steps = 0;
    return steps;
}

std::vector<std::string> Terminal::take_completion_note() {
    std::vector<std::string> note;
    if (m_panel) note.swap(g_editor->completion_note);
    return note;
}

void Terminal::draw(const std::vector<std::string>& lines) {
    if (!m_panel) return;
    // The cursor hidden while the panel is drawn from the top, then shown again at the prompt.
    std::string out = "\x1b[?25l\x1b[H";
    for (const std::string& line : lines) out += line + "\x1b[K\r\n";
    out += "\x1b[K";
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!g_editor->ended) rl_forced_update_display();
    std::fputs("\x1b[?25h", stdout);
    std::fflush(stdout);
}

}  // namespace plughost
