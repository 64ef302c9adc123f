#include "packaging/png.hpp"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "packaging/deflate.hpp"

namespace tandrel::tools {
namespace {

std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
           const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> checked(type, type + 4);
    checked.insert(checked.end(), data.begin(), data.end());
    out.insert(out.end(), checked.begin(), checked.end());
    put_u32(out, crc32(checked));
}

}  // namespace

std::uint32_t crc32(const std::vector<std::uint8_t>& data) {
    static const std::array<std::uint32_t, 256> table = crc_table();
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t byte : data)
        c = table[(c ^ byte) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::vector<std::uint8_t> encode_png(const tray::Image& image) {
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != width * height * 4)
        throw std::invalid_argument("image of " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + " with " +
                                    std::to_string(image.pixels.size()) + " bytes");

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter 0, no interlace
    chunk(out, "IHDR", header);

    // Each row behind the filter byte 0 (none); the rows repeat, and the matcher finds that.
    std::vector<std::uint8_t> rows;
    rows.reserve(height * (1 + width * 4));
    for (std::size_t y = 0; y < height; ++y) {
        rows.push_back(0);
        const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>(y * width * 4);
        rows.insert(rows.end(), begin, begin + static_cast<std::ptrdiff_t>(width * 4));
    }
    chunk(out, "IDAT", zlib_compress(rows));
    chunk(out, "IEND", {});
    return out;
}

}  // namespace tandrel::tools
