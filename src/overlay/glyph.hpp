// The cursor glyph's geometry: what the phone's appearance settings mean (shape, colour, size
// and character, each read leniently) and where the arrow, the disc, the ring and the letter go
// around the anchor, with their colours, outlines and shadows. Portable; the drawing itself is
// the AppKit cursor view's.
//
// Coordinates are flipped, as in the cursor view: the origin is the top-left corner of the
// canvas, y grows downwards, units are points.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/json.hpp"

namespace tandrel::overlay::glyph {

enum class Shape { arrow, dot, ring, letter };

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// x, y is the top-left corner.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    bool operator==(const Color&) const = default;
};

// A drop shadow. The offset is AppKit's, which is not flipped with the view: a negative
// height moves the shadow down on screen.
struct Shadow {
    Color color;
    double blur_radius = 0;
    double offset_width = 0;
    double offset_height = 0;
};

inline constexpr double MIN_SIZE = 8.0;
inline constexpr double MAX_SIZE = 96.0;
inline constexpr double DEFAULT_SIZE = 30.0;
inline constexpr std::uint32_t DEFAULT_COLOR = 0xFF6C8CFF;

// AppKit's NSFontWeightHeavy.
double font_weight_heavy();

// max(lo, min(hi, v)).
double clamp(double v, double lo, double hi);

// 0xAARRGGBB as a colour with each channel in 0..1.
Color ns_color(std::uint32_t argb);
Color white(double alpha);
Color black(double alpha);

// The shape: "dot", "ring" and "letter" exactly; anything else, text or not, is the arrow.
Shape shape_of(const json::Value& shape);

// The colour's low 32 bits: integers (of any size, negative ones in two's complement), true
// (1) and false (0), finite numbers cut toward zero, and text holding a whole decimal number
// with an optional sign and white space around it. Any other value (an array, an object, a
// non-finite number, other text) draws in DEFAULT_COLOR, so a bad colour never stops the
// helper.
std::uint32_t color_of(const json::Value& color);

// The size read as a number (JSON numbers, true 1 and false 0, decimal text or the words for
// infinity and not-a-number in any letter case; anything else is DEFAULT_SIZE), clamped to
// MIN_SIZE..MAX_SIZE, with not-a-number and infinity at MAX_SIZE.
double size_of(const json::Value& size);

// The first character (code point, as UTF-8) of the value's text form; "A" for empty text.
std::string character_of(const json::Value& letter);

// Everything a draw needs, derived from the settings at each draw.
struct Glyph {
    Shape shape = Shape::arrow;
    std::uint32_t color = DEFAULT_COLOR;
    double size = DEFAULT_SIZE;
    std::string character = "A";
};

// `settings` holds the four appearance keys; a missing one reads as null.
Glyph derive(const json::Object& settings);

// The arrow's closed polygon, tip first: it points up and to the left with its tip at `tip`,
// and spans 0.62 x size to the right and 1.0 x size downwards.
std::array<Point, 7> arrow_polygon(Point tip, double size);

// Stroke widths (strokes are centred on their path).
double arrow_outline_width(double size);
double dot_outline_width(double size);
double ring_width(double size);

// The disc's rectangle, centred on `centre`, and its dark backdrop 1.5 points lower.
Rect disc_rect(Point centre, double size);
Rect backdrop_rect(Point centre, double size);

// Where a text box of `width` x `height` is drawn so that it is centred on `centre`.
Point letter_origin(Point centre, double width, double height);

// The outline colour of the arrow and the dot, and the backdrop of the dot and the ring.
Color outline_color();
Color backdrop_color();

Shadow arrow_shadow();
Shadow backdrop_shadow();
Shadow letter_shadow();

}  // namespace tandrel::overlay::glyph
