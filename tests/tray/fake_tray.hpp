// A tray facility for tests: the icon keeps what happens to it in one list of events, in
// order, and its loop runs a script on the calling thread, as a real loop would run the
// user's clicks, until a menu action stops it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tray/facility.hpp"

namespace tandrel::testing {

// The menu as a list of lines: "---" for a separator, "(off) " before a disabled item's text,
// "* " before the default item's, and "> " before each submenu item's.
inline std::vector<std::string> menu_lines(const tray::Menu& menu, const std::string& indent = "") {
    std::vector<std::string> lines;
    for (const tray::MenuItem& item : menu) {
        if (item.separator) {
            lines.push_back(indent + "---");
            continue;
        }
        std::string line = indent;
        if (item.is_default) line += "* ";
        if (!item.enabled) line += "(off) ";
        lines.push_back(line + item.text());
        for (const std::string& sub : menu_lines(item.submenu, indent + "> "))
            lines.push_back(sub);
    }
    return lines;
}

class FakeIcon : public tray::TrayIcon {
  public:
    explicit FakeIcon(tray::Menu menu, std::shared_ptr<std::vector<std::string>> events)
        : menu_(std::move(menu)), events_(std::move(events)) {}

    std::function<void(FakeIcon&)> script;

    void run() override {
        record("run");
        if (script) script(*this);
        if (!stopped_) throw std::runtime_error("the icon loop was never stopped");
    }
    void refresh_menu() override {
        record("refresh");
        refreshed_ = menu_lines(menu_);
    }
    // Also called from the server's threads (a phone that has paired).
    void notify(const std::string& message, const std::string& title) override {
        record("notify " + title + ": " + message);
    }
    void stop() override {
        record("stop");
        stopped_ = true;
    }

    const tray::Menu& menu() const { return menu_; }
    std::vector<std::string> lines() const { return menu_lines(menu_); }
    // The menu's lines as the last refresh computed them.
    const std::vector<std::string>& refreshed() const { return refreshed_; }

    // Fires the enabled item with this text, in the menu or a submenu, as a click would.
    void click(const std::string& text) {
        if (!click_in(menu_, text)) throw std::runtime_error("no enabled item \"" + text + "\"");
    }

  private:
    void record(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_->push_back(event);
    }
    bool click_in(const tray::Menu& menu, const std::string& text) {
        for (const tray::MenuItem& item : menu) {
            if (item.separator) continue;
            if (item.enabled && item.action && item.text() == text) {
                item.action(*this);
                return true;
            }
            if (click_in(item.submenu, text)) return true;
        }
        return false;
    }

    tray::Menu menu_;
    std::mutex mutex_;
    std::shared_ptr<std::vector<std::string>> events_;
    std::vector<std::string> refreshed_;
    bool stopped_ = false;
};

class FakeFacility : public tray::TrayFacility {
  public:
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    std::optional<std::string> missing_reason;
    std::optional<std::string> refusal;  // create_icon throws this
    std::function<void(FakeIcon&)> script;
    // What create_icon was given, and the icon it made (owned by the run).
    std::optional<tray::IconLook> look;
    FakeIcon* icon = nullptr;

    std::optional<std::string> missing() const override { return missing_reason; }
    std::string install_hint() const override { return "the test's tray"; }
    std::unique_ptr<tray::TrayIcon> create_icon(tray::IconLook given) override {
        if (refusal) throw std::runtime_error(*refusal);
        auto made = std::make_unique<FakeIcon>(given.menu, events);
        made->script = script;
        look = std::move(given);
        icon = made.get();
        return made;
    }
};

}  // namespace tandrel::testing
