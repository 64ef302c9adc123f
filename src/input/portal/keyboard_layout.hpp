// The keyboard layout of the Wayland session, as far as it can be known, and which typed
// characters it can produce.
//
// The desktop turns each keysym the portal backend sends into a key of its current layout and
// drops a keysym that no key of that layout gives (mutter: "No keycode found for keyval",
// kwin: "Failed to convert keysym into keycode"), while the portal still answers the call. The
// server cannot see that happen, so it compiles the same layout with libxkbcommon and names
// the characters that will not arrive.
//
// Where the layout is read from, by the desktop named in XDG_CURRENT_DESKTOP:
// - GNOME: the settings org.gnome.desktop.input-sources (the most recently used source, else
//   the first one, and xkb-options), read with `gsettings`; an input-method source (IBus)
//   leaves the layout unknown.
// - KDE: kxkbrc in the configuration folder ($XDG_CONFIG_HOME, else ~/.config): the first
//   entry of LayoutList and of VariantList, Model and Options of the [Layout] group.
// - Otherwise, or when those name no layout: the XKB defaults, which the variables
//   XKB_DEFAULT_RULES, XKB_DEFAULT_MODEL, XKB_DEFAULT_LAYOUT, XKB_DEFAULT_VARIANT and
//   XKB_DEFAULT_OPTIONS change (libxkbcommon's own rule, which compositors follow too).
// The layout is read once, when the backend starts; a layout switched later is not followed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tandrel::input::portal {

// XKB rule names; an empty field takes libxkbcommon's default.
struct LayoutNames {
    std::string model, layout, variant, options;
    std::string source;  // where they were read: "GNOME input sources", "kxkbrc", "XKB defaults"
};

// The layout from gsettings' printed values of `sources` (or `mru-sources`), e.g.
// "[('xkb', 'de'), ('xkb', 'us+dvorak')]", and `xkb-options`, e.g. "['compose:ralt']".
// nullopt when the first source is not an XKB layout; empty names when there is none.
std::optional<LayoutNames> layout_from_gnome_sources(std::string_view sources,
                                                     std::string_view xkb_options);

// The layout from the text of kxkbrc; empty names when it names none.
LayoutNames layout_from_kxkbrc(std::string_view text);

// The session's layout by the rules above; nullopt when it cannot be known.
std::optional<LayoutNames> session_layout(std::string_view current_desktop);

// The layout compiled by libxkbcommon, as XKB keymap text (the form a Wayland keymap takes).
// Throws std::runtime_error when it cannot be compiled.
std::string layout_keymap_text(const LayoutNames& names);

// A compiled layout: which keysyms its first group gives at any level.
class LayoutCheck {
  public:
    // Throws std::runtime_error when libxkbcommon cannot compile the names.
    explicit LayoutCheck(const LayoutNames& names);

    bool produces(std::uint32_t keysym) const { return keysyms_.contains(keysym); }
    // The characters of `text` whose keysym the layout lacks, each once, in the order they
    // first appear. Characters that have no keysym (and are not sent) are not named.
    std::u32string missing(std::u32string_view text) const;
    const LayoutNames& names() const { return names_; }
    // The layout's own name ("German", "English (US)").
    const std::string& name() const { return name_; }

  private:
    LayoutNames names_;
    std::string name_;
    std::unordered_set<std::uint32_t> keysyms_;
};

}  // namespace tandrel::input::portal
