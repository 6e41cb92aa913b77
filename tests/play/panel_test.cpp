// The panel and the prompt's commands without a terminal: a panel of any size keeps its title and
// status line, fits the terminal and pages through every module; a command written back reads the same.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "seplay/panel.h"
#include "seplay/panel_command.h"

namespace plughost {
namespace {

// Modules like a large patch's glides: three pins each.
PanelLayout Glides(size_t count) {
    PanelLayout layout;
    layout.title = "plughost play glides.json as JACK client \"play\": 48000 Hz, 256 frames a period";
    // 5.33 appears in the status line's load explanation, checked in
    // ASmallPatchIsOnePageWithItsValuesAndDigits.
    layout.period_ms = 5.33;
    for (size_t i = 0; i < count; ++i)
        layout.modules.push_back({"glide" + std::to_string(i), "RZ Glide", {"Glide Active", "Glide System", "Mode"}});
    layout.streams = {"keys (in)"};
    return layout;
}

// `values` is flat, one "ON" per label in module order, so `values[1]` is glide0's second label,
// Glide System.
PanelView ViewOf(const PanelLayout& layout) {
    PanelView view;
    view.seconds = 12.5;
    // 123 per mille is shown as "load 12.3 %".
    view.load_permille = 123;
    view.xruns = 4;
    for (const PanelLayout::Module& module : layout.modules)
        for (size_t i = 0; i < module.labels.size(); ++i) view.values.push_back("ON");
    view.notes = {" C4/100"};
    return view;
}

TEST(Panel, FitsEveryTerminalWithItsStatusLineAndPagesThroughEveryModule) {
    const PanelLayout layout = Glides(300);
    const PanelView view = ViewOf(layout);
    const struct {
        int rows, columns;
    } kSizes[] = {{2, 20}, {3, 40}, {5, 30}, {12, 60}, {24, 80}, {50, 200}, {80, 300}};
    for (const auto& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns));
        int page = 0, pages = 0;
        const std::vector<std::string> message = {"set glide7.\"Glide Active\" OFF"};
        std::vector<std::string> screen = fit_panel(layout, view, message, size.rows, size.columns, page, pages);
        ASSERT_EQ(screen.size(), static_cast<size_t>(size.rows - 1));  // the last row is the prompt's
        for (const std::string& line : screen) EXPECT_LE(text_width(line), static_cast<size_t>(size.columns)) << line;
        // With two rows the one screen row is the status; otherwise row 0 is the title and row 1
        // the status.
        const std::string status = size.rows == 2 ? screen[0] : screen[1];
        EXPECT_EQ(status.rfind("time 12.50 s", 0), 0u) << status;
        // Below five rows only the status is checked; the page and module checks start at five
        // rows.
        if (size.rows < 5) continue;
        // At every remaining size, 300 modules need more than one page.
        EXPECT_GT(pages, 1);
        EXPECT_EQ(screen.back(), message.front());

        // Every module on exactly one page; a page past the last shows the last.
        std::multiset<std::string> seen;
        for (int p = 0; p < pages; ++p) {
            // `page` is an in-out argument: it selects the page, and `pages` is written with the
            // count.
            page = p;
            screen = fit_panel(layout, view, message, size.rows, size.columns, page, pages);
            if (size.columns >= 60) {  // the figures and the page; narrower terminals cut the page count
                EXPECT_NE(screen[1].find("page " + std::to_string(p + 1) + "/" + std::to_string(pages)),
                          std::string::npos)
                    << screen[1];
            }
            for (const std::string& line : screen) {
                // A module appears as "name (RZ Glide)"; its name is taken as the word before each
                // " (RZ Glide)".
                for (size_t at = line.find(" (RZ Glide)"); at != std::string::npos;
                     at = line.find(" (RZ Glide)", at + 1)) {
                    // Searching back from `at - 1` finds the space before the name; when there is
                    // none, the name starts the line.
                    const size_t start = line.rfind(' ', at - 1);
                    const size_t from = start == std::string::npos ? 0 : start + 1;
                    seen.insert(line.substr(from, at - from));
                }
            }
        }
        // Each of the 300 names must be seen exactly once only at 30 columns or wider; a multiset
        // is used so a module shown twice gives a count of 2.
        if (size.columns >= 30) {
            for (size_t i = 0; i < 300; ++i) EXPECT_EQ(seen.count("glide" + std::to_string(i)), 1u) << i;
        }
        // A page five past the end is pulled back in place to the last page, `pages - 1`.
        page = pages + 5;
        fit_panel(layout, view, message, size.rows, size.columns, page, pages);
        EXPECT_EQ(page, pages - 1);
    }
}

