// Objective-C++ with manual retain and release: no ARC, no @autoreleasepool, no blocks, so
// that the same code builds for macOS and against GNUstep.
#import <AppKit/AppKit.h>

#include "tray/appkit/status_item.hpp"

#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "tray/appkit/notifications.hpp"
#include "tray/tray_log.hpp"

namespace tandrel::tray::appkit {
namespace {

// The picture's size in the menu bar, in points.
constexpr CGFloat BAR_ICON_POINTS = 18.0;

// How often the loop looks whether Ctrl-C or SIGTERM has arrived: the signal handler may only
// set a flag, which the loop looks at between events (and a timer while the menu is open).
constexpr NSTimeInterval INTERRUPT_CHECK_SECONDS = 0.2;

NSString* ns(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()];
}

}  // namespace

class StatusItemIcon;

}  // namespace tandrel::tray::appkit

// Receives the menu's clicks and its "about to open" call for the icon.
@interface TandrelTrayTarget : NSObject {
    void* icon_;  // the StatusItemIcon
}
- (id)initWithIcon:(void*)icon;
- (void)fire:(id)sender;
- (void)menuNeedsUpdate:(NSMenu*)menu;
- (void)checkInterrupt:(NSTimer*)timer;
@end

// The application's delegate while an icon lives: -[NSApplication terminate:] (logout, a
// "quit" Apple event, Activity Monitor's Quit) calls applicationWillTerminate: before it exits
// the process, and the icon runs the same ordered stop there as after Quit.
@interface TandrelAppDelegate : NSObject {
    void* icon_;  // the StatusItemIcon (a C++ type the Objective-C encoding cannot describe)
}
- (id)initWithIcon:(void*)icon;
- (void)applicationWillTerminate:(NSNotification*)notification;
@end

namespace tandrel::tray::appkit {

class StatusItemIcon final : public TrayIcon {
  public:
    StatusItemIcon(IconLook look, NSStatusBar* bar) : look_(std::move(look)) {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        try {
            build(bar);
        } catch (...) {
            [pool release];
            release_all();
            throw;
        }
        [pool release];
    }

    ~StatusItemIcon() override {
        release_all();
        log_waiting_notifications();
    }

    // The application's event loop, run here rather than by [NSApp run] so that it can look
    // for Ctrl-C and SIGTERM (launchctl unload) between events: the signal handler may only
    // set a flag. A stop() before the loop runs ends it at once; Ctrl-C and SIGTERM end it as
    // Quit does, also while the menu is open (a timer looks then).
    void run() override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        NSTimer* watch = [[NSTimer timerWithTimeInterval:INTERRUPT_CHECK_SECONDS
                                                  target:target_
                                                selector:@selector(checkInterrupt:)
                                                userInfo:nil
                                                 repeats:YES] retain];
        NSRunLoop* loop = [NSRunLoop currentRunLoop];
        [loop addTimer:watch forMode:NSEventTrackingRunLoopMode];
        [loop addTimer:watch forMode:NSModalPanelRunLoopMode];
#ifndef GNUSTEP
        // GNUstep's waits for its desktop services, which a private X server does not have.
        [NSApp finishLaunching];
#endif
        [pool release];
        check_interrupt();
        while (!stopped_) {
            pool = [[NSAutoreleasePool alloc] init];
            NSEvent* event = [NSApp
                nextEventMatchingMask:NSUIntegerMax
                            untilDate:[NSDate dateWithTimeIntervalSinceNow:INTERRUPT_CHECK_SECONDS]
                               inMode:NSDefaultRunLoopMode
                              dequeue:YES];
            if (event != nil) [NSApp sendEvent:event];
            check_interrupt();
            [pool release];
        }
        [watch invalidate];
        [watch release];
    }

    void check_interrupt() {
        if (!stopped_ && platform::interrupt_requested()) stop();
    }

