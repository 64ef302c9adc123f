#include "input/windows/input_plan.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "input/typing.hpp"

namespace tandrel::input::windows_plan {
namespace {

// clang-format off
constexpr auto VIRTUAL_KEYS = key_codes<VirtualKey>({
    {NamedKey::cmd, {0x5B, true}},  // the left Windows key
    {NamedKey::ctrl, {VK_CONTROL_KEY, false}},
    {NamedKey::alt, {VK_ALT_KEY, false}},
    {NamedKey::shift, {VK_SHIFT_KEY, false}},
    {NamedKey::enter, {VK_RETURN_KEY, false}},
    {NamedKey::esc, {0x1B, false}},
    {NamedKey::tab, {VK_TAB_KEY, false}},
    {NamedKey::space, {0x20, false}},
    {NamedKey::backspace, {0x08, false}},
    {NamedKey::delete_key, {0x2E, true}},
    {NamedKey::up, {0x26, true}},
    {NamedKey::down, {0x28, true}},
    {NamedKey::left, {0x25, true}},
    {NamedKey::right, {0x27, true}},
    {NamedKey::home, {0x24, true}},
    {NamedKey::end, {0x23, true}},
    {NamedKey::page_up, {0x21, true}},
    {NamedKey::page_down, {0x22, true}},
    {NamedKey::f1, {0x70, false}}, {NamedKey::f2, {0x71, false}}, {NamedKey::f3, {0x72, false}},
    {NamedKey::f4, {0x73, false}}, {NamedKey::f5, {0x74, false}}, {NamedKey::f6, {0x75, false}},
    {NamedKey::f7, {0x76, false}}, {NamedKey::f8, {0x77, false}}, {NamedKey::f9, {0x78, false}},
    {NamedKey::f10, {0x79, false}}, {NamedKey::f11, {0x7A, false}},
    {NamedKey::f12, {0x7B, false}},
    {NamedKey::media_play_pause, {0xB3, true}},
    {NamedKey::media_next, {0xB0, true}},
    {NamedKey::media_previous, {0xB1, true}},
    {NamedKey::media_volume_up, {0xAF, true}},
    {NamedKey::media_volume_down, {0xAE, true}},
    {NamedKey::media_volume_mute, {0xAD, true}},
});
// clang-format on

// Whether the key with virtual-key code `vk` is an extended key.
bool is_extended(std::uint16_t vk) {
    return std::any_of(VIRTUAL_KEYS.begin(), VIRTUAL_KEYS.end(),
                       [vk](const VirtualKey& key) { return key.vk == vk && key.extended; });
}

// The modifier keys a layout's shift state asks for, in press order.
std::vector<std::uint16_t> modifiers_for(unsigned shift_state) {
    std::vector<std::uint16_t> modifiers;
    if (shift_state & 2) modifiers.push_back(VK_CONTROL_KEY);
    if (shift_state & 4) modifiers.push_back(VK_ALT_KEY);
    if (shift_state & 1) modifiers.push_back(VK_SHIFT_KEY);
    return modifiers;
}

void append_unicode(std::vector<Event>& out, std::u16string_view units, bool down) {
    for (const char16_t unit : units)
        out.push_back(unicode_event(unit, down));
}

int steps(int amount) {
    return static_cast<int>(std::min<long long>(std::llabs(amount), MAX_SCROLL_STEPS));
}

void append_tap(std::vector<Event>& out, std::uint16_t vk) {
    out.push_back(key_event(vk, true));
    out.push_back(key_event(vk, false));
}

}  // namespace

Event mouse_event(std::uint32_t flags, int dx, int dy, std::int32_t data) {
    Event event;
    event.mouse = true;
    event.flags = flags;
    event.dx = dx;
    event.dy = dy;
    event.data = data;
    return event;
}

Event key_event(std::uint16_t vk, bool down, bool extended) {
    Event event;
    event.vk = vk;
    event.flags = (extended ? KEY_EXTENDED : 0) | (down ? 0 : KEY_UP);
    return event;
}

Event unicode_event(char16_t unit, bool down) {
    Event event;
    event.scan = static_cast<std::uint16_t>(unit);
    event.flags = KEY_UNICODE | (down ? 0 : KEY_UP);
    return event;
}

int normalise(int offset, int size) {
    if (size <= 1) return 0;
    offset = std::clamp(offset, 0, size - 1);
    // The centre of the pixel, (offset + 0.5) / size of the full range.
    const long long value = ((2LL * offset + 1) * 65536) / (2LL * size);
    return static_cast<int>(std::min(value, 65535LL));
}

Event absolute_move(const Screen& screen, int x, int y) {
    return mouse_event(MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUAL_DESK,
                       normalise(x - screen.left, screen.width),
                       normalise(y - screen.top, screen.height));
}

std::vector<Event> scroll_events(int dx, int dy) {
    std::vector<Event> events;
    const int vertical = dy > 0 ? -WHEEL_STEP : WHEEL_STEP;
    for (int step = 0; step < steps(dy); ++step)
        events.push_back(mouse_event(MOUSE_WHEEL, 0, 0, vertical));
    const int horizontal = dx > 0 ? WHEEL_STEP : -WHEEL_STEP;
    for (int step = 0; step < steps(dx); ++step)
        events.push_back(mouse_event(MOUSE_HWHEEL, 0, 0, horizontal));
    return events;
}

std::optional<ButtonFlags> button_flags(std::string_view name, bool swapped) {
    constexpr ButtonFlags left{MOUSE_LEFT_DOWN, MOUSE_LEFT_UP};
    constexpr ButtonFlags right{MOUSE_RIGHT_DOWN, MOUSE_RIGHT_UP};
    if (name == "left") return swapped ? right : left;
    if (name == "right") return swapped ? left : right;
    if (name == "middle") return ButtonFlags{MOUSE_MIDDLE_DOWN, MOUSE_MIDDLE_UP};
    return std::nullopt;
}

std::vector<Event> click_events(const ButtonFlags& button, int count) {
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(mouse_event(button.down));
        events.push_back(mouse_event(button.up));
    }
    return events;
}

