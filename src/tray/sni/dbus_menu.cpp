#include "tray/sni/dbus_menu.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tandrel::tray::sni {
namespace {

using platform::dbus::check;

constexpr const char* INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";

DbusMenu& self(void* userdata) {
    return *static_cast<DbusMenu*>(userdata);
}

// Every handler turns a failure to read or write a message into an error reply.
template <typename Body>
int guarded(sd_bus_error* error, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", e.what());
    }
}

int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).get_layout(m); });
}
int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).get_group_properties(m); });
}
int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).get_property(m, error); });
}
int on_event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).event(m, error); });
}
int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).event_group(m, error); });
}
int on_about_to_show(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).about_to_show(m, error); });
}
int on_about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&] { return self(userdata).about_to_show_group(m); });
}

int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void*, sd_bus_error*) {
    const std::string name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", std::uint32_t{3});
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", on_event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

std::vector<std::string> read_names(sd_bus_message* m) {
    std::vector<std::string> names;
    check(sd_bus_message_enter_container(m, 'a', "s"), "read the property names");
    const char* name = nullptr;
    while (check(sd_bus_message_read_basic(m, 's', &name), "read the property names") > 0)
        names.emplace_back(name);
    check(sd_bus_message_exit_container(m), "read the property names");
    return names;
}

std::vector<int> read_ids(sd_bus_message* m) {
    std::vector<int> ids;
    check(sd_bus_message_enter_container(m, 'a', "i"), "read the item ids");
    std::int32_t id = 0;
    while (check(sd_bus_message_read_basic(m, 'i', &id), "read the item ids") > 0)
        ids.push_back(id);
    check(sd_bus_message_exit_container(m), "read the item ids");
    return ids;
}

void append_ids(sd_bus_message* m, const std::vector<int>& ids) {
    check(sd_bus_message_open_container(m, 'a', "i"), "append the item ids");
    for (const int id : ids)
        check(sd_bus_message_append(m, "i", static_cast<std::int32_t>(id)), "append the item ids");
    check(sd_bus_message_close_container(m), "append the item ids");
}

bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

void append_text(sd_bus_message* m, const char* name, const std::string& value) {
    check(sd_bus_message_append(m, "{sv}", name, "s", value.c_str()), "append a property");
}

void append_flag(sd_bus_message* m, const char* name, bool value) {
    check(sd_bus_message_append(m, "{sv}", name, "b", value ? 1 : 0), "append a property");
}

int reply(sd_bus_message* call, const std::function<void(sd_bus_message*)>& append) {
    sd_bus_message* raw = nullptr;
    check(sd_bus_message_new_method_return(call, &raw), "create a reply");
    const platform::dbus::Message message(raw);
    append(raw);
    return sd_bus_send(nullptr, raw, nullptr);
}

}  // namespace

DbusMenu::DbusMenu(platform::dbus::Bus& bus, const Menu& menu, std::function<void(int)> clicked)
    : bus_(bus), layout_(menu), clicked_(std::move(clicked)) {
    check(
        sd_bus_add_object_vtable(bus_.get(), &slot_, MENU_PATH, MENU_INTERFACE, MENU_VTABLE, this),
        "export the menu");
}

DbusMenu::~DbusMenu() {
    sd_bus_slot_unref(slot_);
}

void DbusMenu::refresh() {
    if (!layout_.recompute()) return;
    check(sd_bus_emit_signal(bus_.get(), MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui",
                             layout_.revision(), std::int32_t{0}),
          "announce the new menu texts");
}

void DbusMenu::append_properties(sd_bus_message* m, const LayoutEntry& entry,
                                 const std::vector<std::string>& names) const {
    check(sd_bus_message_open_container(m, 'a', "{sv}"), "append the properties");
    const MenuItem* item = entry.item;
    if (item == nullptr || !item->submenu.empty()) {
        if (wanted(names, "children-display")) append_text(m, "children-display", "submenu");
    }
    if (item != nullptr && item->separator) {
        if (wanted(names, "type")) append_text(m, "type", "separator");
    } else if (item != nullptr) {
        if (wanted(names, "label")) append_text(m, "label", entry.label);
        if (wanted(names, "enabled")) append_flag(m, "enabled", item->enabled);
    }
    check(sd_bus_message_close_container(m), "append the properties");
}

void DbusMenu::append_node(sd_bus_message* m, const LayoutEntry& entry, int depth,
                           const std::vector<std::string>& names) const {
    check(sd_bus_message_open_container(m, 'r', "ia{sv}av"), "append the layout");
    check(sd_bus_message_append(m, "i", static_cast<std::int32_t>(entry.id)), "append the layout");
    append_properties(m, entry, names);
    check(sd_bus_message_open_container(m, 'a', "v"), "append the layout");
    if (depth != 0) {
        for (const int child : entry.children) {
            check(sd_bus_message_open_container(m, 'v', "(ia{sv}av)"), "append the layout");
            append_node(m, *layout_.find(child), depth < 0 ? depth : depth - 1, names);
            check(sd_bus_message_close_container(m), "append the layout");
        }
    }
    check(sd_bus_message_close_container(m), "append the layout");
    check(sd_bus_message_close_container(m), "append the layout");
}

