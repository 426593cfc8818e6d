// The Devices section's rows. Names, places and addresses from the service are plain text.
#include "settings_view/devices_page.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "settings_view/choice_dropdown.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;
using settings::dialogs::DeviceRowView;

QString device_qs(const std::string& s) {
    return QString::fromStdString(s);
}

QWidget* this_device_pill(QWidget* parent) {
    auto* pill = new QLabel(device_qs(i18n::tr("settingsWindow.thisDevice")), parent);
    pill->setObjectName("this-device");
    // Plain text keeps Qt from reading the string as rich text, which a label would otherwise
    // detect by itself.
    pill->setTextFormat(Qt::PlainText);
    pill->setFont(controls::ui_font(11, 500));
    pill->setStyleSheet(
        QString("QLabel#this-device { color: %1; background: %2; border-radius: 8px; padding: 1px 8px; }")
            .arg(look()(Ink::Foreground).name(QColor::HexArgb),
                 look()(Ink::MutedBackground).name(QColor::HexArgb)));
    return pill;
}

// Both lines are added even if one string is empty, so the second text does not take the first
// one's place.
QWidget* two_lines(const std::string& first, const std::string& second, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ellipsis_text(device_qs(first), block));
    column->addWidget(ellipsis_text(device_qs(second), block));
    return block;
}

// Builds one device's row: the icon, the name above the place and system texts, and a menu button
// if the row has an id for one. `highlight` is the same for every row and is used only by a row
// whose menu is open.
QWidget* device_row(const DeviceRowView& d, std::optional<std::size_t> highlight,
                    const DevicesPageActions& actions) {
    auto* row = new QWidget();
    row->setObjectName("device-row");
    row->setMinimumHeight(56);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRem, 12, kRem, 12);
    line->setSpacing(kRem);
    line->addWidget(icon_tile(d.icon, row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    auto* name = medium_text(device_qs(d.name), row);
    name->setObjectName("device-name");
    first->addWidget(name);
    if (d.this_device) first->addWidget(this_device_pill(row));
    // Keeps the name and the pill together on the left instead of spreading them over the row.
    first->addStretch(1);
    texts->addLayout(first);
    auto* second = new QHBoxLayout();
    second->setSpacing(kRem);
    // A service that knows neither the address nor the place leaves no empty column before the
    // system and the last-seen text.
    if (!d.ip_line.empty() || !d.location_line.empty()) {
        auto* place = two_lines(d.ip_line, d.location_line, row);
        place->setObjectName("device-place");
        // The fixed width makes the system and last-seen texts start at the same distance in every
        // row that shows a place, however long the address is. With only one of the two lines
        // known, the column is still drawn.
        place->setFixedWidth(160);
        second->addWidget(place);
    }
    auto* seen = two_lines(d.system, d.last_seen, row);
    seen->setObjectName("device-seen");
    second->addWidget(seen, 1);
    texts->addLayout(second);
    line->addLayout(texts, 1);
    // A row without `more_id` ends here: it has no button, so `menu_open` has no effect on it.
    if (!d.more_id) return row;

    auto* more = new QPushButton(row);
    more->setObjectName(device_qs(*d.more_id));
    more->setAccessibleName(device_qs(i18n::tr("command.moreActions")));
    more->setFixedSize(32, 32);
    more->setCursor(Qt::PointingHandCursor);
    more->setFlat(true);
    // While its menu is open, the button keeps the background that it otherwise has only under the
    // pointer. The selector names no id because the object name differs from row to row.
    more->setStyleSheet(
        QString("QPushButton { border: none; border-radius: 8px; background: %1; }"
                "QPushButton:hover { background: %2; }")
            .arg(d.menu_open ? look()(Ink::MutedBackground).name(QColor::HexArgb) : "transparent",
                 look()(Ink::MutedBackground).name(QColor::HexArgb)));
    more->setIcon(QIcon(controls::tinted_icon("icons/ellipsis-vertical.svg", 16, look()(Ink::MutedForeground),
                                              row->devicePixelRatioF())));
    // The id is copied into the handler because `d` refers to the caller's rows, which need not
    // exist any more when the button is clicked.
    QObject::connect(more, &QPushButton::clicked, more, [toggle = actions.toggle_menu, id = d.id] {
        if (toggle) toggle(id);
    });
    // The row is several lines tall; aligning to the top keeps the button level with the device's
    // name.
    line->addWidget(more, 0, Qt::AlignTop);
    if (d.menu_open) {
        DropdownMenu menu;
        menu.open = true;
        menu.highlight = highlight;
        menu.close_menu = actions.close_menu;
        // The entry's handler copies the whole row, as `remove` takes the row and not just its id.
        // The copy keeps the choice tied to the device that was drawn, even if the list has
        // changed since.
        open_popup_under(more, "device-menu",
                         {{device_qs(i18n::tr("settingsWindow.removeDevice")), std::string("icons/trash.svg"),
                           [remove = actions.remove, d] {
                               if (remove) remove(d);
                           },
                           true}},
                         menu);
    }
    return row;
}

}  // namespace

// The state decides what the section holds, and `rows` is read only when it is Loaded. In the
// other states, rows left from an earlier load are not shown.
QWidget* render_devices_page(DevicesState state, const std::vector<DeviceRowView>& rows,
                             std::optional<std::size_t> highlight, const DevicesPageActions& actions,
                             QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("devices-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    // Collects the content first, so that every state ends in the same section under the same
    // title.
    std::vector<QWidget*> shown;
    // There is no default case: a state added to the enum needs its own case, or the section would
    // be drawn empty.
    switch (state) {
        case DevicesState::Loading: {
            // The placeholder rows are wrapped in one widget without margins or spacing, so the
            // section receives them as a single item.
            auto* loading = new QWidget(page);
            loading->setObjectName("devices-loading");
            auto* lines = new QVBoxLayout(loading);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(0);
            for (QWidget* row : loading_skeleton(1, 3, loading)) lines->addWidget(row);
            shown.push_back(loading);
            break;
        }
        case DevicesState::Failed:
            // The retry action is handed over as it is, so the block's button calls the caller's
            // `try_again`.
            shown.push_back(load_failed_block("devices-failed", actions.try_again, page));
            break;
        case DevicesState::SignedOut:
            shown.push_back(signed_out_block("devices-signed-out", page));
            break;
        case DevicesState::Loaded:
            // The rows keep the caller's order, and an empty list leaves the section with its
            // title and no rows.
            for (const auto& d : rows) shown.push_back(device_row(d, highlight, actions));
            break;
    }
    column->addWidget(
        settings_section(device_qs(i18n::tr("settingsWindow.withAccount")), nullptr, shown, page));
    return page;
}

}  // namespace kestrava::settings_view
