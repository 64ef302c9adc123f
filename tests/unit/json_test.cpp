#include "foundation/json.hpp"
#include "foundation/text_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tandrel::json {
namespace {

const double INF = std::numeric_limits<double>::infinity();

Object object_of(std::vector<Object::Member> members) {
    Object object;
    for (auto& [name, value] : members)
        object.set(name, value);
    return object;
}

std::vector<std::string> names_of(const Object& object) {
    std::vector<std::string> names;
    for (const auto& member : object)
        names.push_back(member.first);
    return names;
}

// ---- Reader: valid inputs ---------------------------------------------------------------------

struct ReadCase {
    std::string text;
    Value expected;
};

class ReadValid : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadValid, GivesTheExpectedValue) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReadValid,
    ::testing::Values(
        ReadCase{"null", nullptr}, ReadCase{" true ", true}, ReadCase{"\t\r\nfalse\n", false},
        ReadCase{"0", Integer{"0"}}, ReadCase{"-0", Integer{"0"}}, ReadCase{"-17", Integer{"-17"}},
        ReadCase{"123456789012345678901234567890", Integer{"123456789012345678901234567890"}},
        ReadCase{"-123456789012345678901234567890", Integer{"-123456789012345678901234567890"}},
        ReadCase{"2.0", 2.0}, ReadCase{"-0.5", -0.5}, ReadCase{"1e3", 1000.0},
        ReadCase{"1E+2", 100.0}, ReadCase{"25e-1", 2.5}, ReadCase{"1e400", INF},
        ReadCase{"-1e400", -INF}, ReadCase{"0.0000001e400", INF}, ReadCase{"1e-400", 0.0},
        ReadCase{"5e-324", 5e-324}, ReadCase{"Infinity", INF}, ReadCase{"-Infinity", -INF},
        ReadCase{R"("")", ""}, ReadCase{R"("a\"b\\c\/d")", "a\"b\\c/d"},
        ReadCase{R"("\b\f\n\r\t")", "\b\f\n\r\t"}, ReadCase{R"("\u0041\u00e9\u20AC")", "Aé€"},
        // Lone surrogates are kept, encoded like any other three-byte code point.
        ReadCase{R"("\ud83d\ude00")", "😀"}, ReadCase{R"("x\ud83dy")", "x\xED\xA0\xBDy"},
        ReadCase{R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},
        ReadCase{R"("\ud83d\u0041")",
                 "\xED\xA0\xBD"
                 "A"},
        ReadCase{"\"héllo 😀\"", "héllo 😀"}, ReadCase{"\"del\x7f\"", "del\x7f"},
        ReadCase{"[]", Array{}}, ReadCase{"{}", Object{}}, ReadCase{" [ ] ", Array{}},
        ReadCase{"[1, \"a\", null, [true]]", Array{Integer{"1"}, "a", nullptr, Array{true}}},
        ReadCase{R"({"a": {"b": [1, {"c": {}}]}})",
                 object_of({{"a", object_of({{"b", Array{1, object_of({{"c", Object{}}})}}})}})}));

TEST(JsonRead, NaNIsADouble) {
    const Value value = parse("NaN");
    ASSERT_TRUE(value.is_double());
    EXPECT_TRUE(std::isnan(value.as_double()));
}

TEST(JsonRead, LastRepeatedNameWinsAtItsFirstPlace) {
    const Value value = parse(R"({"a": 1, "b": 2, "a": 3})");
    const Object& object = value.as_object();
    EXPECT_EQ(names_of(object), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*object.find("a"), Value(3));
    EXPECT_EQ(*object.find("b"), Value(2));
}

TEST(JsonRead, LargeObjectsKeepOrderAndLastRepeatedName) {
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"k3\": \"again\", \"k99\": null}";
    const Value value = parse(text);
    const Object& object = value.as_object();
    ASSERT_EQ(object.size(), 100u);
    std::size_t i = 0;
    for (const auto& member : object)
        EXPECT_EQ(member.first, "k" + std::to_string(i++));
    EXPECT_EQ(*object.find("k3"), Value("again"));
    EXPECT_EQ(*object.find("k99"), Value(nullptr));
    EXPECT_EQ(*object.find("k50"), Value(50));
}

TEST(JsonRead, MembersKeepInsertionOrder) {
    const Value value = parse(R"({"z": 1, "a": 2, "m": 3})");
    EXPECT_EQ(names_of(value.as_object()), (std::vector<std::string>{"z", "a", "m"}));
}