    void refresh_menu() override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        for (const auto& [native, item] : titled_)
            [native setTitle:ns(item->text())];
        [pool release];
    }

    void notify(const std::string& message, const std::string& title) override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        if (!post_notification(message, title)) {
            // No notification centre for this program: the console is the only place left.
            tray_log().info("notification: ", title, ": ", message);
        }
        [pool release];
    }

    void on_exit_from_outside(std::function<void()> before_exit) override {
        before_exit_ = std::move(before_exit);
    }

    // The application is about to exit the process: the ordered stop runs once, now.
    void exiting() {
        stopped_ = true;
        std::function<void()> before_exit = std::move(before_exit_);
        before_exit_ = nullptr;
        if (!before_exit) return;
        try {
            before_exit();
        } catch (const std::exception& e) {
            tray_log().error("stopping before the exit failed: ", e.what());
        }
    }

    // Ends the loop after the event being handled, closing the menu if it is open.
    void stop() override {
        stopped_ = true;
        // (Not every AppKit has -cancelTracking: GNUstep lacks it.)
        if ([menu_ respondsToSelector:@selector(cancelTracking)])
            [menu_ performSelector:@selector(cancelTracking)];
    }

    // A click on the item with this tag. A failing action is logged and the loop goes on.
    void fire(NSInteger tag) {
        if (tag < 0 || static_cast<std::size_t>(tag) >= actions_.size()) return;
        try {
            actions_[static_cast<std::size_t>(tag)]->action(*this);
        } catch (const std::exception& e) {
            tray_log().error("menu action failed: ", e.what());
        }
    }

    NSMenu* menu() const {
        return menu_;
    }
    NSImage* image() const {
        return image_;
    }

  private:
    void build(NSStatusBar* bar) {
        [NSApplication sharedApplication];
        target_ = [[TandrelTrayTarget alloc] initWithIcon:this];
        // The delegate of an application that has none (a host may have its own).
        if ([NSApp delegate] == nil) {
            delegate_ = [[TandrelAppDelegate alloc] initWithIcon:this];
            [NSApp setDelegate:static_cast<id>(delegate_)];
        }
        image_ = make_image(look_.image);
        menu_ = [[NSMenu alloc] initWithTitle:ns(look_.title)];
        [menu_ setDelegate:static_cast<id>(target_)];
        fill(menu_, look_.menu);
        if (bar == nil) return;
        item_ = [[bar statusItemWithLength:NSVariableStatusItemLength] retain];
        if (item_ == nil) throw std::runtime_error("the status bar gave no status item");
        bar_ = [bar retain];
        // The item's button carries the picture and the tooltip; it highlights by itself.
        id button = [item_ performSelector:@selector(button)];
        if (button == nil) throw std::runtime_error("the status item has no button");
        [button setImage:image_];
        [button setToolTip:ns(look_.title)];
        [item_ setMenu:menu_];
    }

    // The picture at full resolution, shown at menu-bar size.
    static NSImage* make_image(const Image& picture) {
        NSBitmapImageRep* rep =
            [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:NULL
                                                    pixelsWide:picture.width
                                                    pixelsHigh:picture.height
                                                 bitsPerSample:8
                                               samplesPerPixel:4
                                                      hasAlpha:YES
                                                      isPlanar:NO
                                                colorSpaceName:NSDeviceRGBColorSpace
                                                   bytesPerRow:picture.width * 4
                                                  bitsPerPixel:32];
        std::memcpy([rep bitmapData], picture.pixels.data(), picture.pixels.size());
        NSImage* image =
            [[NSImage alloc] initWithSize:NSMakeSize(BAR_ICON_POINTS, BAR_ICON_POINTS)];
        [image addRepresentation:rep];
        [rep release];
        return image;
    }

    void fill(NSMenu* menu, const Menu& items) {
        [menu setAutoenablesItems:NO];
        for (const MenuItem& item : items) {
            if (item.separator) {
                [menu addItem:[NSMenuItem separatorItem]];
                continue;
            }
            NSMenuItem* native = [[NSMenuItem alloc] initWithTitle:ns(item.text())
                                                            action:NULL
                                                     keyEquivalent:@""];
            if (item.action) {
                [native setAction:@selector(fire:)];
                [native setTarget:target_];
                [native setTag:static_cast<NSInteger>(actions_.size())];
                actions_.push_back(&item);
            }
            [native setEnabled:item.enabled ? YES : NO];
            titled_.emplace_back(native, &item);
            if (!item.submenu.empty()) {
                NSMenu* sub = [[NSMenu alloc] initWithTitle:ns(item.text())];
                fill(sub, item.submenu);
                [menu setSubmenu:sub forItem:native];
                [sub release];
            }
            [menu addItem:native];
            [native release];
        }
    }

    void release_all() {
        if (delegate_ != nil && [NSApp delegate] == static_cast<id>(delegate_))
            [NSApp setDelegate:nil];
        [delegate_ release];
        delegate_ = nil;
        if (item_ != nil) [bar_ removeStatusItem:item_];
        [item_ release];
        item_ = nil;
        [bar_ release];
        bar_ = nil;
        [menu_ setDelegate:nil];
        [menu_ release];
        menu_ = nil;
        [image_ release];
        image_ = nil;
        [target_ release];
        target_ = nil;
    }

    IconLook look_;
    NSStatusBar* bar_ = nil;
    NSStatusItem* item_ = nil;
    NSMenu* menu_ = nil;
    NSImage* image_ = nil;
    TandrelTrayTarget* target_ = nil;
    TandrelAppDelegate* delegate_ = nil;
    std::function<void()> before_exit_;
    std::vector<const MenuItem*> actions_;                         // by tag
    std::vector<std::pair<NSMenuItem*, const MenuItem*>> titled_;  // held by the menu
    bool stopped_ = false;
};