VirtualKey virtual_key(NamedKey key) {
    return VIRTUAL_KEYS[index_of(key)];
}

std::vector<Event> typing_events(std::string_view text) {
    const std::vector<TextStroke> strokes = text_strokes(text);
    std::vector<Event> events;
    events.reserve(strokes.size() * 2);
    for (const TextStroke& stroke : strokes) {
        if (stroke.key) {
            append_tap(events, virtual_key(*stroke.key).vk);
            continue;
        }
        // Both surrogates of a pair go down before either comes up: one character to the
        // receiver.
        const std::u16string units = utf16_of(stroke.character);
        append_unicode(events, units, true);
        append_unicode(events, units, false);
    }
    return events;
}

bool refuses_input(std::optional<std::uint32_t> ours, std::optional<std::uint32_t> theirs) {
    if (!ours) return false;
    return !theirs || *theirs > *ours;
}

InputTarget input_target(InputKind kind) {
    switch (kind) {
        case InputKind::pointer_move:
            return InputTarget::none;
        case InputKind::button:
        case InputKind::wheel:
            return InputTarget::under_pointer;
        case InputKind::key:
        case InputKind::text:
            return InputTarget::foreground;
    }
    return InputTarget::foreground;
}

bool failure_means_blocked(InjectionCall call, std::uint32_t error) {
    constexpr std::uint32_t SUCCESS = 0, ACCESS_DENIED = 5;
    switch (call) {
        case InjectionCall::cursor_position:
            return true;
        case InjectionCall::send_input:
            return error == SUCCESS || error == ACCESS_DENIED;
    }
    return false;
}

std::vector<std::vector<Event>> batches(const std::vector<Event>& events, std::size_t max) {
    std::vector<std::vector<Event>> out;
    std::size_t start = 0;
    while (start < events.size()) {
        std::size_t end = std::min(events.size(), start + std::max<std::size_t>(max, 4));
        // Every character ends with its last up event: cut after one.
        while (end < events.size() && end > start &&
               !(events[end - 1].flags & KEY_UP && !(events[end].flags & KEY_UP))) {
            --end;
        }
        if (end == start) end = std::min(events.size(), start + max);
        out.emplace_back(events.begin() + static_cast<std::ptrdiff_t>(start),
                         events.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    return out;
}

KeyTracker::Stroke KeyTracker::stroke_for(const Key& key, const LayoutLookup& layout) {
    Stroke stroke;
    if (key.named_key) {
        const VirtualKey found = virtual_key(*key.named_key);
        stroke.vk = found.vk;
        stroke.extended = found.extended;
        return stroke;
    }
    const std::u16string units = utf16_of(single_character(key.character));
    if (units.size() == 1) {
        if (const auto found = layout(units[0]); found && !found->dead) {
            stroke.vk = found->vk;
            stroke.modifiers = modifiers_for(found->shift_state);
            return stroke;
        }
    }
    stroke.units = units;
    return stroke;
}

void KeyTracker::hold(std::vector<Event>& out, std::uint16_t vk, bool extended) {
    if (counts_.hold(vk)) out.push_back(key_event(vk, true, extended));
}

void KeyTracker::let_go(std::vector<Event>& out, std::uint16_t vk, bool extended) {
    if (counts_.let_go(vk)) out.push_back(key_event(vk, false, extended));
}

std::vector<Event> KeyTracker::press(const Key& key, const LayoutLookup& layout) {
    std::vector<Event> events;
    if (const auto held = held_.find(key.name()); held != held_.end()) {
        // Already down: the key repeats.
        if (held->second.vk == 0) {
            append_unicode(events, held->second.units, true);
        } else {
            events.push_back(key_event(held->second.vk, true, held->second.extended));
        }
        return events;
    }
    Stroke stroke = stroke_for(key, layout);
    for (const std::uint16_t modifier : stroke.modifiers)
        hold(events, modifier, false);
    if (stroke.vk == 0) {
        append_unicode(events, stroke.units, true);
    } else {
        hold(events, stroke.vk, stroke.extended);
    }
    held_.emplace(key.name(), std::move(stroke));
    return events;
}

std::vector<Event> KeyTracker::release(const Key& key, const LayoutLookup& layout) {
    std::vector<Event> events;
    const auto found = held_.find(key.name());
    if (found == held_.end()) {
        // Not pressed through this keyboard: let go of the key itself unless a held key uses it.
        const Stroke stroke = stroke_for(key, layout);
        if (stroke.vk == 0) {
            append_unicode(events, stroke.units, false);
        } else if (!counts_.holds(stroke.vk)) {
            events.push_back(key_event(stroke.vk, false, stroke.extended));
        }
        return events;
    }
    const Stroke stroke = std::move(found->second);
    held_.erase(found);
    if (stroke.vk == 0) {
        append_unicode(events, stroke.units, false);
    } else {
        let_go(events, stroke.vk, stroke.extended);
    }
    for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it)
        let_go(events, *it, false);
    return events;
}

std::vector<Event> KeyTracker::release_all() {
    std::vector<Event> events;
    for (const auto& [name, stroke] : held_) {
        if (stroke.vk == 0) append_unicode(events, stroke.units, false);
    }
    for (const std::uint16_t vk : counts_.codes())
        events.push_back(key_event(vk, false, is_extended(vk)));
    held_.clear();
    counts_.clear();
    return events;
}

}  // namespace tandrel::input::windows_plan
