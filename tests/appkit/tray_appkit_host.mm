// The tray run mode with the AppKit tray icon, built against GNUstep. GNUstep has no system
// status bar, so the icon is made without a place on screen; at the start of its loop a script
// looks at its picture and menu, clicks items as a user would and finally Quit. What it sees
// goes to standard output, one fact a line.
#import <AppKit/AppKit.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "server/command_line.hpp"
#include "tray/appkit/status_item.hpp"
#include "tray/run_mode.hpp"

namespace {

// Whether the run-at-login entry is in place, as the menu reads it.
bool autostart_installed = false;

std::string text(NSString* string) {
    return string ? std::string([string UTF8String]) : std::string("(nil)");
}

void print_menu(NSMenu* menu, const std::string& indent) {
    for (NSInteger i = 0; i < [menu numberOfItems]; ++i) {
        NSMenuItem* item = [menu itemAtIndex:i];
        if ([item isSeparatorItem]) {
            std::cout << "menu " << indent << "---\n";
            continue;
        }
        std::cout << "menu " << indent << ([item isEnabled] ? "" : "(off) ") << text([item title])
                  << "\n";
        if ([item hasSubmenu]) print_menu([item submenu], indent + "> ");
    }
}

// Clicks the item with this title, in the menu or a submenu; whether there was one.
bool click(NSMenu* menu, const std::string& title) {
    for (NSInteger i = 0; i < [menu numberOfItems]; ++i) {
        NSMenuItem* item = [menu itemAtIndex:i];
        if (text([item title]) == title) {
            [menu performActionForItemAtIndex:i];
            return true;
        }
        if ([item hasSubmenu] && click([item submenu], title)) return true;
    }
    return false;
}

void press(NSMenu* menu, const std::string& title) {
    if (!click(menu, title)) std::cout << "missing " << title << "\n";
}

void print_pixel(NSBitmapImageRep* rep, int x, int y) {
    const unsigned char* p = [rep bitmapData] + (y * [rep bytesPerRow]) + x * 4;
    std::cout << "pixel " << x << "," << y << " " << int(p[0]) << " " << int(p[1]) << " "
              << int(p[2]) << " " << int(p[3]) << "\n";
}

// Looks at the menu and clicks it as a user would, ending with Quit.
void run_script(tandrel::tray::TrayIcon& icon) {
    NSMenu* menu = tandrel::tray::appkit::menu_of(icon);
    NSImage* image = tandrel::tray::appkit::image_of(icon);
    std::cout << "title " << text([menu title]) << "\n";
    NSArray* reps = [image representations];
    if ([reps count] > 0 && [[reps objectAtIndex:0] isKindOfClass:[NSBitmapImageRep class]]) {
        NSBitmapImageRep* rep = [reps objectAtIndex:0];
        std::cout << "image " << [rep pixelsWide] << "x" << [rep pixelsHigh] << " shown at "
                  << int([image size].width) << "\n";
        print_pixel(rep, 0, 0);
        print_pixel(rep, 32, 10);
        print_pixel(rep, 26, 30);
    }
    print_menu(menu, "");
    press(menu, "Rotate code");
    std::cout << "after rotate " << text([[menu itemAtIndex:0] title]) << "\n";
    press(menu, "Copy code");
    press(menu, "Unpair all devices");
    press(menu, "Install at login");
    NSMenuItem* autostart = [menu itemAtIndex:[menu numberOfItems] - 3];
    std::cout << "after install " << text([autostart title]) << "\n";
    // Removed behind the menu's back: the menu about to open computes its texts anew.
    autostart_installed = false;
    [[menu delegate] menuNeedsUpdate:menu];
    std::cout << "after reopening " << text([autostart title]) << "\n";
    // A disabled line has no action: clicking it changes nothing.
    [menu performActionForItemAtIndex:0];
    std::cout << "quitting\n" << std::flush;
    press(menu, "Quit");
}

// The AppKit icon, with the script run at the start of its loop, or left to run until a
// signal ends it.
class ScriptedIcon final : public tandrel::tray::TrayIcon {
  public:
    ScriptedIcon(std::unique_ptr<tandrel::tray::TrayIcon> inner, bool scripted)
        : inner_(std::move(inner)), scripted_(scripted) {}
    void run() override {
        if (scripted_) {
            run_script(*inner_);
        } else {
            std::cout << "looping\n" << std::flush;
        }
        inner_->run();
    }
    void refresh_menu() override { inner_->refresh_menu(); }
    void notify(const std::string& message, const std::string& title) override {
        inner_->notify(message, title);
    }
    void stop() override { inner_->stop(); }

  private:
    std::unique_ptr<tandrel::tray::TrayIcon> inner_;
    bool scripted_;
};

// The AppKit facility's icon without a place in a status bar, with the script or idle.
class UnplacedIconFacility final : public tandrel::tray::TrayFacility {
  public:
    explicit UnplacedIconFacility(bool scripted) : scripted_(scripted) {}
    std::optional<std::string> missing() const override { return inner_->missing(); }
    std::string install_hint() const override { return inner_->install_hint(); }
    std::unique_ptr<tandrel::tray::TrayIcon> create_icon(tandrel::tray::IconLook look) override {
        return std::make_unique<ScriptedIcon>(
            tandrel::tray::appkit::make_icon(std::move(look), nil), scripted_);
    }

  private:
    bool scripted_;
    std::shared_ptr<tandrel::tray::TrayFacility> inner_ = tandrel::tray::appkit::make_facility();
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " unplaced|idle|system [ARGS...]\n";
        return 64;
    }
    const std::string mode = argv[1];
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [NSApplication sharedApplication];

    tandrel::server::OptionalComponents shared;
    shared.install_autostart = [] {
        autostart_installed = true;
        return std::pair{true, std::string("registered at login")};
    };
    shared.uninstall_autostart = [] { return std::pair{true, std::string("removed")}; };
    tandrel::tray::TrayComponents tray;
    if (mode == "system") {
        tray.facility = tandrel::tray::appkit::make_facility();
    } else {
        tray.facility = std::make_shared<UnplacedIconFacility>(mode == "unplaced");
    }
    tray.menu.autostart_installed = [] { return autostart_installed; };
    const tandrel::server::ParseResult parsed =
        tandrel::server::parse_command_line(std::vector<std::string>(argv + 2, argv + argc));
    if (parsed.exit_now) {
        std::cerr << parsed.err;
        return 64;
    }
    const int status = tandrel::tray::run_tray(parsed.options, shared, tray);
    std::cout << "returned " << status << "\n" << std::flush;
    [pool release];
    return status;
}
