#include "pairing_popup/text.hpp"

#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "pairing_popup/pairing_popup.hpp"

namespace tandrel::pairing_popup {
namespace detail {
namespace {

// The quote, the backslash and the C0 controls are ASCII, so they can be dropped byte by
// byte without touching any multi-byte character.
bool dropped(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

std::string entity_escaped(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return std::string(1, c);
    }
}

}  // namespace

std::string sanitize(const std::string& text) {
    std::string valid = utf8::is_valid(text) ? text : utf8::decode_replacing_invalid(text);
    std::string kept;
    kept.reserve(valid.size());
    for (char c : valid) {
        if (!dropped(c)) kept.push_back(c);
    }
    return utf8::trim_unicode_space(kept);
}

std::string device_named(const std::string& cleaned_name) {
    return "A device named " + text::quoted(cleaned_name);
}

std::string spaced_code(const std::string& code) {
    std::u32string chars = utf8::to_code_points(sanitize(code));
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0) out.push_back(' ');
        utf8::append_code_point(out, chars[i]);
    }
    return out;
}

std::string applescript_literal(const std::string& message) {
    std::string out = "\"";
    for (char c : message) {
        if (c == '\n') {
            out += "\" & return & \"";
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string macos_dialog_script(const std::string& message, const std::string& title) {
    return "display dialog " + applescript_literal(message) + " with title \"" + sanitize(title) +
           "\" buttons {\"Copy code\", \"OK\"} default button \"OK\" with icon note";
}

std::string markup_escape(const std::string& message) {
    std::string out;
    for (char c : message)
        out += entity_escaped(c);
    return out;
}

std::string qt_rich_text(const std::string& message) {
    std::string out = "<qt>";
    bool after_space_or_line_start = true;
    for (char c : message) {
        if (c == '\n') {
            out += "<br>";
            after_space_or_line_start = true;
        } else if (c == ' ') {
            out += after_space_or_line_start ? "&nbsp;" : " ";
            after_space_or_line_start = true;
        } else {
            out += entity_escaped(c);
            after_space_or_line_start = false;
        }
    }
    return out + "</qt>";
}

}  // namespace detail

std::string format_pairing_message(const std::string& code, const std::string& device_name,
                                   const std::string& device_ip) {
    const std::string name = detail::sanitize(device_name);
    const std::string address = detail::sanitize(device_ip);
    std::string subject;
    if (!name.empty() && !address.empty()) {
        subject = detail::device_named(name) + " (" + address + ")";
    } else if (!name.empty()) {
        subject = detail::device_named(name);
    } else if (!address.empty()) {
        subject = address;
    } else {
        subject = "A device";
    }
    return subject + " wants to pair with this PC.\n\n" + detail::ENTER_CODE_LINE + "\n      " +
           detail::spaced_code(code);
}

}  // namespace tandrel::pairing_popup
