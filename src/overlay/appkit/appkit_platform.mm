// The overlay helper's desktop on AppKit: an accessory application, a transparent,
// click-through borderless window at the display shield's level with the cursor view as its
// content, a repeating timer for the tick, and the system cursor through CoreGraphics.
// Objective-C++ with manual retain and release, valid for macOS and for GNUstep.
#import <AppKit/AppKit.h>

#include "overlay/appkit/appkit_platform.hpp"

#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#import "overlay/appkit/cursor_view.h"
#include "overlay/window_server.hpp"

// Declared here because not every AppKit has it (GNUstep does not); it is called only where it
// exists.
@interface NSApplication (TandrelActivationPolicy)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)policy;
@end

namespace {

// The window's collection behaviour: on every Space, stationary, left out of window cycling,
// beside full-screen windows.
constexpr NSUInteger COLLECTION_BEHAVIOR = 1 | 16 | 64 | 256;

}  // namespace

// The timer's target: each firing runs the helper's tick.
@interface Ticker : NSObject {
    const std::function<void()>* tick_;
}
- (id)initWithTick:(const std::function<void()>*)tick;
- (void)tick:(NSTimer*)timer;
@end

@implementation Ticker

- (id)initWithTick:(const std::function<void()>*)tick {
    self = [super init];
    if (self != nil) tick_ = tick;
    return self;
}

- (void)tick:(NSTimer*)timer {
    (void)timer;
    (*tick_)();
}

@end

namespace tandrel::overlay {
namespace {

// Loading AppKit fails with an Objective-C exception (GNUstep: no X server). g++ cannot catch
// those in Objective-C++ frames, so the failure is reported from the uncaught-exception
// handler, which ends the process as a helper without its toolkit ends.
void toolkit_unavailable(NSException* exception) {
    const char* reason = [[exception reason] UTF8String];
    report_toolkit_unavailable(ToolkitUnavailable("AppKit", reason ? reason : "unknown error"),
                               std::cerr);
    std::_Exit(TOOLKIT_UNAVAILABLE_STATUS);
}

class AppKitPlatform final : public HelperPlatform {
  public:
    explicit AppKitPlatform(const platform::macos::Frameworks& frameworks)
        : frameworks_(frameworks) {}

    ~AppKitPlatform() override {
        hold_activity(false);
        [view_ release];
        [window_ release];
    }

    void start_application() override {
        if ([NSApp respondsToSelector:@selector(setActivationPolicy:)]) {
            [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
        }
    }

    void enable_background_cursor_hide(std::ostream& err) override {
        overlay::enable_background_cursor_hide(frameworks_, err);
    }

    void create_window(const OverlayState& state) override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        const NSRect canvas = NSMakeRect(0, 0, CANVAS, CANVAS);
        window_ = [[NSWindow alloc] initWithContentRect:canvas
                                              styleMask:NSWindowStyleMaskBorderless
                                                backing:NSBackingStoreBuffered
                                                  defer:NO];
        [window_ setReleasedWhenClosed:NO];
        [window_ setOpaque:NO];
        [window_ setBackgroundColor:[NSColor clearColor]];
        [window_ setHasShadow:NO];
        [window_ setIgnoresMouseEvents:YES];
        [window_ setLevel:overlay_window_level(frameworks_)];
        [window_ setCollectionBehavior:COLLECTION_BEHAVIOR];
        view_ = [[CursorView alloc] initWithFrame:canvas state:&state];
        [window_ setContentView:view_];
        [pool release];
    }

    void run(const std::function<void()>& tick) override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        Ticker* ticker = [[Ticker alloc] initWithTick:&tick];
        [NSTimer scheduledTimerWithTimeInterval:TICK_SECONDS
                                         target:ticker
                                       selector:@selector(tick:)
                                       userInfo:nil
                                        repeats:YES];
        [ticker release];  // the timer keeps its target
        [pool release];
        [NSApp run];
    }

    // Terminating ends the process; returning means the application refused.
    void terminate() override {
        [NSApp terminate:nil];
        throw std::runtime_error("the application did not terminate");
    }

    bool window_visible() override { return [window_ isVisible]; }
    void show_window() override { [window_ orderFrontRegardless]; }
    void hide_window() override { [window_ orderOut:nil]; }
    void move_window(ScreenPoint origin) override {
        [window_ setFrameOrigin:NSMakePoint(origin.x, origin.y)];
    }
    ScreenPoint pointer_location() override {
        const NSPoint location = [NSEvent mouseLocation];
        return {location.x, location.y};
    }
    void request_redraw() override { [view_ setNeedsDisplay:YES]; }
    bool hide_cursor() override { return hide_system_cursor(frameworks_); }
    void show_cursor() override { show_system_cursor(frameworks_); }

    void hold_activity(bool held) override {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        NSProcessInfo* info = [NSProcessInfo processInfo];
        if (held && activity_ == nil &&
            [info respondsToSelector:@selector(beginActivityWithOptions:reason:)]) {
            const NSActivityOptions options =
                NSActivityUserInitiatedAllowingIdleSystemSleep | NSActivityLatencyCritical;
            activity_ =
                [[info beginActivityWithOptions:options
                                         reason:@"Tandrel draws the phone's cursor"] retain];
        } else if (!held && activity_ != nil) {
            [info endActivity:activity_];
            [activity_ release];
            activity_ = nil;
        }
        [pool release];
    }

  private:
    const platform::macos::Frameworks& frameworks_;
    id activity_ = nil;  // held while a glyph is shown
    NSWindow* window_ = nil;
    CursorView* view_ = nil;
};

}  // namespace

std::unique_ptr<HelperPlatform> load_appkit_platform(
    const platform::macos::Frameworks& frameworks) {
    NSUncaughtExceptionHandler* previous = NSGetUncaughtExceptionHandler();
    NSSetUncaughtExceptionHandler(toolkit_unavailable);
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [NSApplication sharedApplication];
    [pool release];
    NSSetUncaughtExceptionHandler(previous);
    return std::make_unique<AppKitPlatform>(frameworks);
}

}  // namespace tandrel::overlay
