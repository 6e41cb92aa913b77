// A small SVG writer: the drawing primitives the pictures need, in pixel coordinates.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plughost {

class Svg {
public:
    Svg(double width, double height, const std::string& background = "#ffffff");

    void line(double x1, double y1, double x2, double y2, const std::string& colour, double width = 1.0,
              const std::string& dash = "");
    void rect(double x, double y, double width, double height, const std::string& fill,
              const std::string& stroke = "none", double opacity = 1.0);
    void polygon(const std::vector<std::pair<double, double>>& points, const std::string& fill);
    void circle(double x, double y, double radius, const std::string& fill);
    // `anchor` is "start", "middle" or "end"; `rotate` turns the text about its anchor point.
    void text(double x, double y, const std::string& content, double size = 12, const std::string& anchor = "start",
              const std::string& colour = "#222222", double rotate = 0, bool bold = false);
    // A polyline clipped to the rectangle given to begin_clip().
    void polyline(const std::vector<std::pair<double, double>>& points, const std::string& colour, double width = 1.5);

    // Everything drawn between begin_clip() and end_clip() is clipped to the rectangle.
    void begin_clip(double x, double y, double width, double height);
    void end_clip();

    std::string str() const;

private:
    double m_width;
    double m_height;
    std::string m_body;
    int m_clip_count = 0;
};

// Evenly spaced "nice" tick values (steps of 1, 2 or 5 times a power of ten) covering [low, high].
std::vector<double> nice_ticks(double low, double high, int target_count);

}  // namespace plughost
