/*
 * Runs tables of inputs against the functions that turn doubles, JSON values and strings into
 * text, and compares the results as exact strings. The suites are parameterized: a case struct
 * holds one row, an empty fixture class carries its type, and gtest runs the TEST_P body once for
 * each row of the matching instantiation. One separate test goes the other way and parses the text
 * of a double back. Value rows expect two strings, because a string stands bare in its text form
 * but is quoted in its quoted form and inside containers.
 */
#include "foundation/text_form.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace tandrel::text {
namespace {

using json::Array;
using json::Integer;
using json::Object;
using json::Value;

const double INF = std::numeric_limits<double>::infinity();
// NaN does not compare equal even to itself, so rows with it can only be checked through their
// text.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// ---- format_double ----------------------------------------------------------------------------

struct DoubleCase {
    // The same row type serves both the format_double and the fixed1 suites.
    double value;
    std::string expected;
};

// The fixture holds no state; it only ties the row type to the suite name that TEST_P and the
// instantiation must share.
class FormatDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDouble, GivesTheShortestRoundTripText) {
    EXPECT_EQ(format_double(GetParam().value), GetParam().expected);
}

// The rows fix where the notation changes: 0.0001 is written out but 1e-5 becomes "1e-05", and
// 9999999999999998.0 is written out but 1e16 becomes "1e+16". Whole numbers that are written out
// end in ".0", and exponents have a sign and at least two digits. Negative zero keeps its sign
// while a negated NaN loses it. The rows 5e-324 and 1.7976931348623157e308 are the smallest and
// largest positive doubles.
INSTANTIATE_TEST_SUITE_P(
    TextForm, FormatDouble,
    ::testing::Values(DoubleCase{2.0, "2.0"}, DoubleCase{0.5, "0.5"}, DoubleCase{1e16, "1e+16"},
                      DoubleCase{1e-5, "1e-05"}, DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "-0.0"},
                      DoubleCase{-1.5, "-1.5"}, DoubleCase{0.1, "0.1"},
                      DoubleCase{1.0 / 3, "0.3333333333333333"}, DoubleCase{123.456, "123.456"},
                      DoubleCase{0.0001, "0.0001"}, DoubleCase{0.00012, "0.00012"},
                      DoubleCase{2.5e-5, "2.5e-05"}, DoubleCase{1e15, "1000000000000000.0"},
                      DoubleCase{9999999999999998.0, "9999999999999998.0"},
                      DoubleCase{1e22, "1e+22"}, DoubleCase{1.5e300, "1.5e+300"},
                      DoubleCase{-2.5e-100, "-2.5e-100"}, DoubleCase{5e-324, "5e-324"},
                      DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      DoubleCase{NaN, "nan"}, DoubleCase{-NaN, "nan"}, DoubleCase{INF, "inf"},
                      DoubleCase{-INF, "-inf"}));

