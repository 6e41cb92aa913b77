#include "seplay/panel_command.h"

#include <cctype>
#include <stdexcept>

namespace plughost {

// The form quoted in each error, so every message shows what to type.
const char kSetForm[] = "set MODULE.LABEL VALUE (help lists the modules, help MODULE their pins)";

namespace {

// Typed where a bare word ends, or where a quoted one needs its escape.
bool needs_quotes(const std::string& word, const char* stops) {
    // An empty word cannot be typed bare, so it is always quoted.
    if (word.empty()) return true;
    for (char c : word)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\\' ||
            std::string(stops).find(c) != std::string::npos)
            return true;
    return false;
}

// Escapes exactly what Reader::word unescapes, so quoted(w) reads back as w.
std::string quoted(const std::string& word) {
    std::string text = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

// Holds a reference to the line, which must outlive the Reader.
class Reader {
public:
    explicit Reader(const std::string& line) : m_line(line) {}

    void skip_spaces() {
        while (m_at < m_line.size() && std::isspace(static_cast<unsigned char>(m_line[m_at]))) ++m_at;
    }
    // Skips spaces as it checks, so the cursor moves even when the answer is false.
    bool done() {
        skip_spaces();
        return m_at >= m_line.size();
    }
    // A word up to a space or one of `stops`, or a "quoted text" with \" and \\ escapes.
    std::string word(const char* stops, bool* quoted = nullptr) {
        if (quoted) *quoted = false;
        if (m_at < m_line.size() && m_line[m_at] == '"') {
            if (quoted) *quoted = true;
            std::string text;
            for (++m_at; m_at < m_line.size(); ++m_at) {
                const char c = m_line[m_at];
                // A backslash takes any next character as it is, e.g. \n gives "n"; a backslash at
                // the very end is kept as text and the quote stays open.
                if (c == '\\' && m_at + 1 < m_line.size()) {
                    text += m_line[++m_at];
                } else if (c == '"') {
                    ++m_at;
                    return text;
                } else {
                    text += c;
                }
            }
            // The line ended inside the quotes.
            throw std::invalid_argument("a quote is not closed; write " + std::string(kSetForm));
        }
        // A bare word may be empty when the cursor is at a stop or at the end; callers check.
        const size_t start = m_at;
        while (m_at < m_line.size() && !std::isspace(static_cast<unsigned char>(m_line[m_at])) &&
               std::string(stops).find(m_line[m_at]) == std::string::npos)
            ++m_at;
        return m_line.substr(start, m_at - start);
    }
    bool take(char c) {
        if (m_at < m_line.size() && m_line[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Takes the rest of the line with its inner spaces kept and its ends trimmed, and leaves the
    // cursor at the end.
    std::string rest() {
        skip_spaces();
        std::string text = m_line.substr(m_at);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        m_at = m_line.size();
        return text;
    }
    bool at_quote() const { return m_at < m_line.size() && m_line[m_at] == '"'; }

private:
    const std::string& m_line;
    size_t m_at = 0;
};

}  // namespace

std::string typed_word(const std::string& word, const char* stops) {
    return needs_quotes(word, stops) ? quoted(word) : word;
}

TypedCommand read_typed_command(const std::string& line) {
    Reader reader(line);
    TypedCommand command;
    if (reader.done()) return command;
    // No stops, so "set.x" is read as one unknown verb.
    const std::string verb = reader.word("");
    if (verb == "quit" || verb == "q") {
        if (!reader.done()) throw std::invalid_argument("quit takes nothing after it");
        command.kind = TypedCommand::Kind::Quit;
        return command;
    }
    if (verb == "help" || verb == "?") {
        command.kind = TypedCommand::Kind::Help;
        reader.skip_spaces();
        // The module may be quoted like any word.
        if (!reader.done()) command.module = reader.word("");
        if (!reader.done()) throw std::invalid_argument("help takes one module name at most");
        return command;
    }
    if (verb != "set")
        throw std::invalid_argument("unknown command \"" + verb + "\"; write " + kSetForm + ", help or quit");
    command.kind = TypedCommand::Kind::Set;
    reader.skip_spaces();
    // The module ends at a dot, so a module named with a dot must be quoted, as in set "a.b".x 1.
    command.module = reader.word(".");
    // The dot must follow the module at once: "set a .x 1" fails here.
    if (command.module.empty() || !reader.take('.'))
        throw std::invalid_argument(std::string("a pin is MODULE.LABEL; write ") + kSetForm);
    // A label with spaces must be quoted, as in set glide."Glide Active" OFF.
    command.label = reader.word("");
    if (command.label.empty()) throw std::invalid_argument(std::string("no pin label; write ") + kSetForm);
    if (reader.done())
        throw std::invalid_argument("no value for " + command.module + "." + command.label + "; write " + kSetForm);
    // A quoted value must be all that is left; a bare one is the whole trimmed rest, so "set
    // f.type LPF B" gives the value "LPF B".
    if (reader.at_quote()) {
        command.value = reader.word("", &command.value_quoted);
        if (!reader.done()) throw std::invalid_argument("text after the value; write " + std::string(kSetForm));
    } else {
        command.value = reader.rest();
    }
    return command;
}

std::string command_text(const TypedCommand& command) {
    switch (command.kind) {
        case TypedCommand::Kind::None:
            return "";
        case TypedCommand::Kind::Quit:
            return "quit";
        case TypedCommand::Kind::Help:
            return command.module.empty() ? "help" : "help " + typed_word(command.module, "");
        case TypedCommand::Kind::Set:
            break;
    }
    // A value read bare is the rest of the line and keeps its spaces; one that was quoted, or that would
    // not read back as the same text, is quoted again.
    const bool quote_value = command.value_quoted || command.value.empty() || command.value.front() == '"' ||
                             std::isspace(static_cast<unsigned char>(command.value.front()));
    // The module is quoted when it holds a dot and the label when it holds a space or a quote,
    // matching what read_typed_command needs.
    return "set " + typed_word(command.module, ".") + "." + typed_word(command.label, "") + " " +
           (quote_value ? quoted(command.value) : command.value);
}

}  // namespace plughost
