#include "tray/sni/icon_pixmap.hpp"

namespace tandrel::tray::sni {

Pixmap to_pixmap(const Image& image) {
    Pixmap pixmap;
    pixmap.width = image.width;
    pixmap.height = image.height;
    pixmap.argb.reserve(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        pixmap.argb.push_back(image.pixels[i + 3]);
        pixmap.argb.push_back(image.pixels[i]);
        pixmap.argb.push_back(image.pixels[i + 1]);
        pixmap.argb.push_back(image.pixels[i + 2]);
    }
    return pixmap;
}

std::vector<Pixmap> icon_pixmaps() {
    std::vector<Pixmap> pixmaps;
    for (const int size : PIXMAP_SIZES)
        pixmaps.push_back(to_pixmap(make_icon_image(size)));
    return pixmaps;
}

}  // namespace tandrel::tray::sni
