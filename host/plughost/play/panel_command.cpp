#include "panel_command.h"

#include <cctype>
#include <stdexcept>

namespace plughost {
namespace {

constexpr char kSetForm[] = "write set MODULE.LABEL VALUE, e.g. set glide.\"Glide Active\" OFF";

class Reader {
public:
    explicit Reader(const std::string& line) : m_line(line) {}

    void skip_spaces() {
        while (m_at < m_line.size() && std::isspace(static_cast<unsigned char>(m_line[m_at]))) ++m_at;
    }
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
                if (c == '\\' && m_at + 1 < m_line.size()) {
                    text += m_line[++m_at];
                } else if (c == '"') {
                    ++m_at;
                    return text;
                } else {
                    text += c;
                }
            }
            throw std::invalid_argument("a quote is not closed; " + std::string(kSetForm));
        }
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

TypedCommand read_typed_command(const std::string& line) {
    Reader reader(line);
    TypedCommand command;
    if (reader.done()) return command;
    const std::string verb = reader.word("");
    if (verb == "quit" || verb == "q") {
        if (!reader.done()) throw std::invalid_argument("quit takes nothing after it");
        command.kind = TypedCommand::Kind::Quit;
        return command;
    }
    if (verb != "set") throw std::invalid_argument("unknown command \"" + verb + "\"; " + kSetForm + ", or quit");
    command.kind = TypedCommand::Kind::Set;
    reader.skip_spaces();
    command.module = reader.word(".");
    if (command.module.empty() || !reader.take('.'))
        throw std::invalid_argument(std::string("a pin is MODULE.LABEL; ") + kSetForm);
    command.label = reader.word("");
    if (command.label.empty()) throw std::invalid_argument(std::string("no pin label; ") + kSetForm);
    if (reader.done())
        throw std::invalid_argument("no value for " + command.module + "." + command.label + "; " + kSetForm);
    if (reader.at_quote()) {
        command.value = reader.word("", &command.value_quoted);
        if (!reader.done()) throw std::invalid_argument("text after the value; " + std::string(kSetForm));
    } else {
        command.value = reader.rest();
    }
    return command;
}

}  // namespace plughost
