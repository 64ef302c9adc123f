// The tray icon's picture: filled shapes tested point by point in the 64-pixel design's
// coordinates, where pixel (x, y) is the point (x, y) and a shape includes its edge.
#include "tray/icon_image.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tandrel::tray {
namespace {

struct Point {
    double x;
    double y;
};

// The rounded square: corners (4, 4) and (60, 60), both included, corner radius 12.
constexpr double SQUARE_LOW = 4;
constexpr double SQUARE_HIGH = 60;
constexpr double CORNER_RADIUS = 12;

// The arrow, tip at the top left, closed back to the first point.
constexpr std::array<Point, 7> ARROW = {{
    {20, 16},
    {20, 46},
    {28, 38},
    {35, 50},
    {40, 47},
    {33, 35},
    {44, 35},
}};

bool in_rounded_square(Point p) {
    if (p.x < SQUARE_LOW || p.x > SQUARE_HIGH || p.y < SQUARE_LOW || p.y > SQUARE_HIGH)
        return false;
    // Outside the corner boxes the square is plain; inside one, the point must be within the
    // radius of that corner's circle.
    const double cx = std::clamp(p.x, SQUARE_LOW + CORNER_RADIUS, SQUARE_HIGH - CORNER_RADIUS);
    const double cy = std::clamp(p.y, SQUARE_LOW + CORNER_RADIUS, SQUARE_HIGH - CORNER_RADIUS);
    const double dx = p.x - cx;
    const double dy = p.y - cy;
    return dx * dx + dy * dy <= CORNER_RADIUS * CORNER_RADIUS;
}

bool on_segment(Point p, Point a, Point b) {
    constexpr double EPS = 1e-9;
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (std::abs(cross) > EPS * std::max(1.0, std::hypot(b.x - a.x, b.y - a.y))) return false;
    return p.x >= std::min(a.x, b.x) - EPS && p.x <= std::max(a.x, b.x) + EPS &&
           p.y >= std::min(a.y, b.y) - EPS && p.y <= std::max(a.y, b.y) + EPS;
}

// Even-odd rule, with the outline itself counted as inside.
bool in_arrow(Point p) {
    bool inside = false;
    for (std::size_t i = 0, j = ARROW.size() - 1; i < ARROW.size(); j = i++) {
        const Point a = ARROW[i];
        const Point b = ARROW[j];
        if (on_segment(p, a, b)) return true;
        if ((a.y > p.y) != (b.y > p.y)) {
            const double x_at_y = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x_at_y) inside = !inside;
        }
    }
    return inside;
}

Rgba colour_at(Point p) {
    if (in_arrow(p)) return ICON_ARROW;
    if (in_rounded_square(p)) return ICON_SQUARE;
    return ICON_BACKGROUND;
}

}  // namespace

Rgba Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw std::out_of_range("pixel outside the image");
    const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

Image make_icon_image() {
    Image image{ICON_SIZE, ICON_SIZE, {}};
    image.pixels.reserve(static_cast<std::size_t>(ICON_SIZE * ICON_SIZE * 4));
    for (int y = 0; y < ICON_SIZE; ++y)
        for (int x = 0; x < ICON_SIZE; ++x)
            for (std::uint8_t channel : colour_at({double(x), double(y)}))
                image.pixels.push_back(channel);
    return image;
}

Image make_icon_image(int size) {
    if (size <= 0) throw std::invalid_argument("icon size must be positive");
    if (size == ICON_SIZE) return make_icon_image();
    constexpr int SAMPLES = 4;
    const double scale = double(ICON_SIZE) / size;
    Image image{size, size, {}};
    image.pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Colours summed weighted by their alpha: a transparent sample adds no colour.
            std::array<int, 3> colour{};
            int alpha = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    // The sample's place in the output pixel, mapped onto the design, where
                    // pixel centres sit on whole numbers.
                    const Point p{(x + (sx + 0.5) / SAMPLES) * scale - 0.5,
                                  (y + (sy + 0.5) / SAMPLES) * scale - 0.5};
                    const Rgba c = colour_at(p);
                    for (std::size_t i = 0; i < 3; ++i)
                        colour[i] += c[i] * c[3];
                    alpha += c[3];
                }
            }
            for (int channel : colour)
                image.pixels.push_back(
                    alpha == 0 ? 0 : static_cast<std::uint8_t>((channel + alpha / 2) / alpha));
            image.pixels.push_back(
                static_cast<std::uint8_t>((alpha + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES)));
        }
    }
    return image;
}

}  // namespace tandrel::tray
