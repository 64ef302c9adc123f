// JSON values as the control channel, the discovery reply and the state file need them.
//
// The reader accepts NaN, Infinity and -Infinity, keeps integer literals exactly (as their
// digits, whatever their size), holds numbers written with a fraction or exponent as doubles
// (out-of-range ones become infinite), keeps the last of repeated member names at the place
// where the name first appeared, and keeps members in insertion order.
//
// The writer has two forms: the wire form (", " and ": " separators, no other white space)
// and the indented state-file form (indent 2, "{}" for an empty object, no trailing line
// break). Both escape every control and non-ASCII character as \u with lowercase hex digits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tandrel::json {

class Value;

namespace detail {
class Reader;
}

// An integer literal as the peer wrote it: an optional minus sign and decimal digits, without
// leading zeros. Kept as text so that no size limit applies.
struct Integer {
    std::string digits;
    bool operator==(const Integer&) const = default;
};

using Array = std::vector<Value>;

// Members in insertion order. Setting an existing name replaces its value in place.
class Object {
  public:
    using Member = std::pair<std::string, Value>;

    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    void set(std::string name, Value value);
    bool erase(std::string_view name);
    void clear();

    std::size_t size() const;
    bool empty() const;
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }

    // Equal when both hold the same names with equal values, in whatever order.
    bool operator==(const Object&) const;

  private:
    friend class detail::Reader;  // fills members_ directly, keeping its own name index

    std::vector<Member> members_;
};

class Value {
  public:
    using Storage = std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object>;

    Value() : storage_(nullptr) {}
    Value(std::nullptr_t) : storage_(nullptr) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(Integer{std::to_string(i)}) {}
    Value(long i) : storage_(Integer{std::to_string(i)}) {}
    Value(long long i) : storage_(Integer{std::to_string(i)}) {}
    Value(unsigned i) : storage_(Integer{std::to_string(i)}) {}
    Value(unsigned long i) : storage_(Integer{std::to_string(i)}) {}
    Value(unsigned long long i) : storage_(Integer{std::to_string(i)}) {}
    Value(Integer i) : storage_(std::move(i)) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(Array a) : storage_(std::move(a)) {}
    Value(Object o) : storage_(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
    bool is_bool() const { return std::holds_alternative<bool>(storage_); }
    bool is_integer() const { return std::holds_alternative<Integer>(storage_); }
    bool is_double() const { return std::holds_alternative<double>(storage_); }
    bool is_number() const { return is_integer() || is_double(); }
    bool is_string() const { return std::holds_alternative<std::string>(storage_); }
    bool is_array() const { return std::holds_alternative<Array>(storage_); }
    bool is_object() const { return std::holds_alternative<Object>(storage_); }

    // Accessors; each throws std::bad_variant_access when the value has another type.
    bool as_bool() const { return std::get<bool>(storage_); }
    const Integer& as_integer() const { return std::get<Integer>(storage_); }
    double as_double() const { return std::get<double>(storage_); }
    const std::string& as_string() const { return std::get<std::string>(storage_); }
    const Array& as_array() const { return std::get<Array>(storage_); }
    Array& as_array() { return std::get<Array>(storage_); }
    const Object& as_object() const { return std::get<Object>(storage_); }
    Object& as_object() { return std::get<Object>(storage_); }

    // The integer's value when it fits into 64 bits.
    std::optional<std::int64_t> as_int64() const;

    // Member lookup on an object; nullptr when this is no object or the member is absent.
    const Value* find(std::string_view name) const;

    const Storage& storage() const { return storage_; }
    bool operator==(const Value&) const = default;

  private:
    Storage storage_;
};

// Defined here, where Value is complete: with C++20 clang instantiates these members of the
// vector at their definition, which must not happen inside Object.
inline void Object::clear() {
    members_.clear();
}
inline std::size_t Object::size() const {
    return members_.size();
}
inline bool Object::empty() const {
    return members_.empty();
}

// A reader failure. what() names the fault and where it lies, for example
// "Expecting ',' delimiter: line 1 column 18 (char 17)".
class ParseError : public std::runtime_error {
  public:
    ParseError(const std::string& message, std::size_t line, std::size_t column,
               std::size_t offset);
    std::size_t line() const { return line_; }      // counted from 1
    std::size_t column() const { return column_; }  // counted from 1, in characters
    std::size_t offset() const { return offset_; }  // counted from 0, in characters

  private:
    std::size_t line_, column_, offset_;
};

// Reads exactly one JSON value, with optional white space around it, from valid UTF-8 text.
// Throws ParseError with one of the faults "Expecting value", "Extra data", "Expecting ','
// delimiter", "Expecting ':' delimiter", "Expecting property name enclosed in double quotes",
// "Unterminated string starting at", "Invalid control character at", "Invalid \escape",
// "Invalid \uXXXX escape" or "Nesting too deep" (more than MAX_DEPTH arrays and objects inside
// each other). A \u escape of a lone surrogate reads as U+FFFD.
inline constexpr std::size_t MAX_DEPTH = 512;
Value parse(std::string_view text);

// Tighter bounds for text from the network: at most `max_depth` arrays and objects inside each
// other, and at most `max_values` values in all (members and elements counted, the outermost
// value too). A text past either fails as soon as the reader gets there ("Nesting too deep",
// "Too many values"), so a hostile text costs no more than one within the bounds.
struct ParseLimits {
    std::size_t max_depth = MAX_DEPTH;
    std::size_t max_values = static_cast<std::size_t>(-1);
};
Value parse(std::string_view text, const ParseLimits& limits);

// The wire form: {"ok": true, "pong": true}.
std::string to_wire(const Value& value);

// The state-file form: indented by 2 blanks per level, no trailing line break.
std::string to_indented(const Value& value);

}  // namespace tandrel::json
