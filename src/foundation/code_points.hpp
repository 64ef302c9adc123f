// Walking UTF-8 text one code point at a time, for the JSON and text-form writers (writing one
// back is utf8::append_code_point).
//
// The writers take text that was validated on its way in, and may hold lone surrogates that a
// JSON \u escape carried in (encoded like any other three-byte code point); they are read and
// written as themselves. Should a malformed byte slip through anyway, next() never reads past
// the end and yields U+FFFD for that byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel::code_points {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point that starts at text[pos] and moves pos past it. pos < text.size().
inline char32_t next(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    if (text.size() - pos < length) {
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char follower = byte(pos + i);
        if ((follower & 0xC0) != 0x80) {
            ++pos;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (follower & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF) {
        ++pos;
        return REPLACEMENT;
    }
    pos += length;
    return cp;
}

}  // namespace tandrel::code_points
