#include "foundation/arg_parser.hpp"

#include <gtest/gtest.h>

#include "support/text.hpp"

#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel::args {
namespace {

using Args = std::vector<std::string>;

ArgumentParser make_parser() {
    ArgumentParser parser("prog", "A parser for the tests");
    parser.add_int({"--alpha-count"}, 1, "How many alphas");
    parser.add_text({"--alpha-name"}, "a");
    parser.add_switch({"--beta"}, "Turn beta on");
    parser.add_switch({"--beta-max"}, "Turn beta all the way up");
    parser.add_switch({"-v", "--verbose"}, "Say more");
    parser.add_text({"--name"}, "", "The name to use");
    return parser;
}

using testing::normalized;

std::size_t columns(const std::string& line) {
    std::size_t count = 0;
    for (unsigned char c : line) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

// --- integers ------------------------------------------------------------------------------

struct IntCase {
    std::string text;
    std::optional<long long> expected;
};

TEST(ParseInt, FollowsPythonIntRules) {
    const IntCase cases[] = {
        {"5", 5},
        {"0", 0},
        {"-0", 0},
        {"+7", 7},
        {"-5", -5},
        {"007", 7},
        {" 42 ", 42},
        {"\t12\n", 12},
        {"1_000", 1000},
        {"-1_2_3", -123},
        {"99999", 99999},
        {"9223372036854775807", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"9223372036854775808", LLONG_MAX},
        {"-9223372036854775809", LLONG_MIN},
        {"123456789012345678901234567890", LLONG_MAX},
        {"-123456789012345678901234567890", LLONG_MIN},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"- 5", std::nullopt},
        {"1 2", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"-_1", std::nullopt},
        {"1.5", std::nullopt},
        {"5e3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        EXPECT_EQ(parse_int(c.text), c.expected);
    }
}

// --- successful parses ---------------------------------------------------------------------

struct Expected {
    long long alpha_count = 1;
    std::string alpha_name = "a";
    bool beta = false;
    bool beta_max = false;
    bool verbose = false;
    std::string name = "";
};

struct ParseCase {
    Args args;
    Expected expected;
};

TEST(ArgumentParser, ParsesOptionsValuesAndAbbreviations) {
    const ParseCase cases[] = {
        {{}, {}},
        {{"--alpha-count", "3"}, {.alpha_count = 3}},
        {{"--alpha-count=3"}, {.alpha_count = 3}},
        {{"--alpha-c", "3"}, {.alpha_count = 3}},
        {{"--alpha-c=3"}, {.alpha_count = 3}},
        {{"--alpha-count", "-3"}, {.alpha_count = -3}},
        {{"--alpha-count=-3"}, {.alpha_count = -3}},
        {{"--alpha-count", " 1_0 "}, {.alpha_count = 10}},
        {{"--alpha-n", "zed"}, {.alpha_name = "zed"}},
        {{"--beta"}, {.beta = true}},
        {{"--beta-m"}, {.beta_max = true}},
        {{"--beta", "--beta-max"}, {.beta = true, .beta_max = true}},
        {{"-v"}, {.verbose = true}},
        {{"--verbose"}, {.verbose = true}},
        {{"--verb"}, {.verbose = true}},
        {{"--v"}, {.verbose = true}},
        {{"-vv"}, {.verbose = true}},
        {{"--name", "x", "--name", "y"}, {.name = "y"}},
        {{"--alpha-count", "1", "--alpha-count", "9"}, {.alpha_count = 9}},
        {{"--name="}, {.name = ""}},
        {{"--name", "a=b"}, {.name = "a=b"}},
        {{"--name=a=b"}, {.name = "a=b"}},
        {{"--name=--beta"}, {.name = "--beta"}},
        {{"--name", "-1.5"}, {.name = "-1.5"}},
        {{"--name", "-.5"}, {.name = "-.5"}},
        {{"--name", "-x y"}, {.name = "-x y"}},
        {{"--name", ""}, {.name = ""}},
        {{"--name", "-"}, {.name = "-"}},
    };
    const auto parser = make_parser();
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            joined += "[" + arg + "]";
        }
        SCOPED_TRACE("args: " + joined);
        const auto outcome = parser.parse(c.args);
        ASSERT_FALSE(outcome.exit_status.has_value()) << outcome.err;
        EXPECT_EQ(outcome.values.integer("alpha_count"), c.expected.alpha_count);
        EXPECT_EQ(outcome.values.text("alpha_name"), c.expected.alpha_name);
        EXPECT_EQ(outcome.values.flag("beta"), c.expected.beta);
        EXPECT_EQ(outcome.values.flag("beta_max"), c.expected.beta_max);
        EXPECT_EQ(outcome.values.flag("verbose"), c.expected.verbose);
        EXPECT_EQ(outcome.values.text("name"), c.expected.name);
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_TRUE(outcome.err.empty());
    }
}

TEST(ArgumentParser, ValuesOfTheWrongKindOrNameThrow) {
    const auto outcome = make_parser().parse({});
    EXPECT_THROW(outcome.values.flag("missing"), std::out_of_range);
    EXPECT_THROW(outcome.values.text("alpha_count"), std::bad_variant_access);
}

// --- usage errors --------------------------------------------------------------------------

struct ErrorCase {
    Args args;
    std::string message;
};

