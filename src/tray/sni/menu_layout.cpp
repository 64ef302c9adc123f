#include "tray/sni/menu_layout.hpp"

namespace tandrel::tray::sni {

MenuLayout::MenuLayout(const Menu& menu) {
    entries_.push_back(LayoutEntry{});
    add(menu, 0);
    recompute();
    revision_ = 1;
}

void MenuLayout::add(const Menu& menu, int parent) {
    for (const MenuItem& item : menu) {
        const int id = static_cast<int>(entries_.size());
        LayoutEntry entry;
        entry.id = id;
        entry.item = &item;
        entries_.push_back(std::move(entry));
        entries_[static_cast<std::size_t>(parent)].children.push_back(id);
        if (item.is_default && !default_id_) default_id_ = id;
        add(item.submenu, id);
    }
}

bool MenuLayout::recompute() {
    bool changed = false;
    for (LayoutEntry& entry : entries_) {
        if (entry.item == nullptr || entry.item->separator || !entry.item->text) continue;
        std::string label = menu_label(entry.item->text());
        if (label != entry.label) {
            entry.label = std::move(label);
            changed = true;
        }
    }
    if (changed) ++revision_;
    return changed;
}

const LayoutEntry* MenuLayout::find(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= entries_.size()) return nullptr;
    return &entries_[static_cast<std::size_t>(id)];
}

std::string menu_label(const std::string& text) {
    std::string label;
    for (const char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

}  // namespace tandrel::tray::sni
