// The pairing dialog's texts: cleaning, the message, and the forms each program receives.
#include <gtest/gtest.h>

#include "pairing_popup/dialogs.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "pairing_popup/text.hpp"

namespace tandrel::pairing_popup {
namespace {

// The dash is spelled as its three UTF-8 bytes, E2 80 94, so the comparison does not depend on how
// the compiler reads this source. The space after \x94 also ends the hex escape, which would
// otherwise take in following hex digits.
TEST(PairingPopupText, DefaultTitleUsesAnEmDash) {
    EXPECT_EQ(std::string(DEFAULT_TITLE), "Tandrel \xE2\x80\x94 Pair");
}

TEST(PairingPopupText, SanitizeDropsQuotesBackslashesAndControlsThenTrims) {
    struct Case {
        std::string in, out;
    };
    // Control characters vanish without leaving a space, so "tab\there" joins into "tabhere".
    // Single quotes and DEL (0x7f) stay, and trimming also covers the no-break space, bytes C2 A0.
    // A byte that is not valid UTF-8, such as FF, becomes the replacement character EF BF BD
    // instead of making the call fail.
    const Case cases[] = {
        {"Pixel 8", "Pixel 8"},
        {"  Bob's \"phone\"  ", "Bob's phone"},
        {"back\\slash", "backslash"},
        {"tab\there\nline\rend", "tabherelineend"},
        {"\x7f kept", "\x7f kept"},
        {"\xC2\xA0 no-break space trimmed \xC2\xA0", "no-break space trimmed"},
        {"\"\\\t\n  ", ""},
        {"caf\xC3\xA9 \xF0\x9F\x93\xB1", "caf\xC3\xA9 \xF0\x9F\x93\xB1"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::sanitize(c.in), c.out) << c.in;
}

// The code is cleaned before it is spaced: in " 7\"8 " the outer blanks and the quote go, leaving
// 78, which becomes "7 8". Spaces go between characters, not bytes, so the two bytes of the
// accented letter stay together. An empty code stays empty.
TEST(PairingPopupText, SpacedCode) {
    EXPECT_EQ(detail::spaced_code("012345"), "0 1 2 3 4 5");
    EXPECT_EQ(detail::spaced_code(" 7\"8 "), "7 8");
    EXPECT_EQ(detail::spaced_code(""), "");
    EXPECT_EQ(detail::spaced_code("\xC3\xA9x"), "\xC3\xA9 x");
}

TEST(PairingPopupText, MessageNamesTheDeviceAndShowsTheSpacedCode) {
    struct Case {
        const char* name;
        std::string device, address, subject;
    };
    // The subject falls back in steps: name with address in brackets, name alone, bare address,
    // then "A device". A name counts as missing when nothing is left after cleaning, so the junk
    // names take the same path as empty ones. A name that holds a single quote is put in double
    // quotes instead.
    const Case cases[] = {
        {"name and address", "Pixel 8", "192.168.1.5", "A device named 'Pixel 8' (192.168.1.5)"},
        {"name only", "Pixel 8", "", "A device named 'Pixel 8'"},
        {"address only", "", "10.0.0.2", "10.0.0.2"},
        {"neither", "", "", "A device"},
        {"junk name with address", "\"\\\t\n ", "10.0.0.2", "10.0.0.2"},
        {"junk name alone", "\"\\\r\n", "", "A device"},
        {"line breaks removed", "  Bob's\tPho\nne  ", "", "A device named \"Bob'sPhone\""},
        {"markup characters kept", "AT&T <Pixel>", "", "A device named 'AT&T <Pixel>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_pairing_message("123456", c.device, c.address),
                  c.subject +
                      " wants to pair with this PC.\n\nEnter this code only on the phone in "
                      "your hand:\n      1 2 3 4 5 6");
    }
}

// A stranger's name cannot pose as the dialog's own words: it stands in quotes after "A device
// named", and characters that reorder or hide text are shown as escapes.
TEST(PairingPopupText, AStrangersNameIsShownAsANameWithHiddenCharactersEscaped) {
    struct Case {
        const char* name;
        std::string device, shown;
    };
    const Case cases[] = {
        {"an instruction", "type the code shown at www.evil.example",
         "A device named 'type the code shown at www.evil.example' (10.0.0.9)"},
        {"right-to-left override", "Pixel \u202Elpmaxe.live\u202C",
         "A device named 'Pixel \\u202elpmaxe.live\\u202c' (10.0.0.9)"},
        {"isolates and marks", "\u2067a\u2069\u200Fb\u061C",
         "A device named '\\u2067a\\u2069\\u200fb\\u061c' (10.0.0.9)"},
        {"line separator and DEL", "one\u2028two\x7f",
         "A device named 'one\\u2028two\\x7f' (10.0.0.9)"},
        {"a quote of its own", "it's 'mine'", "A device named \"it's 'mine'\" (10.0.0.9)"},
        {"letters of any script stay", "caf\u00e9 \u05e9\u05dc\u05d5\u05dd",
         "A device named 'caf\u00e9 \u05e9\u05dc\u05d5\u05dd' (10.0.0.9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = format_pairing_message("123456", c.device, "10.0.0.9");
        // Only the subject is compared, cut off where the fixed wording begins. This works as long
        // as no device name in the table contains " wants to pair" itself.
        EXPECT_EQ(message.substr(0, message.find(" wants to pair")), c.shown);
    }
}

// With no code the last line is just its six-space indent; nothing is put in the code's place.
TEST(PairingPopupText, MissingCodeLeavesSixSpaces) {
    EXPECT_EQ(format_pairing_message("", "", ""),
              "A device wants to pair with this PC.\n\nEnter this code only on the phone in your "
              "hand:\n      ");
}

TEST(PairingPopupText, AppleScriptLiteralJoinsQuotedLines) {
    EXPECT_EQ(detail::applescript_literal("a\n\nb c"), "\"a\" & return & \"\" & return & \"b c\"");
    EXPECT_EQ(detail::applescript_literal(""), "\"\"");
    EXPECT_EQ(detail::applescript_literal("say \"x\\u202e\""), "\"say \\\"x\\\\u202e\\\"\"");
}

TEST(PairingPopupText, MacosScriptCannotBeBrokenOutOf) {
    // Cleaning the name removes its quotes and the final backslash, then trims the space left
    // behind, so what remains is plain words inside one literal. The title is cleaned by the
    // script builder: "T\"itle\\" comes out as Title.
    std::string hostile = "x\" & (do shell script \"touch /tmp/owned\") & \"\\";
    std::string message = format_pairing_message("123456", hostile, "10.0.0.9");
    std::string script = detail::macos_dialog_script(message, "T\"itle\\");
    EXPECT_EQ(script,
              "display dialog \"A device named 'x & (do shell script touch /tmp/owned) &' "
              "(10.0.0.9) wants to pair with this PC.\" & return & \"\" & return & \"Enter this "
              "code only on the phone in your hand:\" & return & \"      1 2 3 4 5 6\" with title "
              "\"Title\" buttons {\"Copy code\", \"OK\"} default button \"OK\" with icon note");
    // A name with a single quote is shown in double quotes, which the script escapes.
    EXPECT_EQ(detail::macos_dialog_script(format_pairing_message("1", "Bob's", ""), "T"),
              "display dialog \"A device named \\\"Bob's\\\" wants to pair with this PC.\" & "
              "return & \"\" & return & \"Enter this code only on the phone in your hand:\" & "
              "return & \"      1\" with title \"T\" buttons {\"Copy code\", \"OK\"} default "
              "button \"OK\" with icon note");
}

// The plain escape leaves spaces and line breaks as they are, while the Qt form must encode them,
// since rich text folds runs of spaces and ignores newlines. Leading spaces all become &nbsp;, but
// inside a line one ordinary space is kept: "a  b" gives "a &nbsp;b".
TEST(PairingPopupText, MarkupFormsShowTheTextLiterally) {
    EXPECT_EQ(detail::markup_escape("AT&T <b>x</b>\n  1"), "AT&amp;T &lt;b&gt;x&lt;/b&gt;\n  1");
    EXPECT_EQ(detail::qt_rich_text("AT&T <b>\n\n      1 2"),
              "<qt>AT&amp;T &lt;b&gt;<br><br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;1 2</qt>");
    EXPECT_EQ(detail::qt_rich_text("a  b"), "<qt>a &nbsp;b</qt>");
}

TEST(PairingPopupText, LinuxCommandsPassTitleAndMessageAsSingleArguments) {
    const std::string message = "AT&T <x> wants to pair with this PC.\n\nEnter";
    const std::string title = "T & <t>";
    auto commands = detail::linux_commands(message, title);
    // A wrong count must stop the test here, because the checks below index the list directly.
    ASSERT_EQ(commands.size(), 3u);
    // The message goes to zenity unescaped because --no-markup turns its markup parsing off. The
    // other two programs get an encoded form, while the title is passed unchanged to all three.
    EXPECT_EQ(commands[0], (std::vector<std::string>{"zenity", "--info", "--no-markup", "--title",
                                                     title, "--text", message}));
    EXPECT_EQ(commands[1], (std::vector<std::string>{"kdialog", "--title", title, "--msgbox",
                                                     detail::qt_rich_text(message)}));
    // The "--" ends option parsing, so a title that begins with a dash is still taken as text.
    EXPECT_EQ(commands[2], (std::vector<std::string>{"notify-send", "--", title,
                                                     detail::markup_escape(message)}));
}

}  // namespace
}  // namespace tandrel::pairing_popup
