// PNG files from straight RGBA pixels: 8 bits a channel, colour type 6, no interlacing.
#pragma once

#include <cstdint>
#include <vector>

#include "tray/icon_image.hpp"

namespace tandrel::tools {

// CRC-32 (the polynomial of PNG and zlib) of `data`.
std::uint32_t crc32(const std::vector<std::uint8_t>& data);

// The whole file: signature, IHDR, one IDAT, IEND.
std::vector<std::uint8_t> encode_png(const tray::Image& image);

}  // namespace tandrel::tools
