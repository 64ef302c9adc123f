// Secrets: comparison that leaks no timing, and the secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::secure {

// Compares the bytes of two texts in a time that does not depend on where they first differ.
// Texts of different length are unequal. Never fails.
bool constant_time_equals(std::string_view a, std::string_view b);

// Fills out with bytes from the platform's cryptographically secure random source.
// Throws std::system_error when the source is unavailable.
void random_bytes(void* out, std::size_t size);

// n random bytes written as 2n lowercase hexadecimal digits.
std::string random_hex(std::size_t n_bytes);

// A number drawn uniformly from [0, bound), bound > 0.
std::uint32_t random_below(std::uint32_t bound);

}  // namespace tandrel::secure