namespace {

class AppKitFacility final : public TrayFacility {
  public:
    std::optional<std::string> missing() const override {
        if (NSClassFromString(@"NSStatusBar") == nil)
            return std::string("AppKit has no status bar");
        return std::nullopt;
    }
    std::string install_hint() const override {
        return "nothing to install on macOS; AppKit is part of the system";
    }
    std::unique_ptr<TrayIcon> create_icon(IconLook look) override {
        NSApplication* application = [NSApplication sharedApplication];
        NSStatusBar* bar = [NSStatusBar systemStatusBar];
        if (application == nil || bar == nil) throw std::runtime_error("AppKit has no status bar");
        return make_icon(std::move(look), bar);
    }
};

}  // namespace

std::shared_ptr<TrayFacility> make_facility() {
    return std::make_shared<AppKitFacility>();
}

std::unique_ptr<TrayIcon> make_icon(IconLook look, NSStatusBar* bar) {
    return std::make_unique<StatusItemIcon>(std::move(look), bar);
}

NSMenu* menu_of(TrayIcon& icon) {
    auto* status = dynamic_cast<StatusItemIcon*>(&icon);
    return status ? status->menu() : nil;
}

NSImage* image_of(TrayIcon& icon) {
    auto* status = dynamic_cast<StatusItemIcon*>(&icon);
    return status ? status->image() : nil;
}

}  // namespace tandrel::tray::appkit

@implementation TandrelAppDelegate

- (id)initWithIcon:(void*)icon {
    self = [super init];
    if (self != nil) icon_ = icon;
    return self;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
    (void)notification;
    static_cast<tandrel::tray::appkit::StatusItemIcon*>(icon_)->exiting();
}

@end

@implementation TandrelTrayTarget

- (id)initWithIcon:(void*)icon {
    self = [super init];
    if (self != nil) icon_ = icon;
    return self;
}

- (void)fire:(id)sender {
    static_cast<tandrel::tray::appkit::StatusItemIcon*>(icon_)->fire([sender tag]);
}

- (void)menuNeedsUpdate:(NSMenu*)menu {
    (void)menu;
    static_cast<tandrel::tray::appkit::StatusItemIcon*>(icon_)->refresh_menu();
}

- (void)checkInterrupt:(NSTimer*)timer {
    (void)timer;
    static_cast<tandrel::tray::appkit::StatusItemIcon*>(icon_)->check_interrupt();
}

@end
