// The QR code of the page's address, drawn by the qrcodegen library.
#pragma once

#include <string>
#include <vector>

namespace tandrel::web {

// The modules of the QR code of `text` (error correction level M or better), one string per
// row, '#' dark and ' ' light, without a quiet zone.
std::vector<std::string> qr_modules(const std::string& text);

// The code for a terminal, as terminal tools print it: two rows of modules per line in
// half-block characters, light modules drawn (a dark terminal shows it as printed), with a
// light border of two modules; lines end with a line feed.
std::string qr_terminal_text(const std::string& text);

// The code as an SVG picture, dark modules black on white, `module_pixels` to a module and a
// border of four modules.
std::string qr_svg(const std::string& text, int module_pixels = 8);

}  // namespace tandrel::web
