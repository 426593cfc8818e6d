// The tray icon and menu on QSystemTrayIcon and QMenu.
#include "shell/tray.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <cstdio>

#include "assets/builtin_assets.hpp"
#include "i18n/translations.hpp"
#include "shell/app_shell.hpp"

namespace kestrava::shell::tray {

namespace {

using startup::UpdatePhaseKind;

// Puts an icon with an eight-item menu in the system tray and keeps the menu's wording and enabled
// states in step with the program. create_tray builds the menu and the glyph, stores them as the
// `Tray` global and runs the first refresh. Each refresh gathers the lock state and update phase
// into TrayInputs and applies them to the existing actions, so it can be repeated at any time.
// Positions in `items` match kItemIds and stay fixed: index 4 is the update item even while it is
// out of the menu.
QString text(std::string_view key, std::string_view version = {}) {
    return QString::fromStdString(i18n::tr(key, {{"name", "Kestrava"}, {"version", version}}));
}

}  // namespace

TrayMenu build_tray_menu(const std::function<void(const std::string&)>& chosen) {
    TrayMenu tray;
    tray.menu = std::make_unique<QMenu>();
    // The tray item has no title of its own; a screen reader names its menu by the product.
    tray.menu->setAccessibleName(QStringLiteral("Kestrava"));
    for (std::size_t i = 0; i < tray.items.size(); ++i) {
        // The menu is the parent and owns the action, so the raw pointers in `items` are valid as
        // long as the menu lives, also for an action taken out of it.
        auto* action = new QAction(tray.menu.get());
        const std::string id = kItemIds[i];
        action->setObjectName(QString::fromStdString(id));
        // Only these two work before the first refresh. The refresh does not set their enabled
        // state, so they stay usable while the vault is locked.
        action->setEnabled(id == "open" || id == "quit");
        // The callback and the id are captured by copy, because the click comes long after this
        // function has returned.
        QObject::connect(action, &QAction::triggered, action, [chosen, id] { chosen(id); });
        tray.items[i] = action;
    }
    // Six items, a separator and two items make the nine actions that create_tray checks for. The
    // update item is among them, which matches `update_shown` starting as true.
    for (std::size_t i = 0; i < 6; ++i) tray.menu->addAction(tray.items[i]);
    tray.menu->addSeparator();
    tray.menu->addAction(tray.items[6]);
    tray.menu->addAction(tray.items[7]);
    return tray;
}

void refresh_tray_menu(TrayMenu& tray, const TrayInputs& in) {
    const startup::UpdatePhase phase =
        in.phase.value_or(startup::UpdatePhase{UpdatePhaseKind::Unsupported, {}});
    // A check can start only from a phase at rest. A missing phase is shown as Unsupported but
    // tested here by itself.
    const bool check_allowed =
        in.phase && in.updater_can_check &&
        (phase.kind == UpdatePhaseKind::Idle || phase.kind == UpdatePhaseKind::UpToDate ||
         phase.kind == UpdatePhaseKind::Failed);
    auto& it = tray.items;
    it[0]->setText(text("nativeMenu.open"));
    it[1]->setText(text("nativeMenu.newItem"));
    it[1]->setEnabled(in.unlocked);
    it[2]->setText(text("nativeMenu.settings"));
    it[2]->setEnabled(in.unlocked);
    it[3]->setText(text("nativeMenu.version", kAppVersion));
    it[3]->setEnabled(false);
    switch (phase.kind) {
        // The old text can stay, as the item leaves the menu below; any other phase sets a new
        // text before the item returns.
        case UpdatePhaseKind::Idle:
            break;
        case UpdatePhaseKind::Checking:
            it[4]->setText(text("nativeMenu.updateChecking"));
            break;
        case UpdatePhaseKind::Installing:
            it[4]->setText(text("nativeMenu.updateDownloading", phase.version));
            break;
        case UpdatePhaseKind::UpToDate:
            it[4]->setText(text("nativeMenu.updateLatest"));
            break;
        case UpdatePhaseKind::Ready:
            it[4]->setText(text("nativeMenu.restartToUpdate"));
            break;
        case UpdatePhaseKind::Failed:
            it[4]->setText(text("nativeMenu.updateFailed"));
            break;
        case UpdatePhaseKind::Unsupported:
            it[4]->setText(text("nativeMenu.updateUnsupported"));
            break;
    }
    // The line is a status text in the other phases; only Ready makes it something to click.
    if (phase.kind != UpdatePhaseKind::Idle) it[4]->setEnabled(phase.kind == UpdatePhaseKind::Ready);
    it[5]->setText(text("nativeMenu.checkForUpdates"));
    it[5]->setEnabled(check_allowed);
    it[6]->setText(text("nativeMenu.trayLock"));
    it[6]->setEnabled(in.unlocked);
    it[7]->setText(text("nativeMenu.trayQuit"));

    const bool idle = phase.kind == UpdatePhaseKind::Idle;
    // `update_shown` remembers whether the item is in the menu, so a refresh that changes nothing
    // neither removes nor inserts it.
    if (idle && tray.update_shown) {
        while (tray.menu->actions().contains(it[4])) tray.menu->removeAction(it[4]);
    } else if (!idle && !tray.update_shown) {
        const auto actions = tray.menu->actions();
        // With the update item out, index 4 holds the update check, so inserting before it puts
        // the item back between the version and the check. A null `before` would append it at the
        // end.
        QAction* before = actions.size() > kUpdatePosition ? actions[kUpdatePosition] : nullptr;
        tray.menu->insertAction(before, it[4]);
    }
    tray.update_shown = !idle;
}

std::optional<QImage> tray_glyph() {
    const auto bytes = assets::BuiltInAssets().load("icons/key-round.svg");
    if (!bytes) return std::nullopt;
    QSvgRenderer renderer(*bytes);
    if (!renderer.isValid()) return std::nullopt;
    QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before drawing.
    image.fill(Qt::transparent);
    {
        // The block ends this painter before the next one starts, since an image can have only one
        // active painter. The glyph gets 30 of the 36 pixels, with a margin of 3 on each side.
        QPainter painter(&image);
        renderer.render(&painter, QRectF(3, 3, 30, 30));
    }
    // Recoloured light, keeping the glyph's coverage as alpha.
    QPainter tint(&image);
    // SourceIn scales the fill by the alpha already in the image: a pixel at 0 stays clear, and
    // one at 128 gets the light colour at about half strength.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), QColor(0xF5, 0xF5, 0xF5));
    tint.end();
    return image;
}

TrayInputs tray_inputs(globals::Globals& globals) {
    const auto& hooks = shell_hooks(globals);
    TrayInputs in;
    in.unlocked = vault_unlocked(globals);
    // Hooks may be unset. Without this one the phase stays none, and the menu shows updates as
    // unsupported.
    if (hooks.update_phase) in.phase = hooks.update_phase();
    in.updater_can_check = hooks.can_check_updates && hooks.can_check_updates();
    return in;
}

void create_tray(globals::Globals& globals, const std::function<void(const std::string&)>& chosen) {
    auto menu = std::make_shared<TrayMenu>(build_tray_menu(chosen));
    // The checks come before anything is shown or stored, so an early return leaves no icon and no
    // global behind.
    if (menu->menu->actions().size() != 9) {
        std::fprintf(stderr, "kestrava: could not build the menu bar icon's menu: %s\n",
                     "an item was not added");
        return;
    }
    const auto glyph = tray_glyph();
    if (!glyph) {
        std::fprintf(stderr, "kestrava: the menu bar icon doesn't decode\n");
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "kestrava: could not show the menu bar icon: %s\n", "no system tray is running");
        return;
    }
    auto icon = std::make_shared<QSystemTrayIcon>(QIcon(QPixmap::fromImage(*glyph)));
    icon->setToolTip(QStringLiteral("Kestrava"));
    // Qt does not take ownership of the context menu, so `Tray` has to keep it alive next to the
    // icon.
    icon->setContextMenu(menu->menu.get());
    icon->show();
    globals.set(Tray{std::move(menu), std::move(icon)});
    // Must follow the set above, because the refresh looks up the global. Until it runs the items
    // have no text.
    refresh_tray(globals);
}

void refresh_tray(globals::Globals& globals) {
    auto* tray = globals.try_get<Tray>();
    if (tray == nullptr || !tray->menu) return;
    refresh_tray_menu(*tray->menu, tray_inputs(globals));
}

}  // namespace kestrava::shell::tray
