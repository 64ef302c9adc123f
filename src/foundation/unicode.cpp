#include "foundation/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tandrel::unicode {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// The code points first, first + stride, ..., last lower to themselves plus delta.
struct CaseRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint32_t stride;
};

#include "foundation/unicode_tables.inc"

// The entry of a table sorted by `first` whose span may hold cp, or nullptr.
template <class Entry, std::size_t N>
const Entry* find_entry(const Entry (&table)[N], char32_t cp) {
    auto after = std::upper_bound(std::begin(table), std::end(table), cp,
                                  [](char32_t value, const Entry& e) { return value < e.first; });
    if (after == std::begin(table)) return nullptr;
    const Entry* entry = std::prev(after);
    return cp <= entry->last ? entry : nullptr;
}

template <std::size_t N>
bool in_ranges(const Range (&table)[N], char32_t cp) {
    return find_entry(table, cp) != nullptr;
}

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
constexpr char32_t CAPITAL_I_WITH_DOT = 0x0130;

}  // namespace

bool is_printable(char32_t cp) {
    return cp <= MAX_CODE_POINT && !in_ranges(non_printable_ranges, cp);
}

bool is_space(char32_t cp) {
    return in_ranges(space_ranges, cp);
}

char32_t simple_lower(char32_t cp) {
    const CaseRange* range = find_entry(simple_lower_ranges, cp);
    if (range == nullptr || (cp - range->first) % range->stride != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + range->delta);
}

std::u32string lower(char32_t cp) {
    if (cp == CAPITAL_I_WITH_DOT) return U"\u0069\u0307";
    return std::u32string(1, simple_lower(cp));
}

bool is_cased(char32_t cp) {
    return in_ranges(cased_ranges, cp);
}

bool is_case_ignorable(char32_t cp) {
    return in_ranges(case_ignorable_ranges, cp);
}

}  // namespace tandrel::unicode
