// UTF-8 helpers for everything that arrives from the network or a child process.
//
// Validation is strict: no overlong forms, no surrogates, nothing above U+10FFFF. An invalid
// sequence is the longest start of a well-formed sequence that the bytes hold (at least one
// byte), the "maximal subpart" that Python's errors="replace" also replaces with one U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::utf8 {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_valid(std::string_view bytes);

// When bytes are not valid UTF-8, a description of the first fault and the byte position where
// its sequence starts: "invalid start byte at position 3", "invalid continuation byte at
// position 5" or "unexpected end of data at position 7"; std::nullopt when they are valid.
std::optional<std::string> validation_error(std::string_view bytes);

// Decodes, dropping every invalid byte sequence.
std::string decode_dropping_invalid(std::string_view bytes);

// Decodes, replacing every invalid byte sequence with U+FFFD.
std::string decode_replacing_invalid(std::string_view bytes);

// The helpers below expect valid UTF-8 text, which inside the program may also hold lone
// surrogates (U+D800..U+DFFF) encoded the way UTF-8 encodes other three-byte code points: a
// JSON text can carry them as \u escapes, and they are kept unchanged until written back as
// escapes. Each counts as one code point. Given anything else the helpers read each invalid
// sequence as one U+FFFD; cut and trim_unicode_space return a slice of their input.

// Code points of UTF-8 text and back. Values above U+10FFFF, which UTF-8 cannot carry, are
// written as U+FFFD.
std::u32string to_code_points(std::string_view utf8);
std::string from_code_points(std::u32string_view code_points);
void append_code_point(std::string& out, char32_t cp);

// Number of code points.
std::size_t length(std::string_view utf8);

// The first n code points (all of the text when it has fewer).
std::string cut(std::string_view utf8, std::size_t n);

// Removes Unicode white space (unicode::is_space: blank, tab, line breaks, U+0085, U+00A0,
// U+2028, ...) at both ends.
std::string trim_unicode_space(std::string_view utf8);

// Full lower-casing, as Python's str.lower(): each code point's full lower-case mapping
// (unicode::lower), and capital sigma U+03A3 lowers to final sigma U+03C2 when a cased letter
// precedes it and none follows it (case-ignorable characters in between are skipped).
std::string to_lower(std::string_view utf8);

}  // namespace tandrel::utf8
