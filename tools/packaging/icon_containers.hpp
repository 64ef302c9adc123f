// Icon containers holding several sizes of one picture: the Windows .ico and the macOS .icns.
#pragma once

#include <cstdint>
#include <vector>

#include "tray/icon_image.hpp"

namespace tandrel::tools {

// A .ico file: images below 256 pixels as 32-bit bitmaps (with their all-opaque mask), a 256
// pixel image as a PNG. Sizes from 1 to 256.
std::vector<std::uint8_t> encode_ico(const std::vector<tray::Image>& images);

// The sizes the program's .ico carries, from the notification area's 16 to Explorer's 256.
inline const std::vector<int> ICO_SIZES = {16, 24, 32, 48, 64, 256};

// A .icns file: each image as a PNG under the type code of its size (16, 32, 64, 128, 256,
// 512 or 1024 pixels).
std::vector<std::uint8_t> encode_icns(const std::vector<tray::Image>& images);

}  // namespace tandrel::tools
