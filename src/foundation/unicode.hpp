// Character properties the text helpers need. The data comes from tables generated from the
// utf8proc library (tools/gen_unicode_tables.cpp), so the product needs no Unicode library at
// run time on any platform.
#pragma once

#include <string>

namespace tandrel::unicode {

// False for control, format, line and paragraph separator, private-use, surrogate and
// unassigned characters, for every space separator except the blank U+0020, and for values
// beyond U+10FFFF.
bool is_printable(char32_t cp);

// White space as Unicode (and str.strip()) understands it: the space separators and the
// characters of bidirectional class white space, paragraph separator or segment separator
// (tab, line feed, U+001C..U+001F, U+0085, U+00A0, U+2028, ...).
bool is_space(char32_t cp);

// The simple (one to one) lower-case mapping; the code point itself when it has none.
char32_t simple_lower(char32_t cp);

// The full lower-case mapping of one code point (one or more code points): the simple mapping,
// except U+0130 which lowers to U+0069 U+0307. The context-dependent final sigma is left to
// utf8::to_lower.
std::u32string lower(char32_t cp);

// The two properties of the final sigma rule. Cased: upper, lower and title case letters and
// the other characters with a case (Roman numerals, circled letters, ...); cased modifier
// letters are left out, since the rule skips them as case-ignorable. Case-ignorable: marks,
// format characters, modifier letters and symbols, and the apostrophe, full stop, colon and
// the like that may stand inside a word.
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);

}  // namespace tandrel::unicode
