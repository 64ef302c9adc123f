#include "foundation/secure.hpp"

#include <stdexcept>
#include <vector>

#include "platform/system.hpp"

namespace tandrel::secure {

bool constant_time_equals(std::string_view a, std::string_view b) {
    // With different lengths, b is compared with itself so the loop still reads the same
    // number of bytes; the result is already decided by the length.
    const unsigned char* left =
        reinterpret_cast<const unsigned char*>(a.size() == b.size() ? a.data() : b.data());
    const unsigned char* right = reinterpret_cast<const unsigned char*>(b.data());
    // Volatile keeps the compiler from ending the loop once a difference is known.
    volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < b.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (left[i] ^ right[i]));
    }
    return difference == 0;
}

void random_bytes(void* out, std::size_t size) {
    if (size == 0) return;
    platform::fill_secure_random(out, size);
}

std::string random_hex(std::size_t n_bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(n_bytes);
    random_bytes(bytes.data(), bytes.size());
    std::string hex;
    hex.reserve(2 * n_bytes);
    for (unsigned char byte : bytes) {
        hex.push_back(DIGITS[byte >> 4]);
        hex.push_back(DIGITS[byte & 0x0F]);
    }
    return hex;
}

std::uint32_t uniform_below(std::uint32_t bound, const std::function<std::uint32_t()>& draw) {
    if (bound == 0) throw std::invalid_argument("random bound must be positive");
    // 2^32 mod bound: the words below it would make the small results more likely.
    const std::uint32_t rejected = static_cast<std::uint32_t>(-bound) % bound;
    for (;;) {
        const std::uint32_t word = draw();
        if (word >= rejected) return word % bound;
    }
}

std::uint32_t random_below(std::uint32_t bound) {
    return uniform_below(bound, [] {
        std::uint32_t word = 0;
        random_bytes(&word, sizeof word);
        return word;
    });
}

}  // namespace tandrel::secure
