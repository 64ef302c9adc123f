// What the tray run mode and its menu need of a tray-icon facility: an icon with a name, a
// title, a picture and a menu; a blocking icon loop; refreshing the menu's computed texts;
// notifications with a message and a title; stopping the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tray/icon_image.hpp"

namespace tandrel::tray {

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Blocks the calling thread until stop(); a failure inside the loop is thrown from here.
    virtual void run() = 0;
    // Computes every computed text of the menu anew.
    virtual void refresh_menu() = 0;
    // Called from menu actions and also from other threads (a phone that has paired, a later
    // start asking for this copy); must not wait for the loop's thread.
    virtual void notify(const std::string& message, const std::string& title) = 0;
    // Ends run(); may be called from a menu action (on the loop's own thread).
    virtual void stop() = 0;
};

using MenuAction = std::function<void(TrayIcon&)>;
using MenuText = std::function<std::string()>;

// One entry of the menu description. A separator has no text and no action; an item's text is
// asked for whenever the facility builds or refreshes the menu.
struct MenuItem {
    bool separator = false;
    MenuText text;
    bool enabled = true;
    bool is_default = false;  // the icon's default action, where the facility has one
    MenuAction action;        // empty: the item does nothing
    std::vector<MenuItem> submenu;

    static MenuItem make_separator() {
        MenuItem item;
        item.separator = true;
        return item;
    }
    static MenuItem fixed(const std::string& text, MenuAction action) {
        MenuItem item;
        item.text = [text] { return text; };
        item.action = std::move(action);
        return item;
    }
};

using Menu = std::vector<MenuItem>;

// What the icon shows: its name, title (tooltip), picture and menu.
struct IconLook {
    std::string name;
    std::string title;
    Image image;
    Menu menu;
};

class TrayFacility {
  public:
    virtual ~TrayFacility() = default;
    // Why no icon can be shown at all with this facility (a part of it missing), or nothing.
    virtual std::optional<std::string> missing() const = 0;
    // What the user could do to get the missing part.
    virtual std::string install_hint() const = 0;
    // Why no icon can be shown right now (nothing on the desktop to show it), asked before the
    // run starts; nothing when one can, or when only creating the icon can tell.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }
    // Creates the icon; throws std::exception when it cannot (no display, a refusal).
    virtual std::unique_ptr<TrayIcon> create_icon(IconLook look) = 0;
};

}  // namespace tandrel::tray
