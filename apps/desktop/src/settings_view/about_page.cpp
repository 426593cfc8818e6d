/*
 * Builds the About page as a column of two sections, the version and the updates, from the
 * window's record and the updater's phase. The page keeps no state of its own: switch positions
 * and failed-switch hints are read from the record, and the phase goes through update_row, which
 * yields the status line and the one button to show. User input leaves through the callbacks in
 * the actions, so a change shows when the page is built again.
 */
#include "settings_view/about_page.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "i18n/translations.hpp"
#include "settings/about_page.hpp"
#include "settings_view/page_blocks.hpp"
#include "shell/tray.hpp"

namespace kestrava::settings_view {

namespace {
QString about_page_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}
}  // namespace

QWidget* render_updates_page(const settings::SettingsWindow& window,
                             const std::optional<startup::UpdatePhase>& phase, const AboutActions& actions,
                             QWidget* parent) {
    using controls::Ink;
    auto* page = new QWidget(parent);
    page->setObjectName("about-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRem * 3 / 2);

    // The text is passed with its length, so it need not end in a null character.
    auto* version = new QLabel(
        QString::fromUtf8(shell::tray::kAppVersion.data(), qsizetype(shell::tray::kAppVersion.size())));
    version->setObjectName("app-version");
    version->setTextFormat(Qt::PlainText);
    version->setFont(controls::mono_font(14, 400));
    version->setStyleSheet(QString("color: %1;").arg(controls::look()(Ink::Foreground).name()));
    column->addWidget(settings_section(
        "Kestrava", nullptr, {settings_row(about_page_text("settingsWindow.version"), {}, version)}, page));

    // Both switch rows get the same failure record; switch_hint receives its own switch's constant
    // beside it, together with the usual hint text.
    const auto failed = window.failed_switch;
    auto* automatic = settings_switch(
        "automatic-updates", about_page_text("settings.automaticUpdates"), settings::kAutomaticUpdatesSwitch,
        window.switches[settings::kAutomaticUpdatesSwitch], true, actions.set_switch);
    auto* beta = settings_switch("beta-updates", about_page_text("settingsWindow.betaUpdates"),
                                 settings::kBetaUpdatesSwitch, window.switches[settings::kBetaUpdatesSwitch],
                                 true, actions.set_switch);

    // One control fills the row. RestartNow brings the restart button; any other value brings the
    // check button, which can be pressed only for CheckNow and otherwise stays visible but
    // disabled.
    const auto row = settings::update_row(phase);
    QWidget* control = nullptr;
    if (row.control == settings::UpdateControl::RestartNow) {
        auto* restart = filled_button("restart-to-update", about_page_text("settings.restartToUpdate"));
        // The callback is copied into the connection because the click comes long after `actions`
        // may be gone. It is tested first, since calling an empty std::function throws.
        QObject::connect(restart, &QPushButton::clicked, restart, [run = actions.restart_now] {
            if (run) run();
        });
        control = restart;
    } else {
        auto* check = controls::text_button("check-for-updates", about_page_text("settings.checkForUpdates"),
                                            std::nullopt);
        check->setEnabled(row.control == settings::UpdateControl::CheckNow);
        QObject::connect(check, &QAbstractButton::clicked, check, [run = actions.check_now] {
            if (run) run();
        });
        control = check;
    }
    // Without a status from the updater the row gets a default HintLine.
    settings::HintLine status;
    if (row.status) status = {settings::HintLine::Kind::Plain, *row.status};

    column->addWidget(
        settings_section(about_page_text("settingsWindow.updates"), nullptr,
                         {settings_row(about_page_text("settings.automaticUpdates"),
                                       settings::switch_hint(settings::kAutomaticUpdatesSwitch, failed,
                                                             i18n::tr("settingsWindow.automaticUpdatesHint")),
                                       automatic),
                          settings_row(about_page_text("settingsWindow.betaUpdates"),
                                       settings::switch_hint(settings::kBetaUpdatesSwitch, failed,
                                                             i18n::tr("settingsWindow.betaUpdatesHint")),
                                       beta),
                          settings_row(about_page_text("settingsWindow.updates"), status, control)},
                         page));
    // The stretch takes the spare height, which keeps the sections at the top at their own size.
    column->addStretch(1);
    return page;
}

}  // namespace kestrava::settings_view
