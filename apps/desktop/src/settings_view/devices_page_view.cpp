// The settings window's Devices page and its header button: the rows from the devices store,
// the device menu through the window's one-open-menu rule, "Remove device" and "Add a phone"
// wired to the account dialogs.
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLayout>

#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/devices_page.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::settings_view {

QWidget* SettingsWindowView::render_devices_page() {
    DevicesState shown = DevicesState::Loading;
    std::vector<settings::dialogs::DeviceRowView> rows;
    const bool signed_out = syncing::computer_signed_out(globals_);
    if (const auto* devices = globals_.try_get<profile::stores::DevicesStoreGlobal>()) {
        if (const auto* list = std::get_if<std::vector<profile::model::Device>>(&devices->store.value)) {
            shown = DevicesState::Loaded;
            const auto now = devices_now
                                 ? devices_now()
                                 : std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            rows = settings::dialogs::device_rows(*list, state_.open_menu, now, devices_zone,
                                                  i18n::current_locale(), signed_out);
        } else if (std::holds_alternative<settings::stores::Failed>(devices->store.value)) {
            shown = DevicesState::Failed;
        }
    }
    // A list loaded before the sign-out still shows; none can load after it.
    if (signed_out && shown != DevicesState::Loaded) shown = DevicesState::SignedOut;
    DevicesPageActions actions;
    actions.toggle_menu = [this](const vault::IdBytes& id) {
        toggle_menu(settings::dialogs::kDeviceMenu, id);
    };
    actions.close_menu = [this] { close_open_menu(); };
    actions.remove = [this](const settings::dialogs::DeviceRowView& row) {
        settings::AccountDialog dialog;
        dialog.kind = settings::AccountDialogKind::RemoveDevice;
        dialog.device_name = row.name;
        dialog.device_id = row.id;
        account_dialogs_->open(std::move(dialog));
    };
    actions.try_again = [this] { reload_settings_data(); };
    return settings_view::render_devices_page(shown, rows, state_.menu_highlight, actions);
}

void SettingsWindowView::render_header_action() {
    auto* line = header_action_->layout();
    while (QLayoutItem* item = line->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    header_action_->setVisible(false);
    if (state_.section == settings::SettingsSection::Spaces) {
        if (auto* create = spaces_->create_space_button(header_action_)) {
            line->addWidget(create);
            header_action_->setVisible(true);
        }
        return;
    }
    // Pairing a phone asks the service, which no longer answers a computer it signed out.
    if (state_.section != settings::SettingsSection::Devices || syncing::computer_signed_out(globals_))
        return;
    auto* add =
        controls::text_button("add-phone", QString::fromStdString(i18n::tr("settingsWindow.addPhone")),
                              std::nullopt, header_action_);
    connect(add, &QAbstractButton::clicked, this, [this] { account_dialogs_->start_add_phone(); });
    line->addWidget(add);
    header_action_->setVisible(true);
}

}  // namespace kestrava::settings_view
