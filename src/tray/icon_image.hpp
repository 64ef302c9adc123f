// The tray icon's picture, drawn by our own code: a white pointer arrow on a light-blue rounded
// square; outside the square it is transparent, so that any tray's own colour shows there. The tray
// facilities show it, and the build writes it out as the program's icon files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandrel::tray {

using Rgba = std::array<std::uint8_t, 4>;

// Straight (not premultiplied) RGBA, 8 bits a channel, rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    Rgba pixel(int x, int y) const;
};

inline constexpr int ICON_SIZE = 64;
inline constexpr Rgba ICON_BACKGROUND = {0, 0, 0, 0};  // transparent
inline constexpr Rgba ICON_SQUARE = {108, 140, 255, 255};
inline constexpr Rgba ICON_ARROW = {255, 255, 255, 255};

// The 64 x 64 icon. Edges are not smoothed: every pixel takes exactly one of the three colours.
Image make_icon_image();

// The same picture at another size (16, 32, 256, ...), for icon themes and installers. Each
// pixel averages 4 x 4 samples of the 64-pixel design, its colour weighted by alpha, so edges
// are smoothed and fade out without darkening; at 64 it equals make_icon_image().
Image make_icon_image(int size);

}  // namespace tandrel::tray
