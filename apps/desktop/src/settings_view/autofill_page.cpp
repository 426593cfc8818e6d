/*
 * Builds the AutoFill page as a fresh widget tree from the window's record and the given input,
 * keeping no state between calls. Up to three sections go into one column: the bundled program if
 * there is one, the paired extensions followed by the install row, and the switch for submitting
 * after a fill. Clicks change nothing here; they call the supplied actions, and the page shows a
 * change once it is rendered again. An extension is known by its position in `paired_extensions`,
 * both in the actions and in the test for an open menu, so a page drawn before that list changed
 * must be replaced.
 */
#include "settings_view/autofill_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/command_line.hpp"
#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "settings/format_day.hpp"
#include "settings/page_blocks.hpp"
#include "settings/settings_pages.hpp"
#include "settings/settings_switch.hpp"
#include "settings_view/choice_dropdown.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;

QString autofill_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

// The window records a single open menu, and it must be this page's menu with this row as its
// target, so at most one extension row shows a list. With the target at 1, the row at position 0
// gives false and the row at position 1 gives true.
bool extension_menu_open(const settings::SettingsWindow& window, std::size_t position) {
    return window.open_menu && window.open_menu->menu == settings::kExtensionMenu &&
           window.open_menu->target == settings::MenuTarget(position);
}

// A row of the paired extension at `position`: the browser's icon, its name and pairing day,
// and the button of its menu.
QWidget* paired_extension_row(const settings::SettingsWindow& window, std::size_t position,
                              const AutofillPageInput& input, const AutofillActions& actions) {
    // `position` must be below the size of `paired_extensions`; it is not checked here.
    const auto& extension = window.paired_extensions[position];
    // The row starts without a parent; it is handed to `settings_section` together with the other
    // rows.
    auto* row = new QWidget();
    row->setObjectName("extension-row");
    row->setMinimumHeight(56);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRem, 12, kRem, 12);
    line->setSpacing(kRem);
    auto* icon = new QLabel(row);
    icon->setFixedSize(32, 32);
    icon->setPixmap(
        controls::full_color_image(settings::browser_icon(extension.kind), 32, 32, row->devicePixelRatioF()));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    // The name is passed with its length, so it need not end in a null character.
    texts->addWidget(medium_text(QString::fromUtf8(settings::browser_name(extension.kind).data(),
                                                   qsizetype(settings::browser_name(extension.kind).size())),
                                 row));
    // `extension.seconds` counts from the Unix epoch in UTC, and the day is worked out in the
    // system's zone. For example, 86400 is midnight UTC one day after the epoch, which is still
    // the day before in a zone west of UTC.
    const auto day = settings::format_day(std::chrono::sys_seconds(std::chrono::seconds(extension.seconds)),
                                          input.now, settings::system_zone(), i18n::current_locale());
    texts->addWidget(
        page_text(QString::fromStdString(i18n::tr("settingsWindow.connectedOn", {{"date", day}})), 14, 400,
                  20, look()(Ink::MutedForeground), row));
    // The texts take all the spare width, which keeps the menu button at the row's right edge.
    line->addLayout(texts, 1);

    auto* more = new QPushButton(row);
    more->setObjectName("extension-more");
    // The button shows only an icon, so this name is what a screen reader has to announce.
    more->setAccessibleName(QString::fromStdString(i18n::tr("command.moreActions")));
    more->setFixedSize(32, 32);
    more->setCursor(Qt::PointingHandCursor);
    more->setFlat(true);
    more->setStyleSheet("QPushButton#extension-more { border: none; background: transparent; }");
    more->setIcon(QIcon(controls::tinted_icon("icons/ellipsis-vertical.svg", 16, look()(Ink::MutedForeground),
                                              row->devicePixelRatioF())));
    // The action and the position are copied into the handler, since the references passed to this
    // function are gone by the time of a click. The test matters because calling an empty
    // `std::function` throws.
    QObject::connect(more, &QPushButton::clicked, more, [toggle = actions.toggle_extension_menu, position] {
        if (toggle) toggle(position);
    });
    line->addWidget(more);
    // The list is part of the drawing: it appears when the record says that this row's menu is
    // open, not as a direct result of the click.
    if (extension_menu_open(window, position)) {
        // `toggle` and `title` stay empty: the button above handles its own click, and
        // `open_popup_under` sets no accessible name for an empty title.
        DropdownMenu menu;
        menu.open = true;
        menu.highlight = window.menu_highlight;
        menu.close_menu = actions.close_menu;
        open_popup_under(more, "extension-menu",
                         {{autofill_text("settingsWindow.removeExtension"), std::string("icons/trash.svg"),
                           [remove = actions.remove_extension, position] {
                               if (remove) remove(position);
                           },
                           true}},
                         menu);
    }
    return row;
}

