// Builds without the QR encoder: no code is drawn, and the start-up lines give the address
// and the pairing link alone.
#include "web/qr_text.hpp"

namespace tandrel::web {

std::vector<std::string> qr_modules(const std::string&) {
    return {};
}

std::string qr_terminal_text(const std::string&) {
    return {};
}

std::string qr_svg(const std::string&, int) {
    return {};
}

}  // namespace tandrel::web