TEST(JsonRead, NestingUpToTheLimitIsRead) {
    const std::string text = std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']');
    const Value value = parse(text);
    const Value* inner = &value;
    for (std::size_t depth = 1; depth < MAX_DEPTH; ++depth)
        inner = &inner->as_array().front();
    EXPECT_TRUE(inner->as_array().empty());
}

TEST(JsonRead, DeepNestingIsAnErrorNotACrash) {
    for (const char open : {'[', '{'}) {
        std::string text;
        for (std::size_t i = 0; i < 100000; ++i)
            text += open == '[' ? "[" : "{\"a\":";
        try {
            parse(text);
            FAIL() << "no error for depth 100000 of " << open;
        } catch (const ParseError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Nesting too deep: line 1 column ", 0), 0u)
                << error.what();
        }
    }
}

TEST(JsonRead, NestingJustBeyondTheLimitNamesTheOpeningBracket) {
    const std::string text = std::string(MAX_DEPTH + 1, '[') + std::string(MAX_DEPTH + 1, ']');
    try {
        parse(text);
        FAIL() << "no error";
    } catch (const ParseError& error) {
        EXPECT_EQ(error.offset(), MAX_DEPTH);
        EXPECT_EQ(error.column(), MAX_DEPTH + 1);
    }
}

TEST(JsonRead, TighterLimitsStopTheReaderWhereTheyAreCrossed) {
    const ParseLimits limits{4, 10};
    const std::string members9 =
        R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9})";
    const struct {
        std::string text;
        std::string error;  // empty: read
        std::size_t offset;
    } cases[] = {
        {"[[[[]]]]", "", 0},
        {"[[[[[]]]]]", "Nesting too deep", 4},
        {std::string(100000, '['), "Nesting too deep", 4},
        {R"({"a": {"b": {"c": {"d": 1}}}})", "", 0},
        {R"({"a": {"b": {"c": {"d": {}}}}})", "Nesting too deep", 24},
        {members9, "", 0},
        {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9, "j": 10})",
         "Too many values", 78},
        {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", "", 0},
        {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "Too many values", 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            parse(c.text, limits);
            EXPECT_TRUE(c.error.empty()) << "read, but should fail";
        } catch (const ParseError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.error + ": line 1 column ", 0), 0u)
                << error.what();
            EXPECT_EQ(error.offset(), c.offset);
        }
    }
    EXPECT_NO_THROW(parse(std::string(100, '[') + std::string(100, ']')))
        << "the plain reader keeps its own bound";
}

// ---- Reader: errors ---------------------------------------------------------------------------

struct ErrorCase {
    std::string text;
    std::string message;
    std::size_t line, column, offset;
};

