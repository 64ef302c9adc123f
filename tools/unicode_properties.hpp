// The character properties of foundation/unicode.hpp, defined on the utf8proc library. The
// table generator (gen_unicode_tables.cpp) writes them out, and the unit tests check the
// committed tables against them for every code point.
#pragma once

#include <utf8proc.h>

#include <cstdint>

namespace tandrel::unicode_source {

inline bool is_non_printable(std::int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        case UTF8PROC_CATEGORY_ZS:
            return cp != 0x20;
        default:
            return false;
    }
}

// White space as str.isspace() knows it: a space separator, or bidirectional class
// white space (WS), paragraph separator (B) or segment separator (S).
inline bool is_space(std::int32_t cp) {
    if (utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS) return true;
    switch (utf8proc_get_property(cp)->bidi_class) {
        case UTF8PROC_BIDI_CLASS_WS:
        case UTF8PROC_BIDI_CLASS_B:
        case UTF8PROC_BIDI_CLASS_S:
            return true;
        default:
            return false;
    }
}

// Other_Lowercase and Other_Uppercase characters that are neither modifier letters (which the
// final sigma rule skips as case-ignorable) nor have a case mapping; utf8proc does not carry
// those two properties.
inline bool is_other_cased(std::int32_t cp) {
    return cp == 0x00AA || cp == 0x00BA || (cp >= 0x1F130 && cp <= 0x1F149) ||
           (cp >= 0x1F150 && cp <= 0x1F169) || (cp >= 0x1F170 && cp <= 0x1F189);
}

// Cased characters for the final sigma rule: upper, lower and title case letters, every
// character with a case mapping (such as the Roman numerals and circled letters), and the few
// other ones above. Cased modifier letters are left out: the rule skips them as case-ignorable.
inline bool is_cased(std::int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
            return true;
        default:
            return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp ||
                   utf8proc_totitle(cp) != cp || is_other_cased(cp);
    }
}

// Word_Break classes MidLetter, MidNumLet and Single_Quote, which utf8proc does not carry.
inline bool is_mid_word_punctuation(std::int32_t cp) {
    static constexpr std::int32_t marks[] = {
        0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
        0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A,
    };
    for (std::int32_t mark : marks) {
        if (cp == mark) return true;
    }
    return false;
}

// Case-ignorable characters: marks, format characters, modifier letters and symbols, and the
// punctuation that may stand inside a word.
inline bool is_case_ignorable(std::int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            return is_mid_word_punctuation(cp);
    }
}

// The simple lower-case mapping.
inline std::int32_t simple_lower(std::int32_t cp) {
    return utf8proc_tolower(cp);
}

}  // namespace tandrel::unicode_source
