/*
 * Turns a row record into the shared menu control's items in one pass, keeping the rows' order.
 * Each row becomes a separator or an entry, and the entry's wrapper depends on the row's mark or
 * its trailing part. A click reports the row's position through the caller's callback.
 */
#include "command_view/actions_menu.hpp"

namespace kestrava::command_view {

controls::Menu actions_menu(const command::actions::MenuRows& rows, std::optional<std::size_t> highlight,
                            std::function<void(std::size_t)> choose) {
    using command::actions::MenuTrailing;
    namespace item = controls::menu_item;
    controls::Menu menu;
    menu.id = rows.element_id;
    std::size_t entry_row = 0;
    for (const auto& r : rows.rows) {
        if (r.trailing.kind == MenuTrailing::Kind::Separator) {
            menu.items.emplace_back(item::Separator{});
            continue;
        }
        // The control's highlight counts entries without separators, while the caller's counts
        // positions, which a row may lack. With rows at position 0, a separator, a row without
        // position and position 1, a highlight of 1 sets 2 here.
        if (highlight && r.position == highlight) menu.highlighted = entry_row;
        ++entry_row;
        controls::MenuEntry e;
        e.label = QString::fromStdString(r.label);
        if (r.hint) e.detail = QString::fromStdString(*r.hint);
        e.icon = r.icon;
        e.tone = r.style == 2 ? controls::Tone::Danger : controls::Tone::Normal;
        // A row without a position gets no click handler. Each handler holds its own copy of the
        // callback.
        if (r.position && choose) e.on_click = [choose, p = *r.position] { choose(p); };
        // The mark wins over the trailing part: a marked row with keycaps shows the dot only.
        if (r.marked) {
            menu.items.emplace_back(item::WithDot{std::move(e)});
            continue;
        }
        switch (r.trailing.kind) {
            case MenuTrailing::Kind::Keycaps: {
                std::vector<QString> keys;
                for (const auto& cap : r.trailing.caps) keys.push_back(QString::fromStdString(cap));
                menu.items.emplace_back(item::WithKeys{std::move(e), std::move(keys)});
                break;
            }
            case MenuTrailing::Kind::Mono:
                menu.items.emplace_back(
                    item::WithCode{std::move(e), QString::fromStdString(r.trailing.text)});
                break;
            case MenuTrailing::Kind::External:
                menu.items.emplace_back(item::WithLink{std::move(e)});
                break;
            case MenuTrailing::Kind::Chevron:
                menu.items.emplace_back(item::WithSubmenu{std::move(e)});
                break;
            default:
                menu.items.emplace_back(item::Entry{std::move(e)});
                break;
        }
    }
    return menu;
}

}  // namespace kestrava::command_view
