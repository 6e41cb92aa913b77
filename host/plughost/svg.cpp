/*
 * Builds an SVG document as text: each drawing call appends one element to a body string, and
 * str() wraps that body in the XML prolog and an svg root sized to the width and height given at
 * construction. The constructor draws the background rectangle first, so it lies under everything
 * drawn later. Coordinates and sizes pass through num(), and text content passes through escape(),
 * while colours, dashes and anchors are copied in as given. begin_clip() and end_clip() must be
 * paired, since the first opens a group that only the second closes.
 */
#include "svg.h"

#include <cmath>
#include <cstdio>

namespace plughost {
namespace {

// Prints with two decimals, then drops trailing zeros and a bare point: 3.14159 gives "3.14",
// 12.50 gives "12.5", 7.00 gives "7". The point stops the zero trimming, so 100.00 becomes "100",
// not "1". A value that rounds to zero from below, such as -0.001, prints "-0.00", trims to "-0"
// and is returned as "0".
std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    // Trim "12.50" to "12.5" and "12.00" to "12": the files stay small and diff well.
    std::string out = text;
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// Replaces the four characters that would end element text or a double-quoted attribute;
// apostrophes and every other byte, multi-byte UTF-8 included, pass through unchanged.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Width and height are kept only for str(), which uses them for both the size and the viewBox, so
// one unit is one pixel.
Svg::Svg(double width, double height, const std::string& background) : m_width(width), m_height(height) {
    rect(0, 0, width, height, background);
}

// The dash pattern, when given, is written verbatim as stroke-dasharray, for example "4 2"; an
// empty one leaves the line solid.
void Svg::line(double x1, double y1, double x2, double y2, const std::string& colour, double width,
               const std::string& dash) {
    m_body += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
              "\" stroke=\"" + colour + "\" stroke-width=\"" + num(width) + "\"" +
              (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") + "/>\n";
}

// The stroke attribute is written only when stroke is not "none", and fill-opacity only when
// opacity is below 1, so the defaults give the shortest element.
void Svg::rect(double x, double y, double width, double height, const std::string& fill, const std::string& stroke,
               double opacity) {
    m_body += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(width) + "\" height=\"" + num(height) +
              "\" fill=\"" + fill + "\"" + (stroke == "none" ? "" : " stroke=\"" + stroke + "\"") +
              (opacity < 1.0 ? " fill-opacity=\"" + num(opacity) + "\"" : "") + "/>\n";
}

// Points are written as "x,y " pairs; an empty list still writes a polygon element with no points.
void Svg::polygon(const std::vector<std::pair<double, double>>& points, const std::string& fill) {
    m_body += "<polygon fill=\"" + fill + "\" points=\"";
    for (const auto& [x, y] : points) m_body += num(x) + "," + num(y) + " ";
    m_body += "\"/>\n";
}

void Svg::circle(double x, double y, double radius, const std::string& fill) {
    m_body += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(radius) + "\" fill=\"" + fill + "\"/>\n";
}

// The rotation is written only when nonzero and turns about (x, y) itself: rotate -90 at (20, 100)
// gives rotate(-90 20 100), a vertical label reading upwards.
void Svg::text(double x, double y, const std::string& content, double size, const std::string& anchor,
               const std::string& colour, double rotate, bool bold) {
    m_body += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + num(size) + "\" text-anchor=\"" +
              anchor + "\" fill=\"" + colour + "\"" + (bold ? " font-weight=\"bold\"" : "") +
              (rotate != 0 ? " transform=\"rotate(" + num(rotate) + " " + num(x) + " " + num(y) + ")\"" : "") + ">" +
              escape(content) + "</text>\n";
}

// Unlike polygon, an empty point list writes nothing at all.
void Svg::polyline(const std::vector<std::pair<double, double>>& points, const std::string& colour, double width) {
    if (points.empty()) return;
    m_body += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + num(width) +
              "\" stroke-linejoin=\"round\" points=\"";
    for (const auto& [x, y] : points) m_body += num(x) + "," + num(y) + " ";
    m_body += "\"/>\n";
}

// Each call takes a fresh id from the counter (clip1, clip2, ...), so clip paths in one picture
// never share an id; the group opened here stays open until end_clip().
void Svg::begin_clip(double x, double y, double width, double height) {
    const std::string id = "clip" + std::to_string(++m_clip_count);
    m_body += "<clipPath id=\"" + id + "\"><rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(width) +
              "\" height=\"" + num(height) + "\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
}

void Svg::end_clip() { m_body += "</g>\n"; }

// The font family is set once on the root, so every text element inherits it.
std::string Svg::str() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           num(m_width) + "\" height=\"" + num(m_height) + "\" viewBox=\"0 0 " + num(m_width) + " " + num(m_height) +
           "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n" + m_body + "</svg>\n";
}

// Takes the smallest of 1, 2, 5 or 10 times a power of ten that is at least (high - low) /
// target_count, then lists its multiples from the first at or above low. For low 0, high 7, target
// 5: raw 1.4, power 1, step 2, ticks 0, 2, 4, 6.
std::vector<double> nice_ticks(double low, double high, int target_count) {
    std::vector<double> ticks;
    // The negated comparison also rejects NaN bounds; an empty or reversed range, or a target
    // below 1, gives no ticks.
    if (!(high > low) || target_count < 1) return ticks;
    const double raw = (high - low) / target_count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= raw) break;
    }
    // The tiny tolerance keeps a last tick equal to high despite rounding in the repeated
    // additions, and a sum that drifted to a tiny nonzero value near zero is stored as exactly 0.
    for (double tick = std::ceil(low / step) * step; tick <= high + step * 1e-9; tick += step)
        ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    return ticks;
}

}  // namespace plughost