TEST(TextForm, FormatDoubleReadsBackToTheSameDouble) {
    // These values strain the shortest form: 0.1 + 0.2 needs 17 digits, 0.30000000000000004, and
    // 4e-320 is subnormal.
    for (const double value : {0.1 + 0.2, 1.0 / 7, 6.02214076e23, 1.2345678901234567e-7, 4e-320}) {
        const std::string text = format_double(value);
        // Exact equality is meant here, since a tolerance would hide a missing last digit.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

// ---- fixed1 -----------------------------------------------------------------------------------

class Fixed1 : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(Fixed1, MatchesPrintfOneDecimal) {
    EXPECT_EQ(fixed1(GetParam().value), GetParam().expected);
}

// Rounding works on the stored binary value, and exact ties go to the even digit. 0.25 is exact
// and gives "0.2", -2.75 is exact and gives "-2.8", while 0.05 and 1.35 are stored slightly above
// their decimal form and round up. -0.04 rounds to zero but keeps its sign, and 1e20 is written
// out without an exponent.
INSTANTIATE_TEST_SUITE_P(TextForm, Fixed1,
                         ::testing::Values(DoubleCase{0.0, "0.0"}, DoubleCase{3.0, "3.0"},
                                           DoubleCase{123.456, "123.5"}, DoubleCase{0.05, "0.1"},
                                           DoubleCase{0.25, "0.2"}, DoubleCase{1.35, "1.4"},
                                           DoubleCase{-0.04, "-0.0"}, DoubleCase{-2.75, "-2.8"},
                                           DoubleCase{1e20, "100000000000000000000.0"},
                                           DoubleCase{INF, "inf"}, DoubleCase{-INF, "-inf"},
                                           DoubleCase{NaN, "nan"}));

// ---- text form and quoted form of values ------------------------------------------------------

Object object_of(std::vector<Object::Member> members) {
    Object object;
    // Members are set in list order, and the expected strings name them in that same order.
    for (auto& [name, value] : members)
        object.set(name, value);
    return object;
}

struct ValueCase {
    Value value;
    // What text_form gives; a string at the top level appears without quotes or escapes.
    std::string text;
    // What quoted_form gives; it differs from the text only for a string at the top level.
    std::string quoted;
};

class ValueForms : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueForms, TextAndQuotedForm) {
    EXPECT_EQ(text_form(GetParam().value), GetParam().text);
    EXPECT_EQ(quoted_form(GetParam().value), GetParam().quoted);
}

// The tab row shows the difference: its text keeps the real tab, its quoted form spells it as a
// backslash and t. Inside arrays and objects strings are quoted in both forms, so container rows
// repeat one expectation, and a key such as it's switches to double quotes just as a value would.
// The 30-digit Integer is given as digits because it fits no 64-bit type.
INSTANTIATE_TEST_SUITE_P(
    TextForm, ValueForms,
    ::testing::Values(
        ValueCase{nullptr, "None", "None"}, ValueCase{true, "True", "True"},
        ValueCase{false, "False", "False"}, ValueCase{-12, "-12", "-12"},
        ValueCase{Integer{"123456789012345678901234567890"}, "123456789012345678901234567890",
                  "123456789012345678901234567890"},
        ValueCase{2.0, "2.0", "2.0"}, ValueCase{1e16, "1e+16", "1e+16"},
        ValueCase{"plain", "plain", "'plain'"}, ValueCase{"it's", "it's", "\"it's\""},
        ValueCase{"tab\there", "tab\there", "'tab\\there'"}, ValueCase{"", "", "''"},
        ValueCase{Array{1, "a", nullptr}, "[1, 'a', None]", "[1, 'a', None]"},
        ValueCase{object_of({{"k", "v"}, {"n", 1}}), "{'k': 'v', 'n': 1}", "{'k': 'v', 'n': 1}"},
        ValueCase{Array{}, "[]", "[]"}, ValueCase{Object{}, "{}", "{}"},
        ValueCase{Array{Array{"x"}, Object{}, 2.5, true, INF}, "[['x'], {}, 2.5, True, inf]",
                  "[['x'], {}, 2.5, True, inf]"},
        ValueCase{object_of({{"it's", Array{nullptr, "a\nb"}}, {"z", object_of({{"q", false}})}}),
                  "{\"it's\": [None, 'a\\nb'], 'z': {'q': False}}",
                  "{\"it's\": [None, 'a\\nb'], 'z': {'q': False}}"}));

// ---- quoted -----------------------------------------------------------------------------------

struct QuotedCase {
    std::string text;
    std::string expected;
};

class Quoted : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(Quoted, EscapesAsExpected) {
    // The qualified name switches off argument-dependent lookup, which for a std::string argument
    // could otherwise bring in std::quoted.
    EXPECT_EQ(text::quoted(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    TextForm, Quoted,
    ::testing::Values(QuotedCase{"", "''"}, QuotedCase{"abc 123", "'abc 123'"},
                      QuotedCase{"it's", "\"it's\""}, QuotedCase{"a'b\"c", "'a\\'b\"c'"},
                      QuotedCase{"say \"hi\"", "'say \"hi\"'"}, QuotedCase{"it's\n", "\"it's\\n\""},
                      QuotedCase{"back\\slash", "'back\\\\slash'"},
                      QuotedCase{"\t\n\r", "'\\t\\n\\r'"},
                      QuotedCase{std::string(1, '\0'), "'\\x00'"},
                      QuotedCase{"\x1b[0m", "'\\x1b[0m'"}, QuotedCase{"\x7f", "'\\x7f'"},
                      QuotedCase{"\v\f", "'\\x0b\\x0c'"},
                      QuotedCase{"\u0085", "'\\x85'"},    // next line: a control character
                      QuotedCase{"\u00a0", "'\\xa0'"},    // no-break space: a space separator
                      QuotedCase{"\u00ad", "'\\xad'"},    // soft hyphen: format
                      QuotedCase{"\u200b", "'\\u200b'"},  // zero width space: format
                      QuotedCase{"\u2028", "'\\u2028'"},  // line separator
                      QuotedCase{"\u2029", "'\\u2029'"},  // paragraph separator
                      QuotedCase{"\u3000", "'\\u3000'"},  // ideographic space
                      QuotedCase{"\ue000", "'\\ue000'"},  // private use
                      QuotedCase{"\uffff", "'\\uffff'"},  // unassigned
                      QuotedCase{"\U000f0000", "'\\U000f0000'"},  // supplementary private use
                      QuotedCase{"\U000e0001", "'\\U000e0001'"},  // language tag: format
                      QuotedCase{"é€ 😀", "'é€ 😀'"},  // printable characters stand unchanged
                      QuotedCase{"日本語", "'日本語'"}));

}  // namespace
}  // namespace tandrel::text