class ReadError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadError, NamesTheFaultAndWhereItLies) {
    const ErrorCase& c = GetParam();
    try {
        parse(c.text);
        FAIL() << "no error for " << c.text;
    } catch (const ParseError& error) {
        EXPECT_EQ(error.what(), c.message) << c.text;
        EXPECT_EQ(error.line(), c.line) << c.text;
        EXPECT_EQ(error.column(), c.column) << c.text;
        EXPECT_EQ(error.offset(), c.offset) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReadError,
    ::testing::Values(
        ErrorCase{"", "Expecting value: line 1 column 1 (char 0)", 1, 1, 0},
        ErrorCase{"   ", "Expecting value: line 1 column 4 (char 3)", 1, 4, 3},
        ErrorCase{"nul", "Expecting value: line 1 column 1 (char 0)", 1, 1, 0},
        ErrorCase{"-", "Expecting value: line 1 column 1 (char 0)", 1, 1, 0},
        ErrorCase{"-x", "Expecting value: line 1 column 1 (char 0)", 1, 1, 0},
        ErrorCase{"nan", "Expecting value: line 1 column 1 (char 0)", 1, 1, 0},
        ErrorCase{"[1,]", "Expecting value: line 1 column 4 (char 3)", 1, 4, 3},
        ErrorCase{"[", "Expecting value: line 1 column 2 (char 1)", 1, 2, 1},
        ErrorCase{R"({"type": "ping"} x)", "Extra data: line 1 column 18 (char 17)", 1, 18, 17},
        ErrorCase{"01", "Extra data: line 1 column 2 (char 1)", 1, 2, 1},
        ErrorCase{"1.", "Extra data: line 1 column 2 (char 1)", 1, 2, 1},
        ErrorCase{"{} {}", "Extra data: line 1 column 4 (char 3)", 1, 4, 3},
        ErrorCase{"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)", 1, 4, 3},
        ErrorCase{R"({"a": 1 "b": 2})", "Expecting ',' delimiter: line 1 column 9 (char 8)", 1, 9,
                  8},
        ErrorCase{R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)", 1, 6, 5},
        ErrorCase{"{a: 1}",
                  "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)", 1,
                  2, 1},
        ErrorCase{R"({"a": 1,})",
                  "Expecting property name enclosed in double quotes: line 1 column 9 (char 8)", 1,
                  9, 8},
        ErrorCase{"{",
                  "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)", 1,
                  2, 1},
        ErrorCase{R"(["abc)", "Unterminated string starting at: line 1 column 2 (char 1)", 1, 2, 1},
        ErrorCase{"\"a\\", "Unterminated string starting at: line 1 column 1 (char 0)", 1, 1, 0},
        ErrorCase{"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)", 1, 3, 2},
        ErrorCase{"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)", 1, 3, 2},
        ErrorCase{R"("a\x")", "Invalid \\escape: line 1 column 3 (char 2)", 1, 3, 2},
        ErrorCase{R"("\u12G4")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)", 1, 3, 2},
        ErrorCase{R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)", 1, 3, 2},
        // Several lines: the column restarts after each line feed, the offset does not.
        ErrorCase{"{\n  \"a\": 1,\n  \"b\" 2\n}",
                  "Expecting ':' delimiter: line 3 column 7 (char 18)", 3, 7, 18},
        ErrorCase{"[\n\n]x", "Extra data: line 3 column 2 (char 4)", 3, 2, 4},
        // Non-ASCII text before the fault: positions count characters, not bytes.
        ErrorCase{"{\"name\": \"héllo😀\" \"x\"}",
                  "Expecting ',' delimiter: line 1 column 19 (char 18)", 1, 19, 18},
        ErrorCase{"[\"é\",\n \"€€\" ?]", "Expecting ',' delimiter: line 2 column 7 (char 12)", 2, 7,
                  12}));

// ---- Writer -----------------------------------------------------------------------------------

struct WriteCase {
    Value value;
    std::string expected;
};

class WriteWire : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteWire, GivesTheExactBytes) {
    EXPECT_EQ(to_wire(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Json, WriteWire,
    ::testing::Values(
        WriteCase{object_of({{"ok", true}, {"pong", true}, {"input_ready", true}, {"os", "linux"}}),
                  R"({"ok": true, "pong": true, "input_ready": true, "os": "linux"})"},
        WriteCase{nullptr, "null"}, WriteCase{false, "false"}, WriteCase{-42, "-42"},
        WriteCase{Integer{"123456789012345678901234567890"}, "123456789012345678901234567890"},
        WriteCase{2.0, "2.0"}, WriteCase{0.1, "0.1"}, WriteCase{1e16, "1e+16"},
        WriteCase{1e-5, "1e-05"}, WriteCase{-0.0, "-0.0"},
        WriteCase{std::numeric_limits<double>::quiet_NaN(), "NaN"}, WriteCase{INF, "Infinity"},
        WriteCase{-INF, "-Infinity"}, WriteCase{Array{}, "[]"}, WriteCase{Object{}, "{}"},
        WriteCase{Array{1, "a", Array{nullptr, Object{}}}, R"([1, "a", [null, {}]])"},
        WriteCase{"q\"b\\s/", R"("q\"b\\s/")"}, WriteCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        WriteCase{std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        // DEL is a control character too, although it lies inside ASCII.
        WriteCase{"del\x7f", R"("del\u007f")"}, WriteCase{"é€", R"("\u00e9\u20ac")"},
        WriteCase{"😀", R"("\ud83d\ude00")"}, WriteCase{"\U0010FFFF", R"("\udbff\udfff")"},
        WriteCase{object_of({{"ké", "v"}}), R"({"k\u00e9": "v"})"}));

class WriteIndented : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteIndented, GivesTheExactLayout) {
    EXPECT_EQ(to_indented(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Json, WriteIndented,
    ::testing::Values(
        WriteCase{object_of({{"server_id", "0123456789abcdef"}, {"authorized_devices", Object{}}}),
                  "{\n  \"server_id\": \"0123456789abcdef\",\n  \"authorized_devices\": {}\n}"},
        WriteCase{
            object_of({{"server_id", "x"},
                       {"authorized_devices",
                        object_of({{"tok", object_of({{"name", "Pixel é"},
                                                      {"paired_at", "2024-01-02T03:04:05Z"}})}})}}),
            "{\n"
            "  \"server_id\": \"x\",\n"
            "  \"authorized_devices\": {\n"
            "    \"tok\": {\n"
            "      \"name\": \"Pixel \\u00e9\",\n"
            "      \"paired_at\": \"2024-01-02T03:04:05Z\"\n"
            "    }\n"
            "  }\n"
            "}"},
        WriteCase{Object{}, "{}"}, WriteCase{Array{}, "[]"}, WriteCase{"a", "\"a\""},
        WriteCase{Array{1, Array{}, Array{2.5}}, "[\n  1,\n  [],\n  [\n    2.5\n  ]\n]"}));

TEST(JsonRoundTrip, ReadingWhatWasWrittenGivesTheSameValue) {
    const Value original = object_of({{"text", "tab\t, quote\", é, 😀, \x01"},
                                      {"big", Integer{"-98765432109876543210"}},
                                      {"double", 1.5e300},
                                      {"tiny", 5e-324},
                                      {"inf", -INF},
                                      {"list", Array{nullptr, true, Object{}, Array{0.1}}},
                                      {"nested", object_of({{"k", Array{}}})}});
    EXPECT_EQ(parse(to_wire(original)), original);
    EXPECT_EQ(parse(to_indented(original)), original);
}

TEST(JsonRoundTrip, WritingWhatWasReadGivesTheSameWireText) {
    const std::string wire =
        R"({"type": "key", "keys": ["ctrl", "c"], "n": 12345678901234567890123, "x": -0.25, "u": "\u00e9\ud83d\ude00"})";
    EXPECT_EQ(to_wire(parse(wire)), wire);
}

// A record holding an unpaired surrogate escape comes back unchanged: on the wire, in the
// indented file form, and through the quoted form of error texts.
TEST(JsonRoundTrip, LoneSurrogateEscapesComeBackUnchanged) {
    const std::string wire = R"({"name": "x\ud83dy", "tail": "\udfff", "swapped": "\ude00\ud83d"})";
    const Value value = parse(wire);
    EXPECT_EQ(to_wire(value), wire);
    EXPECT_EQ(parse(to_indented(value)), value);
    EXPECT_EQ(tandrel::text::quoted(value.find("name")->as_string()), "'x\\ud83dy'");
}

// ---- Values -----------------------------------------------------------------------------------

TEST(JsonValue, Int64OnlyWhenTheIntegerFits) {
    EXPECT_EQ(Value(Integer{"9223372036854775807"}).as_int64(), INT64_MAX);
    EXPECT_EQ(Value(Integer{"-9223372036854775808"}).as_int64(), INT64_MIN);
    EXPECT_EQ(Value(Integer{"9223372036854775808"}).as_int64(), std::nullopt);
    EXPECT_EQ(Value(7).as_int64(), 7);
    EXPECT_EQ(Value(7.0).as_int64(), std::nullopt);
    EXPECT_EQ(Value("7").as_int64(), std::nullopt);
}

TEST(JsonValue, ObjectSetReplacesInPlaceAndEraseRemoves) {
    Object object;
    object.set("a", 1);
    object.set("b", 2);
    object.set("a", "x");
    EXPECT_EQ(names_of(object), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*object.find("a"), Value("x"));
    EXPECT_TRUE(object.erase("a"));
    EXPECT_FALSE(object.erase("a"));
    EXPECT_EQ(names_of(object), (std::vector<std::string>{"b"}));
}

TEST(JsonValue, ObjectEqualityIgnoresOrder) {
    EXPECT_EQ(object_of({{"a", 1}, {"b", 2}}), object_of({{"b", 2}, {"a", 1}}));
    EXPECT_NE(object_of({{"a", 1}, {"b", 2}}), object_of({{"a", 1}, {"b", 3}}));
    EXPECT_NE(object_of({{"a", 1}}), object_of({{"a", 1}, {"b", 2}}));
}

TEST(JsonValue, FindLooksOnlyIntoObjects) {
    const Value object = parse(R"({"type": "ping"})");
    ASSERT_NE(object.find("type"), nullptr);
    EXPECT_EQ(*object.find("type"), Value("ping"));
    EXPECT_EQ(object.find("token"), nullptr);
    EXPECT_EQ(Value(Array{"type"}).find("type"), nullptr);
}

}  // namespace
}  // namespace tandrel::json
