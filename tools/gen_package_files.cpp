// Writes the files that the install rules and the packages ship beside the executable: the
// icon as PNGs in the hicolor theme layout, as a .ico and as a .icns, and the systemd user
// unit, all from the program's own code so that they never drift from it; also the browser
// page's home-screen icons (web/icon-192.png, web/icon-512.png), which
// scripts/make-page-icons.sh copies into src/web/page/.
//
//   tandrel_gen_package_files OUT_DIR INSTALLED_EXECUTABLE [--rgba RGBA_DIR]
//
// --rgba also writes each size's pixels raw (tandrel-<size>.rgba), for the tests that decode
// the written files with other tools and compare.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "autostart/formats.hpp"
#include "packaging/icon_containers.hpp"
#include "packaging/png.hpp"
#include "tray/icon_image.hpp"

namespace {

namespace fs = std::filesystem;
using tandrel::tray::Image;
using tandrel::tray::make_icon_image;

// What a menu, a file manager and a panel ask a theme for.
const std::vector<int> THEME_SIZES = {16, 24, 32, 48, 64, 128, 256};
const std::vector<int> ICNS_SIZES = {16, 32, 64, 128, 256, 512};
// What a phone's home screen asks a web page's manifest for.
const std::vector<int> PAGE_ICON_SIZES = {192, 512};

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<Image> images(const std::vector<int>& sizes) {
    std::vector<Image> out;
    for (int size : sizes)
        out.push_back(make_icon_image(size));
    return out;
}

int usage() {
    std::cerr << "usage: tandrel_gen_package_files OUT_DIR INSTALLED_EXECUTABLE [--rgba DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--rgba")) return usage();
    const fs::path out = args[0];
    const std::string executable = args[1];
    try {
        for (int size : THEME_SIZES) {
            const std::string folder = std::to_string(size) + "x" + std::to_string(size);
            write_file(out / "icons" / "hicolor" / folder / "apps" / "tandrel.png",
                       tandrel::tools::encode_png(make_icon_image(size)));
        }
        for (int size : PAGE_ICON_SIZES)
            write_file(out / "web" / ("icon-" + std::to_string(size) + ".png"),
                       tandrel::tools::encode_png(make_icon_image(size)));
        write_file(out / "tandrel.ico",
                   tandrel::tools::encode_ico(images(tandrel::tools::ICO_SIZES)));
        write_file(out / "tandrel.icns", tandrel::tools::encode_icns(images(ICNS_SIZES)));
        write_text(out / tandrel::autostart::detail::LINUX_UNIT_NAME,
                   tandrel::autostart::detail::linux_unit_contents({executable}));
        if (args.size() == 4) {
            for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
                write_file(fs::path(args[3]) / ("tandrel-" + std::to_string(size) + ".rgba"),
                           make_icon_image(size).pixels);
        }
    } catch (const std::exception& error) {
        std::cerr << "tandrel_gen_package_files: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
