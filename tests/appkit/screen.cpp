#include "appkit/screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tandrel::testing {

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "rgb(" << p.red << ", " << p.green << ", " << p.blue << ")";
}

bool near(const Pixel& p, int red, int green, int blue, int tolerance) {
    return std::abs(p.red - red) <= tolerance && std::abs(p.green - green) <= tolerance &&
           std::abs(p.blue - blue) <= tolerance;
}

bool whitish(const Pixel& p) {
    return p.red > 170 && p.green > 170 && p.blue > 170;
}

bool dark(const Pixel& p) {
    return p.red < 40 && p.green < 40 && p.blue < 40;
}

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "box(" << b.left << ", " << b.top << " .. " << b.right << ", " << b.bottom << ")";
}

Shot::Shot(int left, int top, int size)
    : left_(left), top_(top), size_(size), pixels_(static_cast<std::size_t>(size * size)) {}

Pixel& Shot::set(int x, int y) {
    return pixels_[static_cast<std::size_t>(y * size_ + x)];
}

Pixel Shot::at(int x, int y) const {
    x -= left_;
    y -= top_;
    if (x < 0 || y < 0 || x >= size_ || y >= size_) return {};
    return pixels_[static_cast<std::size_t>(y * size_ + x)];
}

std::optional<Box> Shot::lit() const {
    std::optional<Box> box;
    for (int y = 0; y < size_; ++y) {
        for (int x = 0; x < size_; ++x) {
            if (dark(pixels_[static_cast<std::size_t>(y * size_ + x)])) continue;
            const int sx = x + left_, sy = y + top_;
            if (!box) box = Box{sx, sy, sx, sy};
            box->left = std::min(box->left, sx);
            box->right = std::max(box->right, sx);
            box->top = std::min(box->top, sy);
            box->bottom = std::max(box->bottom, sy);
        }
    }
    return box;
}

bool Shot::any_near(int x, int y, int radius, const std::function<bool(const Pixel&)>& test) const {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (test(at(x + dx, y + dy))) return true;
        }
    }
    return false;
}

Screen::Screen(const std::string& display, int left, int top, int size)
    : display_(XOpenDisplay(display.c_str())), left_(left), top_(top), size_(size) {
    if (!display_) throw std::runtime_error("cannot open " + display);
    const Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, BlackPixel(display_, DefaultScreen(display_)));
    XClearWindow(display_, root);
    XSync(display_, False);
}

Screen::~Screen() {
    XCloseDisplay(display_);
}

void Screen::warp_pointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

Shot Screen::shot() {
    Shot shot(left_, top_, size_);
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), left_, top_, static_cast<unsigned>(size_),
                  static_cast<unsigned>(size_), AllPlanes, ZPixmap);
    if (!image) return shot;
    for (int y = 0; y < size_; ++y) {
        for (int x = 0; x < size_; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            shot.set(x, y) = {static_cast<int>((value >> 16) & 0xFF),
                              static_cast<int>((value >> 8) & 0xFF),
                              static_cast<int>(value & 0xFF)};
        }
    }
    XDestroyImage(image);
    return shot;
}

Shot Screen::shot_when(const std::function<bool(const Shot&)>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    Shot last = shot();
    while (!done(last) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        last = shot();
    }
    return last;
}

}  // namespace tandrel::testing