TEST(ArgumentParser, UsageErrorsPrintUsageAndMessageAndExit2) {
    const ErrorCase cases[] = {
        {{"--gamma"}, "unrecognized arguments: --gamma"},
        {{"stray"}, "unrecognized arguments: stray"},
        {{"--gamma", "x", "--beta", "y"}, "unrecognized arguments: --gamma x y"},
        {{"-5"}, "unrecognized arguments: -5"},
        {{"-"}, "unrecognized arguments: -"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"--", "--beta"}, "unrecognized arguments: --beta"},
        {{"--beta", "--", "a", "--"}, "unrecognized arguments: a --"},
        {{"--alpha-count"}, "argument --alpha-count: expected one argument"},
        {{"--alpha-count", "--beta"}, "argument --alpha-count: expected one argument"},
        {{"--name", "-x"}, "argument --name: expected one argument"},
        {{"--name", "--"}, "argument --name: expected one argument"},
        {{"--alpha"}, "ambiguous option: --alpha could match --alpha-count, --alpha-name"},
        {{"--alpha=3"}, "ambiguous option: --alpha=3 could match --alpha-count, --alpha-name"},
        {{"--bet"}, "ambiguous option: --bet could match --beta, --beta-max"},
        {{"--alpha-count", "abc"}, "argument --alpha-count: invalid int value: 'abc'"},
        {{"--alpha-count="}, "argument --alpha-count: invalid int value: ''"},
        {{"--alpha-count", "1.5"}, "argument --alpha-count: invalid int value: '1.5'"},
        {{"--beta=1"}, "argument --beta: ignored explicit argument '1'"},
        {{"--verbose="}, "argument -v/--verbose: ignored explicit argument ''"},
        {{"-vx"}, "argument -v/--verbose: ignored explicit argument 'x'"},
        {{"-v=1"}, "argument -v/--verbose: ignored explicit argument '1'"},
        // Every argument is classified before any acts, and values are converted as they come.
        {{"-h", "--alp"}, "ambiguous option: --alp could match --alpha-count, --alpha-name"},
        {{"--alpha-count", "x", "-h"}, "argument --alpha-count: invalid int value: 'x'"},
    };
    const auto parser = make_parser();
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            joined += "[" + arg + "]";
        }
        SCOPED_TRACE("args: " + joined);
        const auto outcome = parser.parse(c.args);
        ASSERT_EQ(outcome.exit_status, 2);
        EXPECT_EQ(outcome.err, parser.format_usage() + "prog: error: " + c.message + "\n");
        EXPECT_TRUE(outcome.out.empty());
    }
}

// --- help ----------------------------------------------------------------------------------

TEST(ArgumentParser, HelpPrintsUsageDescriptionAndOptionsAndExits0) {
    const Args help_requests[] = {
        {"-h"}, {"--help"}, {"--hel"}, {"-vh"}, {"--beta", "-h", "--gamma"}, {"-h", "--beta=1"},
    };
    const auto parser = make_parser();
    for (const auto& args : help_requests) {
        SCOPED_TRACE("args: " + args.front());
        const auto outcome = parser.parse(args);
        ASSERT_EQ(outcome.exit_status, 0);
        EXPECT_TRUE(outcome.err.empty());
        EXPECT_EQ(outcome.out, parser.format_help());
    }
    const std::string help = normalized(parser.format_help());
    EXPECT_EQ(help.rfind("usage: prog [-h] [--alpha-count ALPHA_COUNT]", 0), 0u) << help;
    for (const char* expected :
         {"A parser for the tests", "-h, --help show this help message and exit",
          "--alpha-count ALPHA_COUNT How many alphas", "--alpha-name ALPHA_NAME",
          "--beta Turn beta on", "--beta-max Turn beta all the way up", "-v, --verbose Say more",
          "--name NAME The name to use"}) {
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    }
}

TEST(ArgumentParser, HelpLayoutAlignsAndWrapsTexts) {
    ArgumentParser parser("prog", "Short description");
    parser.add_switch({"-q", "--quiet"}, "Quiet");
    parser.add_text({"--a-rather-long-option"}, "", "Goes below its option");
    const std::string long_help =
        "This help text is long enough that it has to be wrapped over more than one line — "
        "and it holds a character outside ASCII that takes one column.";
    parser.add_switch({"--wordy"}, long_help);

    const std::string help = parser.format_help();
    EXPECT_NE(help.find("\n  -q, --quiet           Quiet\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\n  --a-rather-long-option A_RATHER_LONG_OPTION\n"
                        "                        Goes below its option\n"),
              std::string::npos)
        << help;
    EXPECT_NE(normalized(help).find("--wordy " + long_help), std::string::npos) << help;

    std::istringstream lines(help);
    std::string line;
    int wordy_lines = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(columns(line), 78u) << line;
        if (line.rfind("                        ", 0) == 0) ++wordy_lines;
    }
    EXPECT_GE(wordy_lines, 3);  // the long option's help and at least two continuation lines
}

TEST(ArgumentParser, UsageWrapsUnderTheFirstOption) {
    ArgumentParser parser("some-program", "");
    for (int i = 0; i < 12; ++i) {
        parser.add_int({"--option-number-" + std::to_string(i)}, 0);
    }
    const std::string usage = parser.format_usage();
    const std::string indent(std::string("usage: some-program ").size(), ' ');
    EXPECT_EQ(usage.rfind("usage: some-program [-h] [--option-number-0 OPTION_NUMBER_0]", 0), 0u);
    std::istringstream lines(usage);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 78u) << line;
        if (count++ > 0) {
            EXPECT_EQ(line.rfind(indent + "[--option-number-", 0), 0u) << line;
        }
    }
    EXPECT_GT(count, 3);
    EXPECT_NE(normalized(usage).find("[--option-number-11 OPTION_NUMBER_11]"), std::string::npos);
}

TEST(ArgumentParser, ShortUsageStaysOnOneLine) {
    ArgumentParser parser("prog", "");
    parser.add_switch({"-q", "--quiet"});
    parser.add_text({"--host"}, "h");
    EXPECT_EQ(parser.format_usage(), "usage: prog [-h] [-q] [--host HOST]\n");
}

}  // namespace
}  // namespace tandrel::args
