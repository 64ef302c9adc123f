// The icon as a StatusNotifierItem carries it (IconPixmap): the program's own picture at a few
// sizes, each pixel four bytes A, R, G, B (32-bit ARGB in network byte order), rows from the top.
//
// Portable: only bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "tray/icon_image.hpp"

namespace tandrel::tray::sni {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // width * height * 4 bytes
};

// The sizes a host picks from: panels draw 16 to 24 pixels, high-density ones 32 to 64.
inline constexpr int PIXMAP_SIZES[] = {22, 32, 64};

Pixmap to_pixmap(const Image& image);
// The icon picture at each of PIXMAP_SIZES, smallest first.
std::vector<Pixmap> icon_pixmaps();

}  // namespace tandrel::tray::sni
