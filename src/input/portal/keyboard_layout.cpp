#include "input/portal/keyboard_layout.hpp"

#include <xkbcommon/xkbcommon.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "input/character_keysym.hpp"
#include "input/portal/current_desktop.hpp"
#include "input/portal/key_codes.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace tandrel::input::portal {
namespace {

constexpr double GSETTINGS_TIMEOUT_SECONDS = 3.0;

std::string first_of_list(const std::string& list) {
    return list.substr(0, list.find(','));
}

// The quoted texts of a printed GVariant, in order: "['a', 'b']" gives a, b. GLib quotes a
// string with ' or, when it holds a ' itself, with ", and escapes with a backslash.
std::vector<std::string> quoted_texts(std::string_view printed) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const char quote = printed[i];
        if (quote != '\'' && quote != '"') continue;
        std::string text;
        for (++i; i < printed.size() && printed[i] != quote; ++i) {
            if (printed[i] == '\\' && i + 1 < printed.size()) ++i;
            text.push_back(printed[i]);
        }
        if (i >= printed.size()) break;  // not closed: not a whole text
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string joined(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out.push_back(separator);
        out += part;
    }
    return out;
}

// One gsettings value; nullopt when gsettings is missing or fails.
std::optional<std::string> gsettings_value(const char* key) {
    try {
        platform::RunOptions options;
        options.timeout_seconds = GSETTINGS_TIMEOUT_SECONDS;
        options.err = platform::Output::discard;
        const platform::RunResult run = platform::run_program(
            {"gsettings", "get", "org.gnome.desktop.input-sources", key}, options);
        if (run.timed_out || run.exit_status != 0) return std::nullopt;
        return run.out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<LayoutNames> gnome_layout() {
    const auto sources = gsettings_value("sources");
    if (!sources) return LayoutNames{};
    const auto recent = gsettings_value("mru-sources");
    const std::string& chosen = recent && !quoted_texts(*recent).empty() ? *recent : *sources;
    return layout_from_gnome_sources(chosen, gsettings_value("xkb-options").value_or(""));
}

std::string config_home() {
    const auto configured = platform::get_env("XDG_CONFIG_HOME");
    if (configured && !configured->empty()) return *configured;
    return platform::home_dir() + "/.config";
}

LayoutNames kde_layout() {
    std::ifstream in(config_home() + "/kxkbrc");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return layout_from_kxkbrc(text.str());
}

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

}  // namespace

std::optional<LayoutNames> layout_from_gnome_sources(std::string_view sources,
                                                     std::string_view xkb_options) {
    LayoutNames names;
    names.source = "GNOME input sources";
    names.options = joined(quoted_texts(xkb_options), ',');
    const std::vector<std::string> texts = quoted_texts(sources);  // type, id, type, id, ...
    if (texts.size() < 2) return names;
    if (texts[0] != "xkb") return std::nullopt;
    const std::string& id = texts[1];  // "us" or "us+dvorak"
    const std::size_t plus = id.find('+');
    names.layout = id.substr(0, plus);
    if (plus != std::string::npos) names.variant = id.substr(plus + 1);
    return names;
}

LayoutNames layout_from_kxkbrc(std::string_view text) {
    LayoutNames names;
    names.source = "kxkbrc";
    std::istringstream in{std::string(text)};
    bool in_layout_group = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            in_layout_group = line == "[Layout]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_layout_group || equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "LayoutList") names.layout = first_of_list(value);
        if (key == "VariantList") names.variant = first_of_list(value);
        if (key == "Model") names.model = value;
        if (key == "Options") names.options = value;
    }
    if (names.layout.empty()) names.variant.clear();
    return names;
}

std::optional<LayoutNames> session_layout(std::string_view current_desktop) {
    std::optional<LayoutNames> names = LayoutNames{};
    if (names_desktop(current_desktop, "GNOME")) {
        names = gnome_layout();
    } else if (names_desktop(current_desktop, "KDE")) {
        names = kde_layout();
    }
    if (names && names->layout.empty()) {
        // Nothing named: the desktop starts with the XKB defaults, as this does.
        names->source = "XKB defaults";
        names->variant.clear();
    }
    return names;
}

LayoutCheck::LayoutCheck(const LayoutNames& names) : names_(names) {
    std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) throw std::runtime_error("libxkbcommon could not start");
    // A layout that does not compile is reported by the caller in one line.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names rule_names{nullptr, names.model.empty() ? nullptr : names.model.c_str(),
                                    names.layout.empty() ? nullptr : names.layout.c_str(),
                                    names.variant.empty() ? nullptr : names.variant.c_str(),
                                    names.options.empty() ? nullptr : names.options.c_str()};
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), &rule_names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) throw std::runtime_error("libxkbcommon could not compile the layout");
    const char* name = xkb_keymap_layout_get_name(keymap.get(), 0);
    name_ = name != nullptr ? name : names.layout;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get());
         key <= xkb_keymap_max_keycode(keymap.get()); ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms);
            for (int i = 0; i < count; ++i)
                keysyms_.insert(syms[i]);
        }
    }
}

std::u32string LayoutCheck::missing(std::u32string_view text) const {
    std::u32string named;
    for (const char32_t cp : text) {
        const auto keysym = character_keysym(cp);
        if (!keysym || produces(*keysym) || named.find(cp) != std::u32string::npos) continue;
        named.push_back(cp);
    }
    return named;
}

}  // namespace tandrel::input::portal
