// Secrets: comparison that leaks no timing, and the secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tandrel::secure {

// Compares the bytes of two texts in a time that does not depend on their content nor on
// where they first differ: every byte of `b` is visited whatever happens. Texts of different
// length are unequal. Never fails.
bool constant_time_equals(std::string_view a, std::string_view b);

// Fills out with bytes from the platform's cryptographically secure random source.
// Throws std::system_error when the source is unavailable.
void random_bytes(void* out, std::size_t size);

// n random bytes written as 2n lowercase hexadecimal digits.
std::string random_hex(std::size_t n_bytes);

// A number drawn uniformly from [0, bound), bound > 0 (std::invalid_argument otherwise).
std::uint32_t random_below(std::uint32_t bound);

// The drawing behind random_below, with its source of uniform 32-bit words made explicit:
// words from the low end that would favour small results are rejected and drawn again, so
// the result carries no modulo bias.
std::uint32_t uniform_below(std::uint32_t bound, const std::function<std::uint32_t()>& draw);

}  // namespace tandrel::secure
