#include "packaging/deflate.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tandrel::tools {
namespace {

constexpr std::size_t WINDOW = 32768;
constexpr std::size_t MIN_MATCH = 3;
constexpr std::size_t MAX_MATCH = 258;
constexpr int MAX_CHAIN = 64;
constexpr std::size_t HASH_BITS = 15;

// Bits go out least significant first; Huffman codes are reversed before they are written.
class BitWriter {
  public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            current_ |= static_cast<std::uint8_t>(((value >> i) & 1u) << filled_);
            if (++filled_ == 8) flush_byte();
        }
    }

    void huffman(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        bits(reversed, length);
    }

    std::vector<std::uint8_t> finish() {
        if (filled_ > 0) flush_byte();
        return std::move(out_);
    }

  private:
    void flush_byte() {
        out_.push_back(current_);
        current_ = 0;
        filled_ = 0;
    }

    std::vector<std::uint8_t> out_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

// The fixed literal/length code of a symbol 0..287.
void literal_length_symbol(BitWriter& out, unsigned symbol) {
    if (symbol < 144) {
        out.huffman(0x30 + symbol, 8);
    } else if (symbol < 256) {
        out.huffman(0x190 + (symbol - 144), 9);
    } else if (symbol < 280) {
        out.huffman(symbol - 256, 7);
    } else {
        out.huffman(0xc0 + (symbol - 280), 8);
    }
}

constexpr std::array<unsigned, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<unsigned, 30> DISTANCE_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> DISTANCE_EXTRA = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void write_match(BitWriter& out, unsigned length, unsigned distance) {
    std::size_t l = LENGTH_BASE.size() - 1;
    while (LENGTH_BASE[l] > length)
        --l;
    literal_length_symbol(out, static_cast<unsigned>(257 + l));
    out.bits(length - LENGTH_BASE[l], LENGTH_EXTRA[l]);

    std::size_t d = DISTANCE_BASE.size() - 1;
    while (DISTANCE_BASE[d] > distance)
        --d;
    out.huffman(static_cast<std::uint32_t>(d), 5);
    out.bits(distance - DISTANCE_BASE[d], DISTANCE_EXTRA[d]);
}

std::size_t hash_at(const std::vector<std::uint8_t>& data, std::size_t at) {
    const std::uint32_t key = (std::uint32_t{data[at]} << 16) | (std::uint32_t{data[at + 1]} << 8) |
                              std::uint32_t{data[at + 2]};
    return (key * 2654435761u) >> (32 - HASH_BITS);
}

void deflate_fixed(BitWriter& out, const std::vector<std::uint8_t>& data) {
    out.bits(1, 1);  // the last block
    out.bits(1, 2);  // fixed Huffman codes
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::vector<std::size_t> head(std::size_t{1} << HASH_BITS, NONE);
    std::vector<std::size_t> previous(data.size(), NONE);
    auto remember = [&](std::size_t at) {
        if (at + MIN_MATCH > data.size()) return;
        const std::size_t h = hash_at(data, at);
        previous[at] = head[h];
        head[h] = at;
    };

    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t best_length = 0;
        std::size_t best_distance = 0;
        if (at + MIN_MATCH <= data.size()) {
            const std::size_t limit = std::min(MAX_MATCH, data.size() - at);
            std::size_t candidate = head[hash_at(data, at)];
            for (int chain = 0; candidate != NONE && chain < MAX_CHAIN; ++chain) {
                if (at - candidate > WINDOW) break;
                std::size_t length = 0;
                while (length < limit && data[candidate + length] == data[at + length])
                    ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = at - candidate;
                    if (length == limit) break;
                }
                candidate = previous[candidate];
            }
        }
        if (best_length >= MIN_MATCH) {
            write_match(out, static_cast<unsigned>(best_length),
                        static_cast<unsigned>(best_distance));
            for (std::size_t i = 0; i < best_length; ++i)
                remember(at + i);
            at += best_length;
        } else {
            literal_length_symbol(out, data[at]);
            remember(at);
            ++at;
        }
    }
    literal_length_symbol(out, 256);  // end of block
}

}  // namespace

std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
    constexpr std::uint32_t MOD = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % MOD;
        b = (b + a) % MOD;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data) {
    BitWriter writer;
    // Deflate with a 32 KiB window, no preset dictionary; the check bits make the header a
    // multiple of 31.
    writer.bits(0x78, 8);
    writer.bits(0x01, 8);
    deflate_fixed(writer, data);
    std::vector<std::uint8_t> out = writer.finish();
    const std::uint32_t check = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}

}  // namespace tandrel::tools
