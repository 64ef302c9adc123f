#include "overlay/glyph.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "foundation/ascii.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"

namespace tandrel::overlay::glyph {
namespace {

constexpr double TWO_TO_32 = 4294967296.0;

// The low 32 bits of a whole decimal number with an optional sign, in two's complement.
std::optional<std::uint32_t> low_bits_of_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint32_t bits = 0;
    for (char c : text) {
        if (!ascii::is_digit(c)) return std::nullopt;
        bits = bits * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return negative ? 0u - bits : bits;
}

std::optional<std::uint32_t> low_bits_of_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double low = std::fmod(std::trunc(value), TWO_TO_32);
    if (low < 0) low += TWO_TO_32;
    return static_cast<std::uint32_t>(low);
}

// A decimal number: digits with an optional point and fraction, or a point and digits, and
// an optional exponent, after an optional sign.
bool is_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && ascii::is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && ascii::is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && ascii::is_digit(text[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

std::optional<double> number_of_text(std::string_view text) {
    text = ascii::strip(text);
    std::string lower;
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string_view word = lower;
    double sign = 1.0;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        sign = word.front() == '-' ? -1.0 : 1.0;
        word.remove_prefix(1);
    }
    if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (!is_decimal(text)) return std::nullopt;
    return std::strtod(std::string(text).c_str(), nullptr);
}

std::optional<double> number_of(const json::Value& value) {
    if (value.is_double()) return value.as_double();
    if (value.is_integer()) return std::strtod(value.as_integer().digits.c_str(), nullptr);
    if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
    if (value.is_string()) return number_of_text(value.as_string());
    return std::nullopt;
}

const json::Value& member(const json::Object& settings, const char* key) {
    static const json::Value null;
    const json::Value* value = settings.find(key);
    return value ? *value : null;
}

}  // namespace

double font_weight_heavy() {
    return 0.56;
}

double clamp(double v, double lo, double hi) {
    return std::max(lo, std::min(hi, v));
}

Color ns_color(std::uint32_t argb) {
    auto channel = [argb](int shift) {
        return static_cast<double>((argb >> shift) & 0xFFu) / 255.0;
    };
    return {channel(16), channel(8), channel(0), channel(24)};
}

Color white(double alpha) {
    return {1.0, 1.0, 1.0, alpha};
}

Color black(double alpha) {
    return {0.0, 0.0, 0.0, alpha};
}

Shape shape_of(const json::Value& shape) {
    if (!shape.is_string()) return Shape::arrow;
    const std::string& name = shape.as_string();
    if (name == "dot") return Shape::dot;
    if (name == "ring") return Shape::ring;
    if (name == "letter") return Shape::letter;
    return Shape::arrow;
}

std::uint32_t color_of(const json::Value& color) {
    std::optional<std::uint32_t> bits;
    if (color.is_integer()) {
        bits = low_bits_of_decimal(color.as_integer().digits);
    } else if (color.is_bool()) {
        bits = color.as_bool() ? 1u : 0u;
    } else if (color.is_double()) {
        bits = low_bits_of_double(color.as_double());
    } else if (color.is_string()) {
        bits = low_bits_of_decimal(ascii::strip(color.as_string()));
    }
    return bits.value_or(DEFAULT_COLOR);
}

double size_of(const json::Value& size) {
    const double value = number_of(size).value_or(DEFAULT_SIZE);
    // Not-a-number compares false both ways, so it ends at the upper bound, as infinity does.
    if (std::isnan(value)) return MAX_SIZE;
    return clamp(value, MIN_SIZE, MAX_SIZE);
}

std::string character_of(const json::Value& letter) {
    const std::string text = text::text_form(letter);
    if (text.empty()) return "A";
    const std::u32string code_points = utf8::to_code_points(text);
    return utf8::from_code_points(std::u32string_view(code_points).substr(0, 1));
}

Glyph derive(const json::Object& settings) {
    Glyph glyph;
    glyph.shape = shape_of(member(settings, "shape"));
    glyph.color = color_of(member(settings, "color"));
    glyph.size = size_of(member(settings, "size"));
    glyph.character = character_of(member(settings, "letter"));
    return glyph;
}

std::array<Point, 7> arrow_polygon(Point tip, double size) {
    // clang-format off
    static constexpr double corners[7][2] = {
        {0.00, 0.00},  // the tip
        {0.00, 0.86},
        {0.22, 0.66},
        {0.37, 1.00},
        {0.52, 0.93},
        {0.37, 0.60},
        {0.62, 0.60},
    };
    // clang-format on
    std::array<Point, 7> polygon;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        polygon[i] = {tip.x + corners[i][0] * size, tip.y + corners[i][1] * size};
    }
    return polygon;
}

double arrow_outline_width(double size) {
    return clamp(size * 0.06, 1.0, 3.0);
}

double dot_outline_width(double size) {
    return clamp(size * 0.08, 1.0, 3.0);
}

double ring_width(double size) {
    return clamp(size * 0.16, 2.0, 6.0);
}

Rect disc_rect(Point centre, double size) {
    const double r = size / 2;
    return {centre.x - r, centre.y - r, size, size};
}

Rect backdrop_rect(Point centre, double size) {
    Rect rect = disc_rect(centre, size);
    rect.y += 1.5;
    return rect;
}

Point letter_origin(Point centre, double width, double height) {
    return {centre.x - width / 2, centre.y - height / 2};
}

Color outline_color() {
    return white(0.9);
}

Color backdrop_color() {
    return black(0.35);
}

Shadow arrow_shadow() {
    return {black(0.6), 3.0, 0.0, -2.0};
}

Shadow backdrop_shadow() {
    return {black(0.35), 2.0, 0.0, 0.0};
}

Shadow letter_shadow() {
    return {black(0.54), 3.0, 0.0, -1.0};
}

}  // namespace tandrel::overlay::glyph
