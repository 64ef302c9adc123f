// The two ways a JSON value is shown as text in replies and log lines.
//
// Text form: a string is itself; null is "None"; true/false are "True"/"False"; an integer is
// its digits; a double is the shortest text that reads back to the same double (2.0, 0.5,
// 1e+16, 1e-05, nan, inf, -inf); arrays and objects show their elements in quoted form,
// "[1, 'a']" and "{'k': 'v'}".
//
// Quoted form: strings in single quotes (double quotes when the text holds a single quote and
// no double quote) with non-printable characters escaped; any other value in its text form.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json.hpp"

namespace tandrel::text {

std::string text_form(const json::Value& value);
std::string quoted_form(const json::Value& value);
// The quoted form of a text. Call it as text::quoted: for a std::string argument,
// argument-dependent lookup would also find std::quoted.
std::string quoted(std::string_view utf8);

// The shortest round-trip decimal of a double in the notation rules above.
std::string format_double(double value);

// printf's "%.1f".
std::string fixed1(double value);

// A member of a request taken in its text form; `fallback` when the member is absent.
std::string member_text(const json::Object& request, std::string_view name, const char* fallback);

}  // namespace tandrel::text
