// Tick labels of the pictures: as short as the tick step needs (0.15, not 0.15000000000000002), and the
// last one inside the canvas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "plots.h"

namespace {

struct Label {
    double x;
    std::string anchor;
    std::string text;
};

// Every numeric <text> of the picture, with its position and anchor.
std::vector<Label> NumericLabels(const std::string& svg) {
    std::vector<Label> labels;
    // Only text elements with font-size 11 whose content is digits, '-' and '.' match, which
    // excludes non-numeric text.
    const std::regex text(
        R"re(<text x="([-0-9.e]+)" y="[-0-9.e]+" font-size="11" text-anchor="(\w+)"[^>]*>([-0-9.]+)</text>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
        // Group 1 is x, parsed with strtod; group 2 is the anchor; group 3 is the label text.
        labels.push_back({std::strtod((*it)[1].str().c_str(), nullptr), (*it)[2], (*it)[3]});
    }
    return labels;
}

double CanvasWidth(const std::string& svg) {
    std::smatch m;
    // The width comes from the first svg element's width attribute; without a match the EXPECT
    // fails and strtod of the empty group gives 0.
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(<svg[^>]* width="([0-9.]+)")re")));
    return std::strtod(m[1].str().c_str(), nullptr);
}

// A series stepping between two levels over `seconds`, sampled at 1 kHz.
plughost::SignalSeries Steps(float low, float high, double seconds) {
    plughost::SignalSeries series{"x", {}};
    const uint64_t samples = static_cast<uint64_t>(seconds * 1000.0);
    // Points are (sample index, value): the first half at `low`, the rest at `high`, so 1.0 s
    // gives 500 of each.
    for (uint64_t k = 0; k < samples; ++k) series.points.emplace_back(k, k < samples / 2 ? low : high);
    return series;
}

struct Case {
    const char* name;
    float low, high;  // sample values (volts / 10)
    double seconds;
    std::vector<std::string> expected;  // labels that must appear, exactly so
};

TEST(PlotLabels, ShortestTextForTheStepAndInsideTheCanvas) {
    const Case cases[] = {
        // Sums of steps that print with noise in full: 0.05 × 3, 0.2 × 3.
        {"time ticks of 0.05 s", 0.0f, 0.1f, 0.3, {"0.15", "0.25", "0.30"}},
        {"time ticks of 0.2 s", 0.0f, 0.16f, 1.0, {"0.6", "1.0", "1.5"}},
        {"volts of 0.01 V", 0.0f, 0.0036f, 1.0, {"0.01", "0.03"}},
        {"negative volts", -0.16f, -0.001f, 1.0, {"-1.5", "-0.5", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sample rate of 1000, and the whole series drawn, from sample 0 to `seconds × 1000`.
        const std::string svg = plughost::signals_svg("t", {Steps(c.low, c.high, c.seconds)}, 1000.0, 0,
                                                      static_cast<uint64_t>(c.seconds * 1000.0));
        const std::vector<Label> labels = NumericLabels(svg);
        ASSERT_FALSE(labels.empty());
        const double width = CanvasWidth(svg);
        for (const Label& label : labels) {
            // At most 6 characters, and no runs of 0000 or 9999, which a full-precision print of a
            // noisy sum would show.
            EXPECT_LE(label.text.size(), 6u) << label.text;
            EXPECT_EQ(label.text.find("0000"), std::string::npos) << label.text;
            EXPECT_EQ(label.text.find("9999"), std::string::npos) << label.text;
            // 3.25 per character estimates half the label's width: for "0.30", 13. A
            // middle-anchored label must end by x + 13 ≤ width; other anchors need only x ≤ width.
            const double half = 3.25 * static_cast<double>(label.text.size());
            if (label.anchor == "middle") {
                EXPECT_LE(label.x + half, width) << label.text;
            } else {
                EXPECT_LE(label.x, width) << label.text;
            }
        }
        for (const std::string& expected : c.expected) {
            bool found = false;
            // A wanted label passes if any label's text equals it exactly; otherwise every label
            // found is listed in the failure.
            for (const Label& label : labels) found = found || label.text == expected;
            if (!found) {
                std::string shown;
                for (const Label& label : labels) shown += label.text + " ";
                ADD_FAILURE() << "no label " << expected << " among " << shown;
            }
        }
    }
}

}  // namespace
