// ASCII character classes and trimming, for texts the program reads byte by byte.
//
// Three sets of white space are in use, each for its reason:
// - is_space: the C locale's (blank, \t, \n, \v, \f, \r), for numbers, options, lines and
//   fields the phone or the user writes;
// - is_unicode_space: the characters within ASCII that Unicode counts as white space, that is
//   is_space and the separators \x1c..\x1f, where ASCII text takes a fast path around
//   utf8::trim_unicode_space and must trim the same;
// - is_json_space: the four JSON allows between tokens (blank, \t, \n, \r).
#pragma once

#include <string_view>

namespace tandrel::ascii {

constexpr bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_unicode_space(char c) {
    return is_space(c) || (c >= '\x1c' && c <= '\x1f');
}

constexpr bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `text` without is_space characters at either end; a slice of `text`.
constexpr std::string_view strip(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace tandrel::ascii
