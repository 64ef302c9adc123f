// A private X server as the AppKit tests see it: a black root window, the pointer, and
// screenshots of one square of the screen.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay;

namespace tandrel::testing {

struct Pixel {
    int red = 0, green = 0, blue = 0;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p);

// Whether each channel is within `tolerance` of the given one.
bool near(const Pixel& p, int red, int green, int blue, int tolerance = 8);
bool whitish(const Pixel& p);
bool dark(const Pixel& p);

// A box in screen coordinates, both corners included.
struct Box {
    int left, top, right, bottom;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    double centre_x() const { return (left + right) / 2.0; }
    double centre_y() const { return (top + bottom) / 2.0; }
};

std::ostream& operator<<(std::ostream& out, const Box& b);

// A screenshot of one square of the screen.
class Shot {
  public:
    Shot(int left, int top, int size);
    Pixel& set(int x, int y);
    // At screen coordinates; dark outside the shot.
    Pixel at(int x, int y) const;
    // The smallest box around every pixel that is not dark; nothing when all are.
    std::optional<Box> lit() const;
    // Whether any pixel within `radius` of (x, y) satisfies `test`.
    bool any_near(int x, int y, int radius, const std::function<bool(const Pixel&)>& test) const;

  private:
    int left_, top_, size_;
    std::vector<Pixel> pixels_;
};

class Screen {
  public:
    // Connects to `display`, paints its root window black, and takes shots of the square of
    // side `size` whose top-left corner is (left, top).
    Screen(const std::string& display, int left, int top, int size);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void warp_pointer(int x, int y);
    Shot shot();
    // Takes shots until one satisfies `done` or `seconds` pass; the last one.
    Shot shot_when(const std::function<bool(const Shot&)>& done, double seconds = 30.0);

  private:
    _XDisplay* display_;
    int left_, top_, size_;
};

}  // namespace tandrel::testing
