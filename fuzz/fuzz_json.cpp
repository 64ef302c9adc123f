// The JSON reader: any UTF-8 text either reads as one value or fails with a ParseError, never
// anything else. What the writer makes of a value that was read reads back to the same value,
// in both the wire and the indented form, and writing it again gives the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "foundation/utf8.hpp"

namespace {

using namespace tandrel;

// Equal values, members in the same order; NaN equals NaN and zeros keep their sign.
bool same(const json::Value& a, const json::Value& b) {
    if (a.is_double() && b.is_double()) {
        const double x = a.as_double(), y = b.as_double();
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        return x == y && std::signbit(x) == std::signbit(y);
    }
    if (a.is_array() && b.is_array()) {
        const json::Array &left = a.as_array(), &right = b.as_array();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same(left[i], right[i])) return false;
        }
        return true;
    }
    if (a.is_object() && b.is_object()) {
        const json::Object &left = a.as_object(), &right = b.as_object();
        if (left.size() != right.size()) return false;
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            if (l->first != r->first || !same(l->second, r->second)) return false;
        }
        return true;
    }
    return a == b;
}

// The writer escapes every control and non-ASCII character; line breaks only when indenting.
void check_printable(std::string_view text, bool indented) {
    for (const char c : text) {
        if (c == '\n' && indented) continue;
        if (c < 0x20 || c > 0x7E) std::abort();
    }
}

void check_reads_back(const json::Value& value, const std::string& written) {
    json::Value again;
    try {
        again = json::parse(written);
    } catch (const json::ParseError&) {
        std::abort();  // the writer wrote something the reader refuses
    }
    if (!same(value, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The reader takes text: the control channel and the state loader check UTF-8 first.
    if (!utf8::is_valid(text)) return -1;
    json::Value value;
    try {
        value = json::parse(text);
    } catch (const json::ParseError& e) {
        if (e.line() == 0 || e.column() == 0 || e.offset() > size) std::abort();
        return 0;
    }
    const std::string wire = json::to_wire(value);
    check_printable(wire, false);
    check_reads_back(value, wire);
    if (json::to_wire(json::parse(wire)) != wire) std::abort();

    const std::string indented = json::to_indented(value);
    check_printable(indented, true);
    check_reads_back(value, indented);
    return 0;
}
