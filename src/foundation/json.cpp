#include "foundation/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "foundation/ascii.hpp"
#include "foundation/code_points.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"

namespace tandrel::json {

// ---- Object and Value -------------------------------------------------------------------------

const Value* Object::find(std::string_view name) const {
    for (const auto& [key, value] : members_) {
        if (key == name) return &value;
    }
    return nullptr;
}

Value* Object::find(std::string_view name) {
    for (auto& [key, value] : members_) {
        if (key == name) return &value;
    }
    return nullptr;
}

void Object::set(std::string name, Value value) {
    if (Value* existing = find(name)) {
        *existing = std::move(value);
    } else {
        members_.emplace_back(std::move(name), std::move(value));
    }
}

bool Object::erase(std::string_view name) {
    const auto it = std::find_if(members_.begin(), members_.end(),
                                 [&](const Member& member) { return member.first == name; });
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
}

bool Object::operator==(const Object& other) const {
    if (size() != other.size()) return false;
    return std::all_of(members_.begin(), members_.end(), [&](const Member& member) {
        const Value* theirs = other.find(member.first);
        return theirs != nullptr && *theirs == member.second;
    });
}

std::optional<std::int64_t> Value::as_int64() const {
    const auto* integer = std::get_if<Integer>(&storage_);
    if (integer == nullptr) return std::nullopt;
    const std::string& digits = integer->digits;
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return result;
}

const Value* Value::find(std::string_view name) const {
    const auto* object = std::get_if<Object>(&storage_);
    return object == nullptr ? nullptr : object->find(name);
}

ParseError::ParseError(const std::string& message, std::size_t line, std::size_t column,
                       std::size_t offset)
    : std::runtime_error(message + ": line " + std::to_string(line) + " column " +
                         std::to_string(column) + " (char " + std::to_string(offset) + ")"),
      line_(line),
      column_(column),
      offset_(offset) {}

// ---- Reader -----------------------------------------------------------------------------------

namespace detail {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number literal that lies outside the double range is large (rather than tiny):
// its value, written 0.d1d2... x 10^e with d1 non-zero, has e >= 1.
bool is_large_magnitude(std::string_view literal) {
    std::size_t i = literal.front() == '-' ? 1 : 0;
    const std::size_t integer_start = i;
    while (i < literal.size() && ascii::is_digit(literal[i]))
        ++i;
    const std::string_view integer = literal.substr(integer_start, i - integer_start);
    long long leading_fraction_zeros = 0;
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        bool seen_non_zero = false;
        for (; i < literal.size() && ascii::is_digit(literal[i]); ++i) {
            if (literal[i] != '0') seen_non_zero = true;
            if (!seen_non_zero) ++leading_fraction_zeros;
        }
    }
    long long exponent = 0;
    if (i < literal.size()) {  // 'e' or 'E', then an optional sign and digits
        ++i;
        const bool negative = literal[i] == '-';
        if (literal[i] == '-' || literal[i] == '+') ++i;
        for (; i < literal.size(); ++i) {
            exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    const long long scale =
        integer != "0" ? static_cast<long long>(integer.size()) : -leading_fraction_zeros;
    return exponent + scale >= 1;
}

double to_double(std::string_view literal) {
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (error == std::errc::result_out_of_range) {
        const bool negative = literal.front() == '-';
        value = is_large_magnitude(literal) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    return value;
}

}  // namespace

// A recursive-descent reader over the UTF-8 bytes. Positions are byte indexes until an error
// converts one into line, column and character offset.
class Reader {
  public:
    Reader(std::string_view text, const ParseLimits& limits) : text_(text), limits_(limits) {}

    Value read_document() {
        skip_white_space();
        fail_on_deep_opening();
        Value value = read_value(0);
        skip_white_space();
        if (!at_end()) fail("Extra data", pos_);
        return value;
    }

  private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    bool looking_at(char c) const { return !at_end() && peek() == c; }

    void skip_white_space() {
        while (!at_end() && ascii::is_json_space(peek()))
            ++pos_;
    }

    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Value read_value(std::size_t depth) {
        if (at_end()) fail("Expecting value", pos_);
        if (++values_ > limits_.max_values) fail("Too many values", pos_);
        switch (peek()) {
            case '"':
                return read_string();
            case '{':
                return read_object(depth + 1);
            case '[':
                return read_array(depth + 1);
            case 'n':
                if (consume("null")) return nullptr;
                break;
            case 't':
                if (consume("true")) return true;
                break;
            case 'f':
                if (consume("false")) return false;
                break;
            case 'N':
                if (consume("NaN")) return std::numeric_limits<double>::quiet_NaN();
                break;
            case 'I':
                if (consume("Infinity")) return std::numeric_limits<double>::infinity();
                break;
            case '-':
                if (consume("-Infinity")) return -std::numeric_limits<double>::infinity();
                return read_number();
            default:
                if (ascii::is_digit(peek())) return read_number();
                break;
        }
        fail("Expecting value", pos_);
    }

    // Arrays opened one inside the other before anything else ("[[[[..."): the reader would
    // meet nothing else before their depth passes the limit, so the fault is raised here, from
    // the top, without descending first.
    void fail_on_deep_opening() const {
        std::size_t depth = 0;
        for (std::size_t i = pos_; i < text_.size(); ++i) {
            if (text_[i] == '[') {
                if (++depth > limits_.max_depth) fail("Nesting too deep", i);
            } else if (!ascii::is_json_space(text_[i])) {
                return;
            }
        }
    }

    void check_depth(std::size_t depth) const {
        if (depth > limits_.max_depth) fail("Nesting too deep", pos_);
    }

    Value read_object(std::size_t depth) {
        check_depth(depth);
        ++pos_;
        skip_white_space();
        Object object;
        if (looking_at('}')) {
            ++pos_;
            return object;
        }
        MemberIndex index;
        while (true) {
            if (!looking_at('"')) fail("Expecting property name enclosed in double quotes", pos_);
            std::string name = read_string();
            skip_white_space();
            if (!looking_at(':')) fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_white_space();
            index.add(object.members_, std::move(name), read_value(depth));
            skip_white_space();
            if (looking_at('}')) break;
            if (!looking_at(',')) fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_white_space();
        }
        ++pos_;
        return object;
    }

    Value read_array(std::size_t depth) {
        check_depth(depth);
        ++pos_;
        skip_white_space();
        Array array;
        if (looking_at(']')) {
            ++pos_;
            return array;
        }
        while (true) {
            array.push_back(read_value(depth));
            skip_white_space();
            if (looking_at(']')) break;
            if (!looking_at(',')) fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_white_space();
        }
        ++pos_;
        return array;
    }

    Value read_number() {
        const std::size_t start = pos_;
        std::size_t i = pos_;
        if (text_[i] == '-') ++i;
        if (i < text_.size() && text_[i] == '0') {
            ++i;
        } else if (i < text_.size() && ascii::is_digit(text_[i])) {
            while (i < text_.size() && ascii::is_digit(text_[i]))
                ++i;
        } else {
            fail("Expecting value", start);
        }
        bool is_double = false;
        if (i + 1 < text_.size() && text_[i] == '.' && ascii::is_digit(text_[i + 1])) {
            i += 2;
            while (i < text_.size() && ascii::is_digit(text_[i]))
                ++i;
            is_double = true;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
            if (j < text_.size() && ascii::is_digit(text_[j])) {
                while (j < text_.size() && ascii::is_digit(text_[j]))
                    ++j;
                i = j;
                is_double = true;
            }
        }
        pos_ = i;
        const std::string_view literal = text_.substr(start, i - start);
        if (is_double) return to_double(literal);
        return Integer{literal == "-0" ? std::string("0") : std::string(literal)};
    }

    std::string read_string() {
        const std::size_t begin = pos_;
        ++pos_;
        std::string out;
        while (true) {
            const std::size_t chunk = pos_;
            while (!at_end() && peek() != '"' && peek() != '\\' &&
                   static_cast<unsigned char>(peek()) >= 0x20) {
                ++pos_;
            }
            out.append(text_.substr(chunk, pos_ - chunk));
            if (at_end()) fail("Unterminated string starting at", begin);
            if (peek() == '"') {
                ++pos_;
                return out;
            }
            if (peek() != '\\') fail("Invalid control character at", pos_);
            read_escape(out, begin);
        }
    }

    void read_escape(std::string& out, std::size_t string_begin) {
        const std::size_t backslash = pos_++;
        if (at_end()) fail("Unterminated string starting at", string_begin);
        const char kind = peek();
        if (kind == 'u') {
            utf8::append_code_point(out, read_unicode_escape());
            return;
        }
        static constexpr std::string_view from = "\"\\/bfnrt";
        static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
        const std::size_t which = from.find(kind);
        if (which == std::string_view::npos) fail("Invalid \\escape", backslash);
        out.push_back(to[which]);
        ++pos_;
    }

    // At the 'u' of a \u escape; reads it, and a second one when the two form a surrogate pair.
    char32_t read_unicode_escape() {
        const std::size_t u = pos_;
        if (u + 5 >= text_.size()) fail("Invalid \\uXXXX escape", u);
        const char32_t first = read_hex4(u);
        pos_ = u + 5;
        if (first >= 0xD800 && first <= 0xDBFF && pos_ + 6 < text_.size() && text_[pos_] == '\\' &&
            text_[pos_ + 1] == 'u') {
            const char32_t second = read_hex4(pos_ + 1);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                pos_ += 6;
                return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
            }
        }
        return first;  // a lone surrogate is kept as it is
    }

    // The four hex digits after the 'u' at text_[u].
    char32_t read_hex4(std::size_t u) const {
        char32_t value = 0;
        for (std::size_t i = u + 1; i <= u + 4; ++i) {
            const int digit = hex_value(text_[i]);
            if (digit < 0) fail("Invalid \\uXXXX escape", u);
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    [[noreturn]] void fail(const char* message, std::size_t byte_position) const {
        std::size_t offset = 0;
        std::size_t line = 1;
        std::optional<std::size_t> last_line_feed;
        for (std::size_t i = 0; i < byte_position && i < text_.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text_[i]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte adds no character
            if (byte == '\n') {
                ++line;
                last_line_feed = offset;
            }
            ++offset;
        }
        const std::size_t column = last_line_feed ? offset - *last_line_feed : offset + 1;
        throw ParseError(message, line, column, offset);
    }

    // Keeps an object's last value for a repeated name at the place where the name first
    // appeared. Small objects are searched directly; large ones get a hash index so that a
    // long line of members stays linear.
    class MemberIndex {
      public:
        void add(std::vector<Object::Member>& members, std::string name, Value value) {
            if (Value* existing = find(members, name)) {
                *existing = std::move(value);
                return;
            }
            if (positions_) positions_->emplace(name, members.size());
            members.emplace_back(std::move(name), std::move(value));
            if (!positions_ && members.size() >= INDEX_FROM) build(members);
        }

      private:
        static constexpr std::size_t INDEX_FROM = 16;

        Value* find(std::vector<Object::Member>& members, const std::string& name) {
            if (positions_) {
                const auto it = positions_->find(name);
                return it == positions_->end() ? nullptr : &members[it->second].second;
            }
            for (auto& member : members) {
                if (member.first == name) return &member.second;
            }
            return nullptr;
        }

        void build(const std::vector<Object::Member>& members) {
            positions_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                positions_->emplace(members[i].first, i);
        }

        std::unique_ptr<std::unordered_map<std::string, std::size_t>> positions_;
    };

    std::string_view text_;
    ParseLimits limits_;
    std::size_t pos_ = 0;
    std::size_t values_ = 0;
};

}  // namespace detail

Value parse(std::string_view text) {
    return parse(text, ParseLimits{});
}

Value parse(std::string_view text, const ParseLimits& limits) {
    return detail::Reader(text, limits).read_document();
}

// ---- Writer -----------------------------------------------------------------------------------

namespace {

void append_hex4(std::string& out, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(digits[(value >> shift) & 0xF]);
}

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            const char32_t cp = code_points::next(text, pos);
            if (cp > 0xFFFF) {
                append_hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
                append_hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
            continue;
        }
        ++pos;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    append_hex4(out, byte);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
        }
    }
    out.push_back('"');
}

void write_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
    } else {
        out += text::format_double(value);
    }
}

