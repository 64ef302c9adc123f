// Objective-C++ with manual retain and release: no ARC, no @autoreleasepool, no blocks, so
// that the same code builds for macOS and against GNUstep.
#import <AppKit/AppKit.h>

#include "tray/appkit/status_item.hpp"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tray/tray_log.hpp"

namespace tandrel::tray::appkit {
namespace {

// The picture's size in the menu bar, in points.
constexpr CGFloat BAR_ICON_POINTS = 18.0;

NSString* ns(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()];
}

}  // namespace

class StatusItemIcon;

}  // namespace tandrel::tray::appkit

// The user-notification classes are looked up by name: not every AppKit has them (GNUstep
// built with g++ does not).
@interface NSObject (TandrelUserNotifications)
+ (id)defaultUserNotificationCenter;
- (void)deliverNotification:(id)notification;
- (void)setInformativeText:(NSString*)text;
@end

// Receives the menu's clicks and its "about to open" call for the icon.
@interface TandrelTrayTarget : NSObject {
    tandrel::tray::appkit::StatusItemIcon* icon_;
}
- (id)initWithIcon:(tandrel::tray::appkit::StatusItemIcon*)icon;
- (void)fire:(id)sender;
- (void)menuNeedsUpdate:(NSMenu*)menu;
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

    ~StatusItemIcon() override { release_all(); }

    // A stop() before the loop runs ends it at once.
    void run() override {
        while (!stopped_) {
            NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
            [NSApp run];
            [pool release];
        }
    }

    void refresh_menu() override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        for (const auto& [native, item] : titled_)
            [native setTitle:ns(item->text())];
        [pool release];
    }

    void notify(const std::string& message, const std::string& title) override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        Class note_class = NSClassFromString(@"NSUserNotification");
        Class center_class = NSClassFromString(@"NSUserNotificationCenter");
        id center = center_class ? [center_class defaultUserNotificationCenter] : nil;
        if (note_class != nil && center != nil) {
            id note = [[note_class alloc] init];
            [note setTitle:ns(title)];
            [note setInformativeText:ns(message)];
            [center deliverNotification:note];
            [note release];
        } else {
            // No notification centre in this AppKit: the console is the only place left.
            tray_log().info("notification: ", title, ": ", message);
        }
        [pool release];
    }

    void stop() override {
        stopped_ = true;
        [NSApp stop:nil];
        // stop: takes effect after the event being handled; post one in case there is none.
        NSEvent* wake = [NSEvent otherEventWithType:NSApplicationDefined
                                           location:NSMakePoint(0, 0)
                                      modifierFlags:0
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:0
                                              data1:0
                                              data2:0];
        [NSApp postEvent:wake atStart:NO];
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

    NSMenu* menu() const { return menu_; }
    NSImage* image() const { return image_; }

  private:
    void build(NSStatusBar* bar) {
        [NSApplication sharedApplication];
        target_ = [[TandrelTrayTarget alloc] initWithIcon:this];
        image_ = make_image(look_.image);
        menu_ = [[NSMenu alloc] initWithTitle:ns(look_.title)];
        [menu_ setDelegate:static_cast<id>(target_)];
        fill(menu_, look_.menu);
        if (bar == nil) return;
        item_ = [[bar statusItemWithLength:NSVariableStatusItemLength] retain];
        if (item_ == nil) throw std::runtime_error("the status bar gave no status item");
        bar_ = [bar retain];
        [item_ setImage:image_];
        [item_ setToolTip:ns(look_.title)];
        [item_ setHighlightMode:YES];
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

@implementation TandrelTrayTarget

- (id)initWithIcon:(tandrel::tray::appkit::StatusItemIcon*)icon {
    self = [super init];
    if (self != nil) icon_ = icon;
    return self;
}

- (void)fire:(id)sender {
    icon_->fire([sender tag]);
}

- (void)menuNeedsUpdate:(NSMenu*)menu {
    (void)menu;
    icon_->refresh_menu();
}

@end
