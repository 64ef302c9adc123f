// UTF-8 helpers for everything that arrives from the network or a child process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::utf8 {

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

// When bytes are not valid UTF-8, a description of the first fault, e.g.
// "invalid start byte at position 3"; std::nullopt when they are valid.
std::optional<std::string> validation_error(std::string_view bytes);

// Decodes, dropping every invalid byte sequence.
std::string decode_dropping_invalid(std::string_view bytes);

// Decodes, replacing every invalid byte sequence with U+FFFD.
std::string decode_replacing_invalid(std::string_view bytes);

// Code points of valid UTF-8 text.
std::u32string to_code_points(std::string_view utf8);
std::string from_code_points(std::u32string_view code_points);
void append_code_point(std::string& out, char32_t cp);

// Number of code points in valid UTF-8 text.
std::size_t length(std::string_view utf8);

// The first n code points of valid UTF-8 text.
std::string cut(std::string_view utf8, std::size_t n);

// Removes Unicode white space (blank, tab, line breaks, U+0085, U+00A0, U+2028, ...) at both ends.
std::string trim_unicode_space(std::string_view utf8);

// Full lower-casing of valid UTF-8 text, as a user would expect from "lower()".
std::string to_lower(std::string_view utf8);

}  // namespace tandrel::utf8
