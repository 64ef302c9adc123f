#include "web/qr_text.hpp"

#include <qrcodegen.hpp>

namespace tandrel::web {

std::vector<std::string> qr_modules(const std::string& text) {
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    std::vector<std::string> rows;
    for (int y = 0; y < code.getSize(); ++y) {
        std::string row;
        for (int x = 0; x < code.getSize(); ++x)
            row += code.getModule(x, y) ? '#' : ' ';
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string qr_terminal_text(const std::string& text) {
    constexpr int BORDER = 2;
    const std::vector<std::string> rows = qr_modules(text);
    const int size = static_cast<int>(rows.size());
    auto light = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= size || y >= size) return true;
        return rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == ' ';
    };
    std::string out;
    for (int y = -BORDER; y < size + BORDER; y += 2) {
        for (int x = -BORDER; x < size + BORDER; ++x) {
            const bool top = light(x, y);
            const bool bottom = y + 1 < size + BORDER && light(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

std::string qr_svg(const std::string& text, int module_pixels) {
    constexpr int BORDER = 4;
    const std::vector<std::string> rows = qr_modules(text);
    const int size = static_cast<int>(rows.size()) + 2 * BORDER;
    const std::string side = std::to_string(size * module_pixels);
    std::string path;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] != '#') continue;
            path +=
                "M" + std::to_string(x + BORDER) + "," + std::to_string(y + BORDER) + "h1v1h-1z";
        }
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" + side +
           "\" viewBox=\"0 0 " + std::to_string(size) + " " + std::to_string(size) +
           "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
           "fill=\"#fff\"/><path fill=\"#000\" d=\"" +
           path + "\"/></svg>";
}

}  // namespace tandrel::web
