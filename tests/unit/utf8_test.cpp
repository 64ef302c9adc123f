/*
 * Exercises the UTF-8 helpers on raw byte strings: validation, lossy decoding, conversion to and
 * from code points, length, cutting, trimming and lower-casing. Two levels of strictness run
 * through the tests. Validation and the two lossy decoders refuse surrogates, whereas the code
 * point helpers keep a lone surrogate as one character. The cases are tables walked by a loop, and
 * bytes are written as hex escapes so that the exact encoding is visible. Some literals are split
 * in two because a hex escape would otherwise swallow a following letter such as A or b.
 */
#include "foundation/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tandrel::utf8 {
namespace {

// The UTF-8 encoding of the replacement character U+FFFD.
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// Builds the expected text for a number of faults: replaced(2) is six bytes, and a count of zero
// gives an empty string.
std::string replaced(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += REPLACEMENT;
    return out;
}

// ---- Validation --------------------------------------------------------------------------------

struct ValidationCase {
    const char* label;
    std::string bytes;
    // Empty when the bytes are valid; otherwise the full message, with the byte offset where the
    // faulty sequence starts.
    std::optional<std::string> error;
};

// The position is that of the lead byte, not of the byte that broke the sequence: "hello", C3 and
// a bracket report 5, not 6. Bytes such as C0, C1, F5 and FF cannot begin a sequence and are
// invalid start bytes. E0, ED, F0 and F4 can, but they allow only part of the usual range for the
// second byte, so overlong forms, surrogates and values above U+10FFFF count as bad continuations.
// Input that stops inside a good prefix has its own message. In the last row the fault lies at 1 +
// 4 + 1 = 6.
const std::vector<ValidationCase> VALIDATION_CASES = {
    {"empty", "", std::nullopt},
    {"ascii", "hello", std::nullopt},
    {"embedded nul", std::string("ok\0ok", 5), std::nullopt},
    {"two-byte", "h\xC3\xA9llo", std::nullopt},
    {"three-byte euro", "\xE2\x82\xAC", std::nullopt},
    {"U+FFFF", "\xEF\xBF\xBF", std::nullopt},
    {"emoji", "\xF0\x9F\x98\x80", std::nullopt},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", std::nullopt},
    {"overlong slash", "\xC0\xAF", "invalid start byte at position 0"},
    {"overlong two-byte later", "ab\xC1\x81", "invalid start byte at position 2"},
    {"overlong three-byte", "\xE0\x80\xAF", "invalid continuation byte at position 0"},
    {"overlong four-byte", "\xF0\x80\x80\xAF", "invalid continuation byte at position 0"},
    {"surrogate", "\xED\xA0\x80", "invalid continuation byte at position 0"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid continuation byte at position 0"},
    {"lead byte F5", "\xF5\x80\x80\x80", "invalid start byte at position 0"},
    {"byte FF", "\xFF", "invalid start byte at position 0"},
    {"lone continuation", "abc\x80", "invalid start byte at position 3"},
    {"ascii after lead", "hello\xC3(", "invalid continuation byte at position 5"},
    {"emoji cut by ascii",
     "\xF0\x9F\x98"
     "A",
     "invalid continuation byte at position 0"},
    {"truncated at end", "abcdefg\xE2\x82", "unexpected end of data at position 7"},
    {"truncated emoji", "\xF0\x9F\x98", "unexpected end of data at position 0"},
    {"lone lead", "\xC3", "unexpected end of data at position 0"},
    {"truncated after valid", "\xC3\xA9\xC3", "unexpected end of data at position 2"},
    {"first fault wins",
     "a\xF0\x9F\x98\x80"
     "b\xFF"
     "c\xC3",
     "invalid start byte at position 6"},
};

TEST(Utf8Validation, ReportsTheFirstFaultAndWhereItsSequenceStarts) {
    for (const auto& c : VALIDATION_CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(validation_error(c.bytes), c.error);
        // The yes-or-no check must agree with the detailed one on each row.
        EXPECT_EQ(is_valid(c.bytes), !c.error.has_value());
    }
}

// ---- Decoding with errors dropped or replaced --------------------------------------------------

struct DecodeCase {
    const char* label;
    std::string bytes;
    std::string dropped;
    // One replacement character stands for each fault, so this column also fixes how many faults
    // the bytes contain.
    std::string replacing;
};

// A fault is the longest prefix that could still have become a valid sequence, or else a single
// byte. F0 9F 98 before an A is one fault. ED A0 80 is three, because A0 may not follow ED and
// neither A0 nor 80 can start a sequence. In the last row F1 80 80, E1 80 and C2 make three faults
// before the b, then 80 makes one, and 80 and BF make two.
const std::vector<DecodeCase> DECODE_CASES = {
    {"valid text unchanged", "a\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xE2\x82\xAC\xF0\x9F\x98\x80",
     "a\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"overlong: two start bytes", "\xC0\xAFx", "x", replaced(2) + "x"},
    {"surrogate: three faults", "\xED\xA0\x80", "", replaced(3)},
    {"above U+10FFFF: four faults", "\xF4\x90\x80\x80", "", replaced(4)},
    {"overlong three-byte", "\xE0\x80\xAF", "", replaced(3)},
    {"maximal subpart is one fault",
     "\xF0\x9F\x98"
     "A",
     "A", REPLACEMENT + "A"},
    {"truncated at end is one fault", "ok\xE2\x82", "ok", "ok" + REPLACEMENT},
    {"mixed",
     "a\xF0\x9F\x98\x80"
     "b\xFF"
     "c",
     "a\xF0\x9F\x98\x80"
     "bc",
     "a\xF0\x9F\x98\x80"
     "b" +
         REPLACEMENT + "c"},
    {"sequence from the Unicode standard", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "abcd", "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
};

TEST(Utf8Decode, DropsOrReplacesEachMaximalInvalidSequence) {
    for (const auto& c : DECODE_CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode_dropping_invalid(c.bytes), c.dropped);
        EXPECT_EQ(decode_replacing_invalid(c.bytes), c.replacing);
        // Whatever came in, the replaced text must itself pass validation.
        EXPECT_TRUE(is_valid(decode_replacing_invalid(c.bytes)));
    }
}

// ---- Code points -------------------------------------------------------------------------------

struct CodePointCase {
    std::string utf8;
    std::u32string code_points;
};

// The rows sit on the edges of each encoding length: U+007F and U+0080, U+07FF and U+0800, U+FFFF
// and U+10000, and finally U+10FFFF.
const std::vector<CodePointCase> CODE_POINT_CASES = {
    {"", U""},
    {"a", U"a"},
    {"\x7F", U"\x7F"},
    {"\xC2\x80", U"\x80"},
    {"\xDF\xBF", U"\x7FF"},
    {"\xE0\xA0\x80", U"\x800"},
    {"\xEF\xBF\xBF", U"\xFFFF"},
    {"\xF0\x90\x80\x80", U"\x10000"},
    {"\xF4\x8F\xBF\xBF", U"\x10FFFF"},
    {"a\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9", U"a\u20AC\U0001F600\u00E9"},
};

TEST(Utf8CodePoints, ConvertBothWaysAtEveryEncodingLength) {
    for (const auto& c : CODE_POINT_CASES) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(to_code_points(c.utf8), c.code_points);
        EXPECT_EQ(from_code_points(c.code_points), c.utf8);
    }
}

TEST(Utf8CodePoints, ValuesBeyondUnicodeBecomeTheReplacementCharacter) {
    // A char32_t can hold this value, but Unicode ends one before it, so there is nothing to
    // encode.
    EXPECT_EQ(from_code_points(std::u32string(1, char32_t{0x110000})), REPLACEMENT);
}

// A lone surrogate that a JSON escape carried in stays itself through every helper, as one
// code point, while validation of outside bytes still refuses it.
TEST(Utf8CodePoints, LoneSurrogatesAreKeptAsOneCodePoint) {
    const std::string lone = "\xED\xA0\x80";  // U+D800
    EXPECT_EQ(from_code_points(U"a\xD800"
                               "b"),
              "a" + lone + "b");
    std::string out = "x";
    // Appending must leave the x in place and encode the last surrogate with the ordinary
    // three-byte pattern, ED BF BF.
    append_code_point(out, 0xDFFF);
    EXPECT_EQ(out, "x\xED\xBF\xBF");
    EXPECT_EQ(to_code_points("a" + lone + "b"),
              U"a\xD800"
              "b");
    // Five bytes but three characters; the surrogate's three bytes count as one, and the cut below
    // must not split them.
    EXPECT_EQ(length("a" + lone + "b"), 3u);
    EXPECT_EQ(cut("a" + lone + "b", 2), "a" + lone);
    EXPECT_EQ(trim_unicode_space(" " + lone + " "), lone);
    EXPECT_EQ(to_lower("A" + lone), "a" + lone);
    EXPECT_FALSE(is_valid(lone));
}

TEST(Utf8CodePoints, InvalidSequencesReadAsReplacementCharacters) {
    // FF gives one replacement and the unfinished ED A0 gives another. These helpers accept
    // surrogates, so ED A0 is a good prefix cut short, whereas the strict decoders above count
    // each byte of ED A0 80 as a fault.
    EXPECT_EQ(to_code_points("a\xFF\xED\xA0"
                             "b"),
              U"a\uFFFD\uFFFD"
              "b");
    EXPECT_EQ(length("\xFF\xFE"), 2u);
}

// ---- Length and cut ----------------------------------------------------------------------------

TEST(Utf8Length, CountsCodePointsNotBytes) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    // The fourth row is eight bytes long but holds two characters.
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 3},
        {"h\xC3\xA9llo", 5},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2},
        {"a\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(length(c.text), c.length) << c.text;
}

