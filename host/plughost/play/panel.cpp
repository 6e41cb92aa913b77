/*
 * Builds the text screen of the play panel from a layout and a view: seven-segment digits drawn in
 * characters, module blocks of labels and values set side by side in columns, a notes line per
 * MIDI stream, and the answer to the last command wrapped to the width. fit_panel pages the body
 * into the rows left after the title, the status line and the answer, and clamps the caller's page
 * and page count. All widths count UTF-8 code points through text_width and cut_text, so a cut
 * never splits a multibyte character.
 */
#include "seplay/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sepatch/text.h"

namespace plughost {

using sepatch::format_float;
using sepatch::format_number;
using sepatch::show_text;

namespace {

// Indexed by key % 12, so C is 0 and B is 11.
constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr size_t kValueWidth = 12;  // values are cut to this, so that columns keep still as values change
// Spaces between two blocks in the same row.
constexpr size_t kColumnGap = 3;

// Key 60 is C4.
std::string note_name(int key) { return kNoteNames[key % 12] + std::to_string(key / 12 - 1); }

// Pads with spaces or cuts to exactly `width` code points, e.g. "cutoff" at 8 gives "cutoff  ".
std::string padded(const std::string& text, size_t width) {
    const size_t have = text_width(text);
    return have >= width ? cut_text(text, width) : text + std::string(width - have, ' ');
}

// The modules' blocks side by side in as many columns as the width takes, row of blocks after row.
void add_modules(const PanelLayout& layout, const PanelView& view, size_t columns, std::vector<std::string>& body) {
    // With no modules there is no block and no blank separator line.
    if (layout.modules.empty()) return;
    // The widest label over all modules, so label and value columns line up in every block.
    size_t label_width = 0, block_width = 0;
    for (const PanelLayout::Module& module : layout.modules) {
        for (const std::string& label : module.labels) label_width = std::max(label_width, text_width(label));
        block_width = std::max(block_width, text_width(module.name + " (" + module.module + ")"));
    }
    // A block must fit its header and a value row of two spaces, label, two spaces and value, e.g.
    // labels of 10 give 26, but never wider than the screen.
    block_width = std::min(std::max(block_width, 2 + label_width + 2 + kValueWidth), columns);
    // The last block needs no gap, hence the added gap; e.g. 80 columns with 26-wide blocks gives
    // 83 / 29 = 2 blocks a row, and at least one always.
    const size_t per_row = std::max<size_t>(1, (columns + kColumnGap) / (block_width + kColumnGap));

    // View values lie back to back in module order; first_value[m] is where module m's values
    // start.
    size_t value = 0;
    std::vector<size_t> first_value;
    for (const PanelLayout::Module& module : layout.modules) {
        first_value.push_back(value);
        value += module.labels.size();
    }
    for (size_t first = 0; first < layout.modules.size(); first += per_row) {
        const size_t last = std::min(layout.modules.size(), first + per_row);
        size_t height = 0;
        // A row of blocks is as tall as its tallest block: the header line plus its labels.
        for (size_t m = first; m < last; ++m) height = std::max(height, layout.modules[m].labels.size() + 1);
        // A blank line sets each row of blocks apart.
        body.emplace_back();
        for (size_t line = 0; line < height; ++line) {
            std::string row;
            for (size_t m = first; m < last; ++m) {
                const PanelLayout::Module& module = layout.modules[m];
                std::string cell;
                if (line == 0) {
                    cell = module.name + " (" + module.module + ")";
                } else if (line - 1 < module.labels.size()) {
                    const size_t index = first_value[m] + line - 1;
                    // A view with fewer values than labels shows "-" for the missing ones.
                    const std::string text = index < view.values.size() ? view.values[index] : "-";
                    cell = "  " + padded(module.labels[line - 1], label_width) + "  " + cut_text(text, kValueWidth);
                }
                // Every block but the last in a row is padded and followed by the gap, so the next
                // one starts at its column.
                row += m + 1 < last ? padded(cell, block_width) + std::string(kColumnGap, ' ') : cell;
            }
            // A single block wider than the screen is cut to it.
            body.push_back(cut_text(row, columns));
        }
    }
}

// Lines of at most `width` characters, broken at spaces where there are any.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (text_width(rest) > width) {
        std::string head = cut_text(rest, width);
        const size_t space = head.rfind(' ');
        // Breaks at the last space of the cut unless that space is the first character; a word
        // longer than the width is cut mid-word.
        if (space != std::string::npos && space > 0) head.resize(space);
        lines.push_back(head);
        // The spaces at the break are dropped, so the next line does not start with them.
        rest.erase(0, head.size());
        while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    }
    // The last piece is always added, so an empty text gives one empty line.
    lines.push_back(rest);
    return lines;
}

}  // namespace

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), i.e. code points: "é" is two
// bytes and counts as 1.
size_t text_width(const std::string& text) {
    size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

// Returns the bytes before the start of code point number width+1, skipping continuation bytes so
// a character is never split; e.g. width 2 on "abc" stops at "c" and gives "ab".
std::string cut_text(const std::string& text, size_t width) {
    size_t seen = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == width) return text.substr(0, at);
    }
    return text;
}