int DbusMenu::get_layout(sd_bus_message* m) {
    std::int32_t parent = 0;
    std::int32_t depth = -1;
    check(sd_bus_message_read(m, "ii", &parent, &depth), "read GetLayout");
    const std::vector<std::string> names = read_names(m);
    const LayoutEntry* entry = layout_.find(parent);
    if (entry == nullptr)
        return sd_bus_reply_method_errorf(m, INVALID_ARGS, "no menu item %d", parent);
    return reply(m, [&](sd_bus_message* out) {
        check(sd_bus_message_append(out, "u", layout_.revision()), "append the revision");
        append_node(out, *entry, depth, names);
    });
}

int DbusMenu::get_group_properties(sd_bus_message* m) {
    const std::vector<int> ids = read_ids(m);
    const std::vector<std::string> names = read_names(m);
    return reply(m, [&](sd_bus_message* out) {
        check(sd_bus_message_open_container(out, 'a', "(ia{sv})"), "append the properties");
        for (const int id : ids) {
            const LayoutEntry* entry = layout_.find(id);
            if (entry == nullptr) continue;
            check(sd_bus_message_open_container(out, 'r', "ia{sv}"), "append the properties");
            check(sd_bus_message_append(out, "i", static_cast<std::int32_t>(id)),
                  "append the properties");
            append_properties(out, *entry, names);
            check(sd_bus_message_close_container(out), "append the properties");
        }
        check(sd_bus_message_close_container(out), "append the properties");
    });
}

int DbusMenu::get_property(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* name = nullptr;
    check(sd_bus_message_read(m, "is", &id, &name), "read GetProperty");
    const LayoutEntry* entry = layout_.find(id);
    const std::string wanted_name = name;
    if (entry == nullptr || entry->item == nullptr || entry->item->separator)
        return sd_bus_error_setf(error, INVALID_ARGS, "no property %s of item %d", name, id);
    if (wanted_name == "label")
        return sd_bus_reply_method_return(m, "v", "s", entry->label.c_str());
    if (wanted_name == "enabled")
        return sd_bus_reply_method_return(m, "v", "b", entry->item->enabled ? 1 : 0);
    return sd_bus_error_setf(error, INVALID_ARGS, "no property %s of item %d", name, id);
}

bool DbusMenu::handle_event(int id, const std::string& event_id) {
    const LayoutEntry* entry = layout_.find(id);
    if (entry == nullptr) return false;
    const MenuItem* item = entry->item;
    if (event_id == "clicked" && item != nullptr && item->enabled && item->action) clicked_(id);
    return true;
}

int DbusMenu::event(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* event_id = nullptr;
    check(sd_bus_message_read(m, "is", &id, &event_id), "read Event");
    if (!handle_event(id, event_id))
        return sd_bus_error_setf(error, INVALID_ARGS, "no menu item %d", id);
    return sd_bus_reply_method_return(m, "");
}

int DbusMenu::event_group(sd_bus_message* m, sd_bus_error* error) {
    std::vector<int> unknown;
    std::size_t count = 0;
    check(sd_bus_message_enter_container(m, 'a', "(isvu)"), "read EventGroup");
    while (check(sd_bus_message_enter_container(m, 'r', "isvu"), "read EventGroup") > 0) {
        std::int32_t id = 0;
        const char* event_id = nullptr;
        check(sd_bus_message_read(m, "is", &id, &event_id), "read EventGroup");
        check(sd_bus_message_skip(m, "vu"), "read EventGroup");
        check(sd_bus_message_exit_container(m), "read EventGroup");
        ++count;
        if (!handle_event(id, event_id)) unknown.push_back(id);
    }
    check(sd_bus_message_exit_container(m), "read EventGroup");
    if (count > 0 && unknown.size() == count)
        return sd_bus_error_set(error, INVALID_ARGS, "none of the menu items exists");
    return reply(m, [&](sd_bus_message* out) { append_ids(out, unknown); });
}

int DbusMenu::about_to_show(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t id = 0;
    check(sd_bus_message_read(m, "i", &id), "read AboutToShow");
    if (layout_.find(id) == nullptr)
        return sd_bus_error_setf(error, INVALID_ARGS, "no menu item %d", id);
    const std::uint32_t before = layout_.revision();
    refresh();
    return sd_bus_reply_method_return(m, "b", layout_.revision() != before ? 1 : 0);
}

int DbusMenu::about_to_show_group(sd_bus_message* m) {
    const std::vector<int> ids = read_ids(m);
    std::vector<int> known;
    std::vector<int> unknown;
    for (const int id : ids)
        (layout_.find(id) != nullptr ? known : unknown).push_back(id);
    const std::uint32_t before = layout_.revision();
    if (!known.empty()) refresh();
    const bool changed = layout_.revision() != before;
    return reply(m, [&](sd_bus_message* out) {
        append_ids(out, changed ? known : std::vector<int>{});
        append_ids(out, unknown);
    });
}

}  // namespace tandrel::tray::sni
