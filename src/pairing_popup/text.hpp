// Texts of the pairing dialog: cleaning untrusted names, the message, and the forms in which
// each dialog program receives it.
#pragma once

#include <string>

namespace tandrel::pairing_popup::detail {

// The dialog's instruction: the code is typed only on the phone the user holds, never where a
// device name or anything else on the screen might point.
inline constexpr const char* ENTER_CODE_LINE = "Enter this code only on the phone in your hand:";

// Drops double quotes, backslashes and every character below U+0020, then trims Unicode white
// space at both ends. The result cannot break out of a double-quoted AppleScript string and
// cannot add lines to the dialog. Invalid UTF-8 is first repaired with U+FFFD.
std::string sanitize(const std::string& text);

// The name a phone sent, shown as a name: "A device named " and the cleaned name in quoted
// form, with every control, format (bidirectional overrides and isolates among them),
// separator and unassigned character escaped, so nothing the sender chose can read as
// an instruction of this program or reorder the text around it.
std::string device_named(const std::string& cleaned_name);

// The cleaned code with one space between neighbouring characters ("1 2 3 4 5 6").
std::string spaced_code(const std::string& code);

// The message as an AppleScript string expression: each line in double quotes, joined with
// " & return & ", with double quotes and backslashes escaped (a quoted name may hold them).
std::string applescript_literal(const std::string& message);

// The `display dialog` script with the "Copy code" and "OK" buttons.
std::string macos_dialog_script(const std::string& message, const std::string& title);

// The message for a program that reads Pango or notification markup: &, < and > escaped as
// entities, so the text shows literally.
std::string markup_escape(const std::string& message);

// The message as Qt rich text that shows literally: a <qt> document with &, < and > escaped,
// line feeds as <br> and runs of spaces kept as no-break spaces. Without it Qt guesses the
// format, and a device name that looks like a tag would turn the message into markup.
std::string qt_rich_text(const std::string& message);

}  // namespace tandrel::pairing_popup::detail