// The page adds this row whether or not an extension is paired, so the section is never empty.
QWidget* install_row(const AutofillActions& actions) {
    auto* row = new QWidget();
    row->setObjectName("install-row");
    row->setMinimumHeight(56);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRem, 12, kRem, 12);
    line->setSpacing(kRem);
    line->addWidget(icon_tile("icons/puzzle.svg", row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(medium_text(autofill_text("settingsWindow.browserExtension"), row));
    auto* hint = page_text(autofill_text("settingsWindow.browserExtensionHint"), 14, 400, 20,
                           look()(Ink::MutedForeground), row);
    // The hint may run over several lines; the row's height is only a minimum, so it can grow with
    // it.
    hint->setWordWrap(true);
    texts->addWidget(hint);
    line->addLayout(texts, 1);
    auto* install = controls::text_button(
        "install-extension", autofill_text("settingsWindow.installExtension"), std::nullopt, row);
    QObject::connect(install, &QAbstractButton::clicked, install, [run = actions.install_extension] {
        if (run) run();
    });
    line->addWidget(install);
    return row;
}

}  // namespace

// The margins are zero, so the spacing around the label is left to the layout that takes it in.
QWidget* status_label(const QString& id, std::string_view icon, const QColor& color, const QString& text,
                      QWidget* parent) {
    auto* status = new QWidget(parent);
    status->setObjectName(id);
    auto* line = new QHBoxLayout(status);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* mark = new QLabel(status);
    mark->setPixmap(controls::tinted_icon(icon, 14, color, status->devicePixelRatioF()));
    line->addWidget(mark);
    line->addWidget(page_text(text, 12, 600, 16, color, status));
    return status;
}

// Any action may be left empty: the buttons' handlers test theirs before calling. The caller owns
// the page when it passes no parent.
QWidget* render_autofill_page(const settings::SettingsWindow& window, const AutofillPageInput& input,
                              const AutofillActions& actions, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("autofill-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRem * 3 / 2);

    // No system on Linux turns the AutoFill program on or off: the row says how it is used.
    if (input.autofill_bundled) {
        // The command block becomes the second row of its section, under the row with the name and
        // the hint. It has no top margin so that it sits close to that row.
        auto* how = new QWidget();
        auto* lines = new QVBoxLayout(how);
        lines->setContentsMargins(kRem, 0, kRem, 12);
        lines->addWidget(controls::command_line_block("autofill-command",
                                                      QString::fromStdString(input.autofill_command),
                                                      autofill_text("macAutoFill.copyCommand"), how));
        column->addWidget(settings_section(
            autofill_text("settingsWindow.onThisMac"), nullptr,
            {settings_row(autofill_text("macAutoFill.name"),
                          {settings::HintLine::Kind::Plain, i18n::tr("macAutoFill.hint")}, nullptr),
             how},
            page));
    }

    // The order of the rows follows the record: two paired extensions give three rows, with
    // positions 0 and 1 for the extensions and the install row last. The install row takes no
    // position, so it does not shift the others.
    std::vector<QWidget*> rows;
    for (std::size_t i = 0; i < window.paired_extensions.size(); ++i)
        rows.push_back(paired_extension_row(window, i, input, actions));
    rows.push_back(install_row(actions));
    column->addWidget(settings_section(autofill_text("settingsWindow.extensionsHere"), nullptr, rows, page));

    // Linux has no Option key: the extension's "only fill" modifier is Alt.
    auto* submit =
        settings_switch("submit-after-fill", autofill_text("settingsWindow.submitAfterFill"),
                        settings::kSubmitAfterFillSwitch, window.switches[settings::kSubmitAfterFillSwitch],
                        true, actions.set_switch);
    // `switch_hint` receives `window.failed_switch` next to the usual hint, so the line under the
    // label can depend on whether this switch failed.
    column->addWidget(settings_section(
        autofill_text("settingsWindow.inExtension"), nullptr,
        {settings_row(autofill_text("settingsWindow.submitAfterFill"),
                      settings::switch_hint(settings::kSubmitAfterFillSwitch, window.failed_switch,
                                            i18n::tr("settingsWindow.submitAfterFillHint", {{"key", "Alt"}})),
                      submit)},
        page));
    // The stretch takes the height left over, so the sections stay at the top at their natural
    // size.
    column->addStretch(1);
    return page;
}

}  // namespace kestrava::settings_view
