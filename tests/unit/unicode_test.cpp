/*
 * Checks printability, white space, lower-casing and the two case properties of single code
 * points. Three hand-written tables cover known characters and edge values, and they run on any
 * build host. Where TANDREL_HAVE_UTF8PROC is true, a last test compares the same five functions
 * with utf8proc over the whole Unicode range; elsewhere it is skipped. The tables explain which
 * character went wrong, while the full pass finds errors that no row covers.
 */
#include "foundation/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if TANDREL_HAVE_UTF8PROC
#include "unicode_properties.hpp"
#endif

namespace tandrel::unicode {
namespace {

struct PropertyCase {
    const char* what;
    char32_t cp;
    // Independent of the space flag: the blank is both printable and a space, a tab is only a
    // space, and nul is neither.
    bool printable;
    bool space;
};

// Among these rows the blank U+0020 is the only space that is also printable. The separators
// U+001C and U+001F count as spaces although they are control characters, while U+200B does not,
// despite its name. A surrogate and 0x110000, one past the last code point, must get plain false
// answers.
const std::vector<PropertyCase> PROPERTY_CASES = {
    {"letter", U'a', true, false},
    {"blank", U' ', true, true},
    {"tab", U'\t', false, true},
    {"line feed", U'\n', false, true},
    {"carriage return", U'\r', false, true},
    {"vertical tab", 0x0B, false, true},
    {"form feed", 0x0C, false, true},
    {"nul", 0x00, false, false},
    {"escape", 0x1B, false, false},
    {"file separator", 0x1C, false, true},
    {"unit separator", 0x1F, false, true},
    {"delete", 0x7F, false, false},
    {"next line", 0x85, false, true},
    {"no-break space", 0xA0, false, true},
    {"soft hyphen (format)", 0xAD, false, false},
    {"e acute", 0xE9, true, false},
    {"unassigned", 0x0378, false, false},
    {"ogham space mark", 0x1680, false, true},
    {"en quad", 0x2000, false, true},
    {"hair space", 0x200A, false, true},
    {"zero width space (format)", 0x200B, false, false},
    {"line separator", 0x2028, false, true},
    {"paragraph separator", 0x2029, false, true},
    {"narrow no-break space", 0x202F, false, true},
    {"medium mathematical space", 0x205F, false, true},
    {"ideographic space", 0x3000, false, true},
    {"euro sign", 0x20AC, true, false},
    {"surrogate", 0xD800, false, false},
    {"private use", 0xE000, false, false},
    {"byte order mark (format)", 0xFEFF, false, false},
    {"replacement character", 0xFFFD, true, false},
    {"noncharacter", 0xFFFF, false, false},
    {"emoji", 0x1F600, true, false},
    {"private use plane", 0xF0000, false, false},
    {"last code point", 0x10FFFF, false, false},
    {"beyond Unicode", 0x110000, false, false},
};

TEST(UnicodeProperties, PrintableAndSpaceForKnownCharacters) {
    for (const auto& c : PROPERTY_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_printable(c.cp), c.printable);
        EXPECT_EQ(is_space(c.cp), c.space);
    }
}

TEST(UnicodeLower, FullMappingsOfKnownCharacters) {
    struct Case {
        char32_t cp;
        // A string rather than one character, because lowering can expand: U+0130 becomes i
        // followed by U+0307.
        std::u32string lowered;
    };
    // Characters without a lower form, such as the digit and the emoji, come back as themselves. A
    // result may lie far from its source: the Kelvin sign U+212A becomes an ASCII k. Sigma U+03A3
    // gives U+03C3 here, since a single code point has no neighbours to make it word-final.
    const std::vector<Case> cases = {
        {U'A', U"a"},
        {U'z', U"z"},
        {U'1', U"1"},
        {0xC0, U"\u00E0"},
        {0xDF, U"\u00DF"},
        {0x0100, U"\u0101"},
        {0x0101, U"\u0101"},
        {0x0130, U"i\u0307"},
        {0x0178, U"\u00FF"},
        {0x01C5, U"\u01C6"},
        {0x03A3, U"\u03C3"},
        {0x0410, U"\u0430"},
        {0x1E9E, U"\u00DF"},
        {0x2126, U"\u03C9"},
        {0x212A, U"k"},
        {0x216B, U"\u217B"},
        {0x24B6, U"\u24D0"},
        {0xFF21, U"\uFF41"},
        {0x10400, U"\U00010428"},
        {0x1F600, U"\U0001F600"},
    };
    for (const auto& c : cases) {
        // The cast makes the stream print a number, so U+0130 is shown as U+130.
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.cp));
        EXPECT_EQ(lower(c.cp), c.lowered);
    }
}

TEST(UnicodeCase, CasedAndCaseIgnorableForKnownCharacters) {
    struct Case {
        char32_t cp;
        bool cased;
        bool ignorable;
    };
    // No row sets both flags. U+02B0 is expected to be ignorable but not cased, and the sigma rows
    // in the to_lower tests of the UTF-8 helpers depend on that choice.
    const std::vector<Case> cases = {
        {U'A', true, false},   {U'a', true, false},    {U'1', false, false},
        {U' ', false, false},  {U'\'', false, true},   {U'.', false, true},
        {U':', false, true},   {0xAA, true, false},    {0x01C5, true, false},
        {0x02B0, false, true}, {0x0301, false, true},  {0x2019, false, true},
        {0x216B, true, false}, {0x1F130, true, false}, {0x4E00, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.cp));
        EXPECT_EQ(is_cased(c.cp), c.cased);
        EXPECT_EQ(is_case_ignorable(c.cp), c.ignorable);
    }
}

// The committed tables must agree with the library they were generated from at every code
// point; regenerate them with the tandrel_update_unicode_tables target when this fails.
TEST(UnicodeTables, MatchUtf8procForEveryCodePoint) {
#if TANDREL_HAVE_UTF8PROC
    namespace source = tandrel::unicode_source;
    // Stopping at 20 keeps a badly wrong table from flooding the output with over a million
    // failures.
    int mismatches = 0;
    for (std::int32_t cp = 0; cp <= 0x10FFFF && mismatches < 20; ++cp) {
        const auto c = static_cast<char32_t>(cp);
        // The simple mapping yields a single code point, so the one expanding case, U+0130, has
        // its two-character result written out here.
        const std::u32string expected_lower =
            cp == 0x0130 ? U"i\u0307"
                         : std::u32string(1, static_cast<char32_t>(source::simple_lower(cp)));
        // The library side is asked for the opposite of printable, hence the negation. All five
        // answers are joined, so a code point counts once however many of them differ.
        const bool agree =
            is_printable(c) == !source::is_non_printable(cp) &&
            is_space(c) == source::is_space(cp) && is_cased(c) == source::is_cased(cp) &&
            is_case_ignorable(c) == source::is_case_ignorable(cp) && lower(c) == expected_lower;
        if (!agree) {
            ++mismatches;
            ADD_FAILURE() << "tables disagree with utf8proc at U+" << std::hex << cp;
        }
    }
    EXPECT_EQ(mismatches, 0);
#else
    // A skip is shown as such in the results, so a run without the library is not mistaken for a
    // passed comparison.
    GTEST_SKIP() << "utf8proc is not available on this build host";
#endif
}

}  // namespace
}  // namespace tandrel::unicode
