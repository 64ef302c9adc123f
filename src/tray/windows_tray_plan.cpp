#include "tray/windows_tray_plan.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tandrel::tray::windows_plan {
namespace {

void add_entries(const Menu& menu, std::vector<MenuEntry>& out, MenuPlan& plan) {
    for (const MenuItem& item : menu) {
        MenuEntry entry;
        if (item.separator) {
            entry.kind = MenuEntry::Kind::separator;
            out.push_back(std::move(entry));
            continue;
        }
        entry.text = menu_text(item.text ? item.text() : std::string());
        entry.grayed = !item.enabled;
        if (!item.submenu.empty()) {
            entry.kind = MenuEntry::Kind::submenu;
            add_entries(item.submenu, entry.entries, plan);
        } else {
            plan.items.push_back(&item);
            entry.id = static_cast<unsigned>(plan.items.size());
            if (item.is_default && plan.default_id == 0) plan.default_id = entry.id;
        }
        out.push_back(std::move(entry));
    }
}

// The pixels of `image` whose centres lie in [low, high) along one axis of a target pixel.
struct Span {
    int first;
    int last;  // exclusive
};

Span source_span(int target, int target_size, int source_size) {
    const double scale = static_cast<double>(source_size) / target_size;
    // Source pixel i has its centre at i + 0.5; it belongs to the target pixel whose
    // footprint [target * scale, (target + 1) * scale) holds that centre.
    int first = static_cast<int>(std::ceil(target * scale - 0.5));
    int last = static_cast<int>(std::ceil((target + 1) * scale - 0.5));
    first = std::clamp(first, 0, source_size - 1);
    last = std::clamp(last, first + 1, source_size);
    return {first, last};
}

// The average of the pixels in the block, colour weighted by alpha so that transparent
// pixels lend no colour.
Rgba average(const Image& image, Span xs, Span ys) {
    double red = 0, green = 0, blue = 0, alpha = 0;
    int count = 0;
    for (int y = ys.first; y < ys.last; ++y) {
        for (int x = xs.first; x < xs.last; ++x) {
            const Rgba p = image.pixel(x, y);
            red += p[0] * p[3];
            green += p[1] * p[3];
            blue += p[2] * p[3];
            alpha += p[3];
            ++count;
        }
    }
    if (alpha == 0) return {0, 0, 0, 0};
    auto channel = [alpha](double sum) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(sum / alpha, 0.0, 255.0)));
    };
    return {channel(red), channel(green), channel(blue),
            static_cast<std::uint8_t>(std::lround(alpha / count))};
}

}  // namespace

const MenuItem* MenuPlan::item(unsigned id) const {
    if (id == 0 || id > items.size()) return nullptr;
    return items[id - 1];
}

MenuPlan plan_menu(const Menu& menu) {
    MenuPlan plan;
    add_entries(menu, plan.entries, plan);
    return plan;
}

std::string menu_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

int mask_row_bytes(int size) {
    return (size + 15) / 16 * 2;
}

IconBitmap icon_bitmap(const Image& image, int size) {
    if (image.width < 1 || image.width != image.height ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        throw std::invalid_argument("an icon needs a square picture");
    if (size < 1) throw std::invalid_argument("an icon needs a size of at least one pixel");
    IconBitmap icon;
    icon.size = size;
    icon.bgra.resize(static_cast<std::size_t>(size) * size * 4);
    const int row_bytes = mask_row_bytes(size);
    icon.mask.assign(static_cast<std::size_t>(row_bytes) * size, 0);
    for (int y = 0; y < size; ++y) {
        const Span ys = source_span(y, size, image.height);
        for (int x = 0; x < size; ++x) {
            const Rgba p = average(image, source_span(x, size, image.width), ys);
            std::uint8_t* out = &icon.bgra[(static_cast<std::size_t>(y) * size + x) * 4];
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            out[3] = p[3];
            if (p[3] == 0) {
                icon.mask[static_cast<std::size_t>(y) * row_bytes + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return icon;
}

}  // namespace tandrel::tray::windows_plan
