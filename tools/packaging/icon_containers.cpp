#include "packaging/icon_containers.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "packaging/png.hpp"

namespace tandrel::tools {
namespace {

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_le16(out, value & 0xffffu);
    put_le16(out, value >> 16);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void check_square(const tray::Image& image, int largest) {
    if (image.width != image.height || image.width < 1 || image.width > largest)
        throw std::invalid_argument("no icon entry for an image of " + std::to_string(image.width) +
                                    " x " + std::to_string(image.height));
}

// A device-independent bitmap as .ico files hold it: the header gives twice the height (the
// colour rows and the mask rows), the rows run from the bottom, the channels are B, G, R, A.
std::vector<std::uint8_t> ico_bitmap(const tray::Image& image) {
    const auto size = static_cast<std::uint32_t>(image.width);
    std::vector<std::uint8_t> out;
    put_le32(out, 40);        // header size
    put_le32(out, size);      // width
    put_le32(out, size * 2);  // height of colour and mask together
    put_le16(out, 1);         // planes
    put_le16(out, 32);        // bits a pixel
    put_le32(out, 0);         // uncompressed
    put_le32(out, 0);         // image size, may be 0 when uncompressed
    put_le32(out, 0);         // horizontal resolution
    put_le32(out, 0);         // vertical resolution
    put_le32(out, 0);         // colours used
    put_le32(out, 0);         // important colours
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const tray::Rgba c = image.pixel(x, y);
            out.insert(out.end(), {c[2], c[1], c[0], c[3]});
        }
    }
    // The mask: one bit a pixel, rows padded to 32 bits, from the bottom as well. The alpha
    // channel rules; the bit is set where it is fully transparent, for readers that use the mask.
    const std::size_t mask_row = ((size + 31) / 32) * 4;
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(mask_row, 0);
        for (int x = 0; x < image.width; ++x)
            if (image.pixel(x, y)[3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

const char* icns_type(int size) {
    switch (size) {
        case 16:
            return "icp4";
        case 32:
            return "icp5";
        case 64:
            return "icp6";
        case 128:
            return "ic07";
        case 256:
            return "ic08";
        case 512:
            return "ic09";
        case 1024:
            return "ic10";
        default:
            break;
    }
    throw std::invalid_argument("no .icns type for " + std::to_string(size) + " pixels");
}

}  // namespace

std::vector<std::uint8_t> encode_ico(const std::vector<tray::Image>& images) {
    std::vector<std::vector<std::uint8_t>> entries;
    for (const tray::Image& image : images) {
        check_square(image, 256);
        entries.push_back(image.width == 256 ? encode_png(image) : ico_bitmap(image));
    }
    std::vector<std::uint8_t> out;
    put_le16(out, 0);  // reserved
    put_le16(out, 1);  // an icon, not a cursor
    put_le16(out, static_cast<std::uint32_t>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto size = static_cast<std::uint8_t>(images[i].width == 256 ? 0 : images[i].width);
        out.insert(out.end(), {size, size, 0, 0});  // 0 stands for 256; no palette; reserved
        put_le16(out, 1);                           // planes
        put_le16(out, 32);                          // bits a pixel
        put_le32(out, static_cast<std::uint32_t>(entries[i].size()));
        put_le32(out, static_cast<std::uint32_t>(offset));
        offset += entries[i].size();
    }
    for (const auto& entry : entries)
        out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

std::vector<std::uint8_t> encode_icns(const std::vector<tray::Image>& images) {
    std::vector<std::uint8_t> body;
    for (const tray::Image& image : images) {
        check_square(image, 1024);
        const char* type = icns_type(image.width);
        const std::vector<std::uint8_t> png = encode_png(image);
        body.insert(body.end(), type, type + 4);
        put_be32(body, static_cast<std::uint32_t>(png.size() + 8));
        body.insert(body.end(), png.begin(), png.end());
    }
    std::vector<std::uint8_t> out = {'i', 'c', 'n', 's'};
    put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace tandrel::tools
