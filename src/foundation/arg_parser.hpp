// A small command-line parser with the manners of Python's argparse.
//
// Options are long ("--udp-port") and optionally short ("-v"). A long option may be written
// as any unambiguous prefix of its name ("--udp"); an exact name always wins over prefixes.
// Values follow as "--opt value" or "--opt=value"; short switches may be bundled ("-vh").
// A value that begins with "-" is taken as a missing value unless it looks like a negative
// number ("-5", "-.5") or holds a blank. The last of a repeated option wins. "--" ends the
// options; what follows is positional.
//
// -h/--help is always present. Parsing never prints nor exits: it returns what to print and
// the status to end with, so that the caller (and the tests) decide.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tandrel::args {

// Integer values follow Python's int(): optional surrounding white space, an optional sign,
// decimal digits with single underscores between digits. Values beyond 64 bits are clamped
// to LLONG_MAX / LLONG_MIN. Returns nothing for any other text.
std::optional<long long> parse_int(const std::string& text);

// The values of a parse, by destination name ("udp_port" for --udp-port).
class Values {
  public:
    using Value = std::variant<bool, long long, std::string>;

    // The value of a destination of the matching kind; throws std::out_of_range when
    // there is no such destination, std::bad_variant_access when the kind differs.
    bool flag(const std::string& dest) const;
    long long integer(const std::string& dest) const;
    const std::string& text(const std::string& dest) const;

    void set(const std::string& dest, Value value) { values_[dest] = std::move(value); }

  private:
    std::map<std::string, Value> values_;
};

// What a parse decided. When `exit_status` is set the program writes `out` to standard
// output and `err` to standard error and ends with that status: 0 after help, 2 after a
// usage error (`err` then holds the usage line and "<prog>: error: <message>").
struct ParseOutcome {
    Values values;
    std::optional<int> exit_status;
    std::string out;
    std::string err;
};

class ArgumentParser {
  public:
    ArgumentParser(std::string prog, std::string description);

    // `names` are the option strings, short ones ("-v") before the long one ("--verbose").
    // The destination is the long name without its dashes, "-" turned into "_".
    // An empty `help` leaves the option without a help text.
    void add_switch(const std::vector<std::string>& names, const std::string& help = {});
    void add_int(const std::vector<std::string>& names, long long default_value,
                 const std::string& help = {});
    void add_text(const std::vector<std::string>& names, const std::string& default_value,
                  const std::string& help = {});

    ParseOutcome parse(const std::vector<std::string>& args) const;

    // "usage: prog [-h] [--udp-port UDP_PORT] ...\n", wrapped to 78 columns.
    std::string format_usage() const;
    // Usage, description and every option with its help text.
    std::string format_help() const;

    struct Option {
        enum class Kind { help, flag, integer, text };
        Kind kind;
        std::vector<std::string> names;
        std::string dest;
        std::string help;
        Values::Value default_value;

        bool takes_value() const { return kind == Kind::integer || kind == Kind::text; }
        std::string metavar() const;
        std::string display_name() const;  // "-v/--verbose"
    };

  private:
    void add(Option::Kind kind, const std::vector<std::string>& names, Values::Value default_value,
             const std::string& help);

    std::string prog_;
    std::string description_;
    std::vector<Option> options_;
};

}  // namespace tandrel::args
