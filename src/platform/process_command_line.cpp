// The Windows command line for an argument list. Portable, so that its rules are tested on
// every platform.
#include "platform/process.hpp"

namespace tandrel::platform {
namespace {

// An argument after the first, quoted so that the C runtime's parser gives it back unchanged:
// backslashes are literal except before a double quote, where 2n backslashes give n and
// 2n + 1 give n and a literal quote.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');  // they now stand before the closing quote
    out.push_back('"');
    return out;
}

// The program name is read up to the next double quote when it starts with one, else up to
// the next blank; backslashes are always literal there, and it cannot hold a double quote.
std::string quote_program(const std::string& program) {
    if (!program.empty() && program.find_first_of(" \t") == std::string::npos) return program;
    return "\"" + program + "\"";
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(' ');
        line += i == 0 ? quote_program(argv[i]) : quote_argument(argv[i]);
    }
    return line;
}

}  // namespace tandrel::platform