TEST(Panel, ASmallPatchIsOnePageWithItsValuesAndDigits) {
    PanelLayout layout = Glides(2);
    layout.digits = 2;
    PanelView view = ViewOf(layout);
    view.values[1] = "Linear";
    view.lit = {0x3F, 0x106};  // 0, and 1 with its point
    int page = 0, pages = 0;
    // At 30 rows by 100 columns, two modules fit one page.
    const std::vector<std::string> screen = fit_panel(layout, view, {"ready"}, 30, 100, page, pages);
    EXPECT_EQ(pages, 1);
    const std::vector<std::string> digits = {"   _      ", "  | |   | ", "  |_|   |."};
    // Screen rows 3 to 5 hold the three text rows of the two digits.
    EXPECT_EQ(std::vector<std::string>(screen.begin() + 3, screen.begin() + 6), digits);
    std::string all;
    for (const std::string& line : screen) all += line + "\n";
    EXPECT_NE(all.find("Glide System  Linear"), std::string::npos) << all;
    EXPECT_NE(all.find("notes keys (in): C4/100"), std::string::npos) << all;
    EXPECT_NE(all.find("time 12.50 s   load 12.3 %   xruns 4   (load: the patch's peak share of the 5.33 ms period)"),
              std::string::npos)
        << all;
}

TEST(TypedCommand, WrittenBackItReadsTheSame) {
    const char* kLines[] = {
        "set glide.\"Glide Active\" OFF",
        "set unit.increment 1",
        "set f.Mode LPF B",
        "set \"my mod\".\"Value Out#12\" 2.5",
        "set \"a.b\".x \"quoted \\\"text\\\"\"",
        "set g.x \" leading space\"",
        "help",
        "help glide",
        "quit",
    };
    for (const char* line : kLines) {
        // A round trip: parse, write back with `command_text`, parse again; every field of the two
        // parses must agree.
        const TypedCommand first = read_typed_command(line);
        const std::string text = command_text(first);
        const TypedCommand again = read_typed_command(text);
        EXPECT_EQ(again.kind, first.kind) << line;
        EXPECT_EQ(again.module, first.module) << line << " -> " << text;
        EXPECT_EQ(again.label, first.label) << line << " -> " << text;
        EXPECT_EQ(again.value, first.value) << line << " -> " << text;
        EXPECT_EQ(again.value_quoted, first.value_quoted) << line << " -> " << text;
    }
    // Extra spaces between parts and at the end collapse to single spaces when written back.
    EXPECT_EQ(command_text(read_typed_command("set   glide.\"Glide Active\"    OFF ")),
              "set glide.\"Glide Active\" OFF");
    const struct {
        const char* line;
        const char* reason;
    } kBad[] = {
        {"frobnicate", "unknown command \"frobnicate\"; write set MODULE.LABEL VALUE"},
        {"set glide", "a pin is MODULE.LABEL"},
        {"help a b", "one module name at most"},
        {"set g.\"x", "a quote is not closed"},
    };
    for (const auto& bad : kBad) {
        try {
            read_typed_command(bad.line);
            ADD_FAILURE() << bad.line;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(bad.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace plughost
