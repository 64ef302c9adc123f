#include "foundation/text_form.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "foundation/code_points.hpp"
#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"

namespace tandrel::text {

namespace {

// Numbers whose decimal point lies further out than this use exponent notation: the value is
// 0.d1d2... x 10^point, plain when -4 < point <= 16, that is 1e-4 <= |x| < 1e16.
constexpr int PLAIN_POINT_MIN = -3;
constexpr int PLAIN_POINT_MAX = 16;

// The shortest round-trip digits of a finite, non-negative double and the position of its
// decimal point relative to those digits.
struct Decimal {
    std::string digits;
    int point = 0;
};

Decimal shortest_decimal(double magnitude) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    Decimal decimal;
    for (char c : text.substr(0, e)) {
        if (c != '.') decimal.digits.push_back(c);
    }
    const std::string_view exponent = text.substr(e + 1);
    int value = 0;
    std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), value);
    decimal.point = (exponent.front() == '-' ? -value : value) + 1;
    return decimal;
}

std::string plain_notation(const Decimal& decimal) {
    const int count = static_cast<int>(decimal.digits.size());
    if (decimal.point <= 0) {
        return "0." + std::string(static_cast<std::size_t>(-decimal.point), '0') + decimal.digits;
    }
    if (decimal.point >= count) {
        return decimal.digits + std::string(static_cast<std::size_t>(decimal.point - count), '0') +
               ".0";
    }
    const auto split = static_cast<std::size_t>(decimal.point);
    return decimal.digits.substr(0, split) + "." + decimal.digits.substr(split);
}

std::string exponent_notation(const Decimal& decimal) {
    std::string out = decimal.digits.substr(0, 1);
    if (decimal.digits.size() > 1) out += "." + decimal.digits.substr(1);
    const int exponent = decimal.point - 1;
    out += exponent < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
    if (magnitude.size() < 2) out.push_back('0');
    return out + magnitude;
}

void append_escape(std::string& out, char32_t cp) {
    static constexpr char hex[] = "0123456789abcdef";
    int width = 8;
    if (cp < 0x100) {
        out += "\\x", width = 2;
    } else if (cp < 0x10000) {
        out += "\\u", width = 4;
    } else {
        out += "\\U";
    }
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(cp >> shift) & 0xF]);
}

std::string text_of(std::nullptr_t) {
    return "None";
}
std::string text_of(bool b) {
    return b ? "True" : "False";
}
std::string text_of(const json::Integer& integer) {
    return integer.digits;
}
std::string text_of(double d) {
    return format_double(d);
}
std::string text_of(const std::string& s) {
    return s;
}

std::string text_of(const json::Array& array) {
    std::string out = "[";
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_form(array[i]);
    }
    return out + "]";
}

std::string text_of(const json::Object& object) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : object) {
        if (!first) out += ", ";
        first = false;
        out += text::quoted(name) + ": " + quoted_form(value);
    }
    return out + "}";
}

}  // namespace

std::string text_form(const json::Value& value) {
    return std::visit([](const auto& held) { return text_of(held); }, value.storage());
}

std::string quoted_form(const json::Value& value) {
    return value.is_string() ? text::quoted(value.as_string()) : text_form(value);
}

std::string quoted(std::string_view utf8) {
    const bool use_double =
        utf8.find('\'') != std::string_view::npos && utf8.find('"') == std::string_view::npos;
    const char quote = use_double ? '"' : '\'';
    std::string out(1, quote);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = code_points::next(utf8, pos);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp >= 0x20 && cp < 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else if (!unicode::is_printable(cp)) {
            append_escape(out, cp);
        } else {
            utf8::append_code_point(out, cp);
        }
    }
    out.push_back(quote);
    return out;
}

std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const std::string sign = std::signbit(value) ? "-" : "";
    const Decimal decimal = shortest_decimal(std::fabs(value));
    const bool plain = decimal.point >= PLAIN_POINT_MIN && decimal.point <= PLAIN_POINT_MAX;
    return sign + (plain ? plain_notation(decimal) : exponent_notation(decimal));
}

std::string fixed1(double value) {
    char buffer[512];  // the largest double has 309 integer digits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

std::string member_text(const json::Object& request, std::string_view name, const char* fallback) {
    const json::Value* value = request.find(name);
    return value != nullptr ? text_form(*value) : fallback;
}

}  // namespace tandrel::text
