// Character properties the text helpers need. The data comes from tables generated from the
// utf8proc library (tools/gen_unicode_tables), so the product needs no Unicode library at run
// time on any platform.
#pragma once

#include <string>

namespace tandrel::unicode {

// False for control, format, line and paragraph separator, private-use, surrogate and
// unassigned characters, and for every space separator except the blank U+0020.
bool is_printable(char32_t cp);

// White space as Unicode (and str.strip()) understands it.
bool is_space(char32_t cp);

// The full lower-case mapping of one code point (one or more code points).
std::u32string lower(char32_t cp);

}  // namespace tandrel::unicode
