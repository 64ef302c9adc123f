// A private X server for tests and benchmarks: Xvfb on a display number it picks itself
// (never one in use), stopped with the object.
#pragma once

#include <sys/types.h>
#include <string>

namespace tandrel::test {

class Xvfb {
  public:
    // Starts `Xvfb -displayfd ... -nolisten tcp -noreset -screen 0 <width>x<height>x24` and returns
    // once it accepts connections. Throws std::runtime_error when it does not start. With a
    // `display` (":N") it takes that one, as a server started again after one that stopped.
    explicit Xvfb(int width = 1280, int height = 1024, const std::string& display = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // The display name, ":N".
    const std::string& display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Switches the keyboard layout ("us", "de", "fr", "ru") with setxkbmap; throws
    // std::runtime_error when setxkbmap fails.
    void set_layout(const std::string& layout) const;

  private:
    pid_t pid_ = -1;
    std::string display_;
    int width_;
    int height_;
};

}  // namespace tandrel::test