// Writes values in one of the two layouts. With indent 0 the wire form: ", " and ": " and no
// other white space; otherwise every element on a line of its own.
class Writer {
  public:
    explicit Writer(std::size_t indent) : indent_(indent) {}

    std::string take() { return std::move(out_); }

    void write(const Value& value, std::size_t level) {
        std::visit([&](const auto& held) { write_held(held, level); }, value.storage());
    }

  private:
    void write_held(std::nullptr_t, std::size_t) { out_ += "null"; }
    void write_held(bool b, std::size_t) { out_ += b ? "true" : "false"; }
    void write_held(const Integer& integer, std::size_t) { out_ += integer.digits; }
    void write_held(double d, std::size_t) { write_double(out_, d); }
    void write_held(const std::string& s, std::size_t) { write_string(out_, s); }

    void write_held(const Array& array, std::size_t level) {
        write_container('[', ']', array, level,
                        [&](const Value& element) { write(element, level + 1); });
    }

    void write_held(const Object& object, std::size_t level) {
        write_container('{', '}', object, level, [&](const Object::Member& member) {
            write_string(out_, member.first);
            out_ += ": ";
            write(member.second, level + 1);
        });
    }

    template <class Container, class WriteElement>
    void write_container(char open, char close, const Container& container, std::size_t level,
                         WriteElement write_element) {
        out_.push_back(open);
        bool first = true;
        for (const auto& element : container) {
            if (!first) out_ += indent_ == 0 ? ", " : ",";
            first = false;
            break_line(level + 1);
            write_element(element);
        }
        if (!first) break_line(level);
        out_.push_back(close);
    }

    void break_line(std::size_t level) {
        if (indent_ == 0) return;
        out_.push_back('\n');
        out_.append(level * indent_, ' ');
    }

    std::size_t indent_;
    std::string out_;
};

std::string write_with_indent(const Value& value, std::size_t indent) {
    Writer writer(indent);
    writer.write(value, 0);
    return writer.take();
}

}  // namespace

std::string to_wire(const Value& value) {
    return write_with_indent(value, 0);
}

std::string to_indented(const Value& value) {
    return write_with_indent(value, 2);
}

}  // namespace tandrel::json
