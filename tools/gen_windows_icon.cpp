// Writes the program's .ico for the resources of the Windows build, which is cross-compiled and
// so cannot run tandrel_gen_package_files; the host compiler builds this from the same code.
//
//   tandrel_gen_windows_icon OUT_FILE
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

#include "packaging/icon_containers.hpp"
#include "tray/icon_image.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tandrel_gen_windows_icon OUT_FILE\n";
        return 2;
    }
    try {
        std::vector<tandrel::tray::Image> images;
        for (int size : tandrel::tools::ICO_SIZES)
            images.push_back(tandrel::tray::make_icon_image(size));
        const std::vector<std::uint8_t> bytes = tandrel::tools::encode_ico(images);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "tandrel_gen_windows_icon: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