TEST(Utf8Cut, KeepsWholeCodePoints) {
    struct Case {
        std::string text;
        // Counts code points, not bytes.
        std::size_t n;
        std::string expected;
    };
    // Cutting "h\xC3\xA9llo" to 2 keeps three bytes, since the second character takes two. An n
    // beyond the end returns the whole text, and 0 returns nothing.
    const std::vector<Case> cases = {
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80"
         "a",
         1, "\xF0\x9F\x98\x80"},
        {"a\xE2\x82\xAC"
         "b",
         2, "a\xE2\x82\xAC"},
        {"abc", 10, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"", 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cut(c.text, c.n), c.expected) << c.text << " " << c.n;
}

// ---- Trimming ----------------------------------------------------------------------------------

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // White space here is wider than ASCII and includes the separators U+001C to U+001F. A text
    // made only of spaces becomes empty.
    const std::vector<Case> cases = {
        {"TANDREL_DISCOVER\n", "TANDREL_DISCOVER"},
        {" \t\r\n abc \n", "abc"},
        {"\xC2\xA0"
         "abc\xE2\x80\xA8",
         "abc"},                                 // U+00A0, U+2028
        {"\xE3\x80\x80\xC2\x85x y\x1F", "x y"},  // U+3000, U+0085, U+001F
        {"\x0B\x0Cz\x1C\x1D\x1E", "z"},          // vertical tab, form feed, U+001C..E
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},  // inner space stays
        {"\xE2\x80\x8B"
         "abc\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "abc\xE2\x80\x8B"},  // U+200B is not
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode_space(c.text), c.expected) << c.text;
}

