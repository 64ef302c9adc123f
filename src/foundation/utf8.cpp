#include "foundation/utf8.hpp"

#include "foundation/unicode.hpp"

namespace tandrel::utf8 {
namespace {

enum class Fault { none, invalid_start, invalid_continuation, unexpected_end };

// One sequence read from the bytes: a code point, or a fault covering `size` bytes.
struct Sequence {
    char32_t cp;
    std::size_t size;
    Fault fault;
};

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

// Whether an encoded surrogate (ED A0..BF xx) reads as one code point or as invalid bytes.
enum class Surrogates { invalid, allowed };

// Reads the sequence that starts at bytes[pos]. The accepted range of the second byte shuts
// out overlong forms (E0, F0), values above U+10FFFF (F4) and, unless allowed, surrogates (ED).
Sequence read_sequence(std::string_view bytes, std::size_t pos,
                       Surrogates surrogates = Surrogates::invalid) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return {lead, 1, Fault::none};

    std::size_t continuations = 0;
    char32_t cp = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED && surrogates == Surrogates::invalid) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {REPLACEMENT_CHARACTER, 1, Fault::invalid_start};
    }

    for (std::size_t i = 1; i <= continuations; ++i) {
        if (pos + i >= bytes.size()) return {REPLACEMENT_CHARACTER, i, Fault::unexpected_end};
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        if (byte < low || byte > high) {
            return {REPLACEMENT_CHARACTER, i, Fault::invalid_continuation};
        }
        cp = (cp << 6) | (byte & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {cp, continuations + 1, Fault::none};
}

// Calls visit(sequence, pos) for each sequence of the bytes, in order.
template <class Visit>
void for_each_sequence(std::string_view bytes, Visit visit,
                       Surrogates surrogates = Surrogates::invalid) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Sequence sequence = read_sequence(bytes, pos, surrogates);
        visit(sequence, pos);
        pos += sequence.size;
    }
}

const char* describe(Fault fault) {
    switch (fault) {
        case Fault::invalid_start:
            return "invalid start byte";
        case Fault::invalid_continuation:
            return "invalid continuation byte";
        case Fault::unexpected_end:
            return "unexpected end of data";
        case Fault::none:
            break;
    }
    return "valid";
}

// Valid sequences are copied as they are; each invalid one becomes `replacement`.
std::string decode(std::string_view bytes, std::string_view replacement) {
    std::string out;
    out.reserve(bytes.size());
    for_each_sequence(bytes, [&](const Sequence& sequence, std::size_t pos) {
        if (sequence.fault == Fault::none) {
            out.append(bytes.substr(pos, sequence.size));
        } else {
            out.append(replacement);
        }
    });
    return out;
}

// Whether the capital sigma at index i ends a word: a cased letter comes before it and none
// after it, skipping case-ignorable characters on both sides.
bool is_final_sigma(const std::u32string& text, std::size_t i) {
    std::size_t before = i;
    while (before > 0 && unicode::is_case_ignorable(text[before - 1]))
        --before;
    if (before == 0 || !unicode::is_cased(text[before - 1])) return false;
    std::size_t after = i + 1;
    while (after < text.size() && unicode::is_case_ignorable(text[after]))
        ++after;
    return after == text.size() || !unicode::is_cased(text[after]);
}

}  // namespace

bool is_valid(std::string_view bytes) {
    return !validation_error(bytes).has_value();
}

std::optional<std::string> validation_error(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Sequence sequence = read_sequence(bytes, pos);
        if (sequence.fault != Fault::none) {
            return std::string(describe(sequence.fault)) + " at position " + std::to_string(pos);
        }
        pos += sequence.size;
    }
    return std::nullopt;
}

std::string decode_dropping_invalid(std::string_view bytes) {
    return decode(bytes, "");
}

std::string decode_replacing_invalid(std::string_view bytes) {
    return decode(bytes, "\xEF\xBF\xBD");
}

std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for_each_sequence(
        utf8, [&](const Sequence& sequence, std::size_t) { out.push_back(sequence.cp); },
        Surrogates::allowed);
    return out;
}

std::string from_code_points(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points)
        append_code_point(out, cp);
    return out;
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp > MAX_CODE_POINT) cp = REPLACEMENT_CHARACTER;
    auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (cp < 0x80) {
        out.push_back(byte(cp));
    } else if (cp < 0x800) {
        out.push_back(byte(0xC0 | (cp >> 6)));
        out.push_back(byte(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(byte(0xE0 | (cp >> 12)));
        out.push_back(byte(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(byte(0xF0 | (cp >> 18)));
        out.push_back(byte(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(byte(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (cp & 0x3F)));
    }
}

std::size_t length(std::string_view utf8) {
    std::size_t count = 0;
    for_each_sequence(
        utf8, [&](const Sequence&, std::size_t) { ++count; }, Surrogates::allowed);
    return count;
}

std::string cut(std::string_view utf8, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < n && pos < utf8.size(); ++taken) {
        pos += read_sequence(utf8, pos, Surrogates::allowed).size;
    }
    return std::string(utf8.substr(0, pos));
}

std::string trim_unicode_space(std::string_view utf8) {
    std::size_t begin = utf8.size();
    std::size_t end = 0;
    for_each_sequence(
        utf8,
        [&](const Sequence& sequence, std::size_t pos) {
            if (unicode::is_space(sequence.cp)) return;
            if (begin == utf8.size()) begin = pos;
            end = pos + sequence.size;
        },
        Surrogates::allowed);
    if (begin >= end) return {};
    return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower(std::string_view utf8) {
    const std::u32string text = to_code_points(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == CAPITAL_SIGMA && is_final_sigma(text, i)) {
            append_code_point(out, FINAL_SIGMA);
            continue;
        }
        for (char32_t lowered : unicode::lower(text[i]))
            append_code_point(out, lowered);
    }
    return out;
}

}  // namespace tandrel::utf8
