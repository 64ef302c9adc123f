// The tray-icon facility on AppKit: an NSStatusItem whose button shows the icon's picture and
// title, an NSMenu built from the menu description, notifications through
// UNUserNotificationCenter (a log line where there is none), and a loop that Ctrl-C and
// SIGTERM end as Quit does.
#pragma once

#include <memory>

#include "tray/facility.hpp"

#ifdef __OBJC__
@class NSImage;
@class NSMenu;
@class NSStatusBar;
#endif

namespace tandrel::tray::appkit {

std::shared_ptr<TrayFacility> make_facility();

#ifdef __OBJC__
// An icon with its picture and menu in the given status bar. With a nil bar the icon has its
// picture, menu, loop and notifications but no place on screen (for tests where AppKit has no
// status bar); the facility never makes one.
std::unique_ptr<TrayIcon> make_icon(IconLook look, NSStatusBar* bar);

// The menu and the picture of an icon made here (nil for another kind of icon).
NSMenu* menu_of(TrayIcon& icon);
NSImage* image_of(TrayIcon& icon);
#endif

}  // namespace tandrel::tray::appkit