// ---- Lower-casing ------------------------------------------------------------------------------

TEST(Utf8ToLower, LowersFullyWithTheFinalSigmaRule) {
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    // Sigma, CE A3, becomes the final form CF 82 when a cased letter stands before it and none
    // follows, with ignorable characters skipped on both sides; otherwise it becomes CF 83. In
    // alpha, sigma, apostrophe, alpha the apostrophe is skipped, a letter follows, and the result
    // is CF 83; with a full stop and nothing more it is CF 82. A digit or a modifier letter before
    // it does not count as cased. Lengths may change: C4 B0 grows from two bytes to three, and E1
    // BA 9E shrinks from three to two.
    const std::vector<Case> cases = {
        {"ascii", "HeLLo World 42", "hello world 42"},
        {"latin-1", "\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},
        {"dotted capital I expands", "\xC4\xB0", "i\xCC\x87"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"roman numeral", "\xE2\x85\xAB", "\xE2\x85\xBB"},
        {"title case digraph", "\xC7\x85", "\xC7\x86"},
        {"emoji stays",
         "\xF0\x9F\x98\x80"
         "A",
         "\xF0\x9F\x98\x80"
         "a"},
        {"word-final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"sigma alone", "\xCE\xA3", "\xCF\x83"},
        {"sigma starting a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
        {"two words", "\xCE\x91\xCE\xA3 \xCE\x92\xCE\xA3", "\xCE\xB1\xCF\x82 \xCE\xB2\xCF\x82"},
        {"apostrophe skipped before", "\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
        {"apostrophe skipped after", "\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},
        {"full stop after", "\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
        {"combining mark after", "A\xCE\xA3\xCC\x81", "a\xCF\x82\xCC\x81"},
        {"digit is not cased", "1\xCE\xA3", "1\xCF\x83"},
        {"feminine ordinal is cased", "\xC2\xAA\xCE\xA3", "\xC2\xAA\xCF\x82"},
        {"modifier letter is skipped", "\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x83"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(to_lower(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tandrel::utf8
