#include "foundation/arg_parser.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <regex>
#include <stdexcept>
#include <utility>

#include "foundation/ascii.hpp"
#include "foundation/exit_status.hpp"
#include "foundation/text_form.hpp"

namespace tandrel::args {

namespace {

constexpr std::size_t LINE_WIDTH = 78;
constexpr std::size_t HELP_INDENT = 2;
constexpr std::size_t MAX_HELP_POSITION = 24;
constexpr std::size_t MIN_USAGE_WIDTH = 20;

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

// Columns a UTF-8 text takes on a terminal, counting one per character.
std::size_t columns(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (!ascii::is_space(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Fills lines of at most `width` columns with the words; a longer word gets a line alone.
std::vector<std::string> fill(const std::vector<std::string>& words, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t used = 0;
    for (const auto& word : words) {
        if (!line.empty() && used + 1 + columns(word) > width) {
            lines.push_back(std::move(line));
            line.clear();
            used = 0;
        }
        if (!line.empty()) {
            line += ' ';
            ++used;
        }
        line += word;
        used += columns(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// "-5", "-12", "-.5" and "-1.5" are values, not options.
bool looks_like_negative_number(const std::string& arg) {
    static const std::regex pattern(R"(-\d+|-\d*\.\d+)");
    return std::regex_match(arg, pattern);
}

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

UsageError argument_error(const ArgumentParser::Option& option, const std::string& message) {
    return UsageError("argument " + option.display_name() + ": " + message);
}

}  // namespace

std::optional<long long> parse_int(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && ascii::is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && ascii::is_space(text[end - 1])) {
        --end;
    }

    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end || !ascii::is_digit(text[begin]) || !ascii::is_digit(text[end - 1]))
        return std::nullopt;

    // The magnitude saturates just above LLONG_MAX, enough to clamp either sign.
    constexpr unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + 1;
    unsigned long long magnitude = 0;
    for (std::size_t i = begin; i < end; ++i) {
        char c = text[i];
        if (c == '_') {
            if (!ascii::is_digit(text[i + 1])) return std::nullopt;  // "1__0"; the last is a digit
            continue;
        }
        if (!ascii::is_digit(c)) return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude >= limit ? LLONG_MIN : -static_cast<long long>(magnitude);
    }
    return magnitude >= limit ? LLONG_MAX : static_cast<long long>(magnitude);
}

bool Values::flag(const std::string& dest) const {
    return std::get<bool>(values_.at(dest));
}

long long Values::integer(const std::string& dest) const {
    return std::get<long long>(values_.at(dest));
}

const std::string& Values::text(const std::string& dest) const {
    return std::get<std::string>(values_.at(dest));
}

std::string ArgumentParser::Option::metavar() const {
    std::string name = dest;
    for (auto& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

std::string ArgumentParser::Option::display_name() const {
    return join(names, "/");
}

ArgumentParser::ArgumentParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
    add(Option::Kind::help, {"-h", "--help"}, false, "show this help message and exit");
}

void ArgumentParser::add_switch(const std::vector<std::string>& names, const std::string& help) {
    add(Option::Kind::flag, names, false, help);
}

void ArgumentParser::add_int(const std::vector<std::string>& names, long long default_value,
                             const std::string& help) {
    add(Option::Kind::integer, names, default_value, help);
}

void ArgumentParser::add_text(const std::vector<std::string>& names,
                              const std::string& default_value, const std::string& help) {
    add(Option::Kind::text, names, default_value, help);
}

void ArgumentParser::add(Option::Kind kind, const std::vector<std::string>& names,
                         Values::Value default_value, const std::string& help) {
    if (names.empty()) throw std::invalid_argument("an option needs a name");
    std::string dest = names.back();
    dest.erase(0, dest.find_first_not_of('-'));
    for (auto& c : dest) {
        if (c == '-') c = '_';
    }
    options_.push_back(Option{kind, names, dest, help, std::move(default_value)});
}

std::string ArgumentParser::format_usage() const {
    std::vector<std::string> parts;
    for (const auto& option : options_) {
        std::string part = "[" + option.names.front();
        if (option.takes_value()) part += " " + option.metavar();
        parts.push_back(part + "]");
    }
    // Continuation lines start under the first option.
    const std::string prefix = "usage: " + prog_ + " ";
    const std::size_t indent = columns(prefix);
    const std::size_t width =
        indent + MIN_USAGE_WIDTH < LINE_WIDTH ? LINE_WIDTH - indent : MIN_USAGE_WIDTH;
    std::string usage = prefix;
    bool first_line = true;
    for (const auto& line : fill(parts, width)) {
        if (!first_line) usage += "\n" + std::string(indent, ' ');
        usage += line;
        first_line = false;
    }
    return usage + "\n";
}

namespace {

// "-v, --verbose" or "--udp-port UDP_PORT".
std::string invocation(const ArgumentParser::Option& option) {
    std::string text;
    for (const auto& name : option.names) {
        if (!text.empty()) text += ", ";
        text += name;
        if (option.takes_value()) text += " " + option.metavar();
    }
    return text;
}

// The invocation, then the help text in a column of its own starting at `help_position`;
// an invocation too wide for its column puts the help on the next line.
std::string option_entry(const std::string& invocation, const std::string& help,
                         std::size_t help_position) {
    std::string entry = std::string(HELP_INDENT, ' ') + invocation;
    auto help_lines = fill(split_words(help), LINE_WIDTH - help_position);
    if (help_lines.empty()) return entry + "\n";
    if (HELP_INDENT + columns(invocation) + 2 <= help_position) {
        entry += std::string(help_position - HELP_INDENT - columns(invocation), ' ');
    } else {
        entry += "\n" + std::string(help_position, ' ');
    }
    entry += help_lines.front() + "\n";
    for (std::size_t i = 1; i < help_lines.size(); ++i) {
        entry += std::string(help_position, ' ') + help_lines[i] + "\n";
    }
    return entry;
}

}  // namespace

std::string ArgumentParser::format_help() const {
    std::string help = format_usage();
    if (!description_.empty()) {
        help += "\n";
        for (const auto& line : fill(split_words(description_), LINE_WIDTH)) {
            help += line + "\n";
        }
    }
    std::size_t widest = 0;
    for (const auto& option : options_) {
        widest = std::max(widest, columns(invocation(option)));
    }
    const std::size_t help_position = std::min(widest + HELP_INDENT + 2, MAX_HELP_POSITION);

    help += "\noptions:\n";
    for (const auto& option : options_) {
        help += option_entry(invocation(option), option.help, help_position);
    }
    return help;
}

namespace {

// One argument as the parse sees it: an option (with the option string it named and a value
// written after "=" or bundled after a short switch), an unknown option, or a positional.
struct Token {
    enum class Kind { option, unknown_option, positional };
    Kind kind = Kind::positional;
    const ArgumentParser::Option* option = nullptr;
    std::string option_string;
    std::optional<std::string> explicit_value;
};

class Parse {
  public:
    Parse(const std::vector<ArgumentParser::Option>& options, const std::vector<std::string>& args)
        : options_(options), args_(args) {}

    // Returns true when help was asked for; throws UsageError.
    bool run(Values& values) {
        for (const auto& option : options_) {
            values.set(option.dest, option.default_value);
        }
        classify_all();
        std::vector<std::string> extras;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            const Token& token = tokens_[i];
            if (token.kind != Token::Kind::option) {
                if (i != options_end_) extras.push_back(args_[i]);
                continue;
            }
            if (consume(token, i, values)) return true;
        }
        if (!extras.empty()) throw UsageError("unrecognized arguments: " + join(extras, " "));
        return false;
    }

  private:
    using Actions = std::vector<std::pair<const ArgumentParser::Option*, std::string>>;

    const ArgumentParser::Option* find_exact(const std::string& name) const {
        for (const auto& option : options_) {
            for (const auto& option_name : option.names) {
                if (option_name == name) return &option;
            }
        }
        return nullptr;
    }

    // Every option string the argument abbreviates; a short switch followed by more text
    // ("-vh", "-v=1") names that switch with the rest as its explicit value.
    std::vector<Token> prefix_matches(const std::string& arg) const {
        std::vector<Token> matches;
        const bool long_form = arg[1] == '-';
        std::string prefix = arg;
        std::optional<std::string> explicit_value;
        if (long_form) {
            if (auto equals = arg.find('='); equals != std::string::npos) {
                prefix = arg.substr(0, equals);
                explicit_value = arg.substr(equals + 1);
            }
        }
        for (const auto& option : options_) {
            for (const auto& name : option.names) {
                if (!long_form && name == arg.substr(0, 2)) {
                    matches.push_back({Token::Kind::option, &option, name, arg.substr(2)});
                } else if (starts_with(name, prefix)) {
                    matches.push_back({Token::Kind::option, &option, name, explicit_value});
                }
            }
        }
        return matches;
    }

    Token classify(const std::string& arg) const {
        if (arg.size() < 2 || arg[0] != '-') return {};
        if (const auto* option = find_exact(arg)) {
            return {Token::Kind::option, option, arg, std::nullopt};
        }
        if (auto equals = arg.find('='); equals != std::string::npos) {
            std::string name = arg.substr(0, equals);
            if (const auto* option = find_exact(name)) {
                return {Token::Kind::option, option, name, arg.substr(equals + 1)};
            }
        }
        auto matches = prefix_matches(arg);
        if (matches.size() > 1) {
            std::vector<std::string> names;
            for (const auto& match : matches) {
                names.push_back(match.option_string);
            }
            throw UsageError("ambiguous option: " + arg + " could match " + join(names, ", "));
        }
        if (matches.size() == 1) return matches.front();
        if (looks_like_negative_number(arg) || arg.find(' ') != std::string::npos) return {};
        return {Token::Kind::unknown_option, nullptr, arg, std::nullopt};
    }

    // Arguments are classified before any is acted on, so an ambiguous abbreviation is
    // reported wherever it stands. Everything after "--" is positional.
    void classify_all() {
        options_end_ = args_.size();
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (args_[i] == "--") {
                options_end_ = i;
                tokens_.resize(args_.size());
                return;
            }
            tokens_.push_back(classify(args_[i]));
        }
    }

    bool is_value(std::size_t index) const {
        return index < options_end_ && tokens_[index].kind == Token::Kind::positional;
    }

    // Acts on the option at `index`, taking its value from the next argument when needed
    // (and then advancing `index`). Returns true when help was asked for.
    bool consume(Token token, std::size_t& index, Values& values) {
        Actions actions;
        while (true) {
            const auto& option = *token.option;
            if (!token.explicit_value) {
                if (!option.takes_value()) {
                    actions.emplace_back(&option, std::string());
                } else if (is_value(index + 1)) {
                    actions.emplace_back(&option, args_[++index]);
                } else {
                    throw argument_error(option, "expected one argument");
                }
                break;
            }
            const std::string& value = *token.explicit_value;
            if (option.takes_value()) {
                actions.emplace_back(&option, value);
                break;
            }
            // A bundled short switch: "-vh" is "-v" then "-h".
            if (token.option_string[1] == '-' || value.empty()) {
                throw argument_error(option, "ignored explicit argument " + text::quoted(value));
            }
            actions.emplace_back(&option, std::string());
            std::string next = std::string("-") + value[0];
            const auto* next_option = find_exact(next);
            if (!next_option) {
                throw argument_error(option, "ignored explicit argument " + text::quoted(value));
            }
            std::optional<std::string> rest;
            if (value.size() > 1) rest = value.substr(1);
            token = {Token::Kind::option, next_option, next, rest};
        }
        for (const auto& [option, value] : actions) {
            if (apply(*option, value, values)) return true;
        }
        return false;
    }

    static bool apply(const ArgumentParser::Option& option, const std::string& value,
                      Values& values) {
        using Kind = ArgumentParser::Option::Kind;
        switch (option.kind) {
            case Kind::help:
                return true;
            case Kind::flag:
                values.set(option.dest, true);
                break;
            case Kind::integer: {
                auto number = parse_int(value);
                if (!number) {
                    throw argument_error(option, "invalid int value: " + text::quoted(value));
                }
                values.set(option.dest, *number);
                break;
            }
            case Kind::text:
                values.set(option.dest, value);
                break;
        }
        return false;
    }

    const std::vector<ArgumentParser::Option>& options_;
    const std::vector<std::string>& args_;
    std::vector<Token> tokens_;
    std::size_t options_end_ = 0;
};

}  // namespace

ParseOutcome ArgumentParser::parse(const std::vector<std::string>& args) const {
    ParseOutcome outcome;
    try {
        if (Parse(options_, args).run(outcome.values)) {
            outcome.exit_status = 0;
            outcome.out = format_help();
        }
    } catch (const UsageError& error) {
        outcome.exit_status = USAGE_ERROR_STATUS;
        outcome.err = format_usage() + prog_ + ": error: " + error.what() + "\n";
    }
    return outcome;
}

}  // namespace tandrel::args