std::string panel_value_text(const sehost::PinInfo& pin, double value) {
    // NaN stands for a value not yet known and shows as "-".
    if (std::isnan(value)) return "-";
    switch (pin.datatype) {
        case DT_ENUM: {
            const std::vector<std::string> entries = pin.list_entries();
            // A list value is rounded to an entry index; one outside the entries shows as the
            // number, e.g. 7 with three entries shows "7".
            const long index = std::lround(value);
            if (index >= 0 && index < static_cast<long>(entries.size()))
                return show_text(entries[static_cast<size_t>(index)]);
            return format_number(static_cast<double>(index));
        }
        case DT_BOOL:
            // Any nonzero value reads as true.
            return value != 0.0 ? "true" : "false";
        case DT_FLOAT:
            // Floats are written at float precision, as the pin holds them.
            return format_float(static_cast<float>(value));
        default:
            return format_number(value);
    }
}

// Each held key with its velocity, each item led by a space, e.g. " C4/100 E4/90"; no held key
// gives " -". Key 60 gives C and 60 / 12 - 1 = 4.
std::string notes_text(const std::array<uint8_t, 128>& velocities) {
    std::string held;
    for (int key = 0; key < 128; ++key) {
        const uint8_t velocity = velocities[static_cast<size_t>(key)];
        if (velocity != 0) held += " " + note_name(key) + "/" + std::to_string(velocity);
    }
    return held.empty() ? std::string(" -") : held;
}

// Four characters a line: segment 0 on top, 1 and 2 on the right, 3 at the bottom, 4 and 5 on the
// left, 6 in the middle, and the fourth column on the last line shows the point (8) over the tail
// (7).
std::array<std::string, 3> draw_digit(const std::array<bool, 9>& lit) {
    auto on = [&](int segment, char c) { return lit[static_cast<size_t>(segment)] ? c : ' '; };
    std::array<std::string, 3> lines;
    lines[0] = std::string{' ', on(0, '_'), ' ', ' '};
    lines[1] = std::string{on(5, '|'), on(6, '_'), on(1, '|'), ' '};
    lines[2] = std::string{on(4, '|'), on(3, '_'), on(2, '|'), lit[8] ? '.' : on(7, ',')};
    return lines;
}

std::vector<std::string> fit_panel(const PanelLayout& layout, const PanelView& view,
                                   const std::vector<std::string>& message, int rows, int columns, int& page,
                                   int& pages) {
    // At least one column, so widths stay valid when the terminal reports none.
    const size_t width = static_cast<size_t>(std::max(columns, 1));
    std::vector<std::string> body;
    if (layout.digits > 0) {
        std::array<std::string, 3> drawn_rows;
        for (size_t digit = 0; digit < layout.digits; ++digit) {
            std::array<bool, 9> lit{};
            // Bit s lights segment s; a digit missing from the view is drawn blank.
            const int bits = digit < view.lit.size() ? view.lit[digit] : 0;
            for (size_t s = 0; s < 9; ++s) lit[s] = (bits >> s) & 1;
            const std::array<std::string, 3> drawn = draw_digit(lit);
            for (size_t r = 0; r < 3; ++r) drawn_rows[r] += drawn[r];
        }
        body.emplace_back();
        for (const std::string& row : drawn_rows) body.push_back(cut_text("  " + row, width));
    }
    add_modules(layout, view, width, body);
    // A blank line before the notes, only when there are streams.
    if (!layout.streams.empty()) body.emplace_back();
    for (size_t stream = 0; stream < layout.streams.size(); ++stream)
        body.push_back(cut_text(
            "notes " + layout.streams[stream] + ":" + (stream < view.notes.size() ? view.notes[stream] : " -"), width));

    std::vector<std::string> answer;
    for (const std::string& line : message)
        for (const std::string& part : wrapped(line, width)) answer.push_back(part);
    // The title, the status line and the prompt always show; the answer takes up to a third of the rest.
    const int room = std::max(rows - 3, 0);
    // The answer gets up to a third of the room but at least one row when there is any; e.g. 24
    // rows leave 21 and allow 7, and 4 rows leave 1 and allow 1.
    const size_t answer_rows = std::min(answer.size(), static_cast<size_t>(std::max(room / 3, room > 0 ? 1 : 0)));
    if (answer.size() > answer_rows) {
        answer.resize(answer_rows);
        // The last kept line is cut and marked " ..." to show that lines were dropped.
        if (!answer.empty()) answer.back() = cut_text(answer.back(), width > 4 ? width - 4 : width) + " ...";
    }
    // With one row or less both room and answer are 0, so nothing at all is drawn.
    const size_t body_rows = static_cast<size_t>(room) - answer_rows;
    // Pages round up, e.g. 45 body lines in 18 rows make 3 pages; with no body rows there is one
    // page.
    pages = body_rows == 0 ? 1 : static_cast<int>(std::max<size_t>(1, (body.size() + body_rows - 1) / body_rows));
    // A page past the end, after a resize or a shorter body, is pulled back to the last page.
    page = std::clamp(page, 0, pages - 1);

    // The figures first, so that a narrow terminal cuts only the words that explain them.
    char figures[160];
    // snprintf cuts the text to the buffer; the load arrives in permille and shows as a percent.
    std::snprintf(figures, sizeof figures, "time %.2f s   load %.1f %%   xruns %llu", view.seconds,
                  view.load_permille / 10.0, static_cast<unsigned long long>(view.xruns));
    char explained[160];
    std::snprintf(explained, sizeof explained, "load: the patch's peak share of the %.2f ms period", layout.period_ms);
    std::string status_line = figures;
    if (pages > 1) status_line += "   page " + std::to_string(page + 1) + "/" + std::to_string(pages);
    status_line += std::string("   (") + explained + (pages > 1 ? "; PgUp, PgDn turn pages)" : ")");

    std::vector<std::string> screen;
    // The title needs at least two rows and the status line three.
    if (rows >= 2) screen.push_back(cut_text(layout.title, width));
    if (rows >= 3) screen.push_back(cut_text(status_line, width));
    for (size_t line = 0; line < body_rows; ++line) {
        const size_t at = static_cast<size_t>(page) * body_rows + line;
        screen.push_back(at < body.size() ? body[at] : std::string());
    }
    for (const std::string& line : answer) screen.push_back(line);
    // With only two rows the status line takes the title's place.
    if (rows == 2) screen[0] = cut_text(status_line, width);  // the status line matters most
    return screen;
}

}  // namespace plughost
