/*
 * Follows the session, shortcut and theme globals and tells the connected extensions what changed.
 * Every value lives twice: in the `Bridge` global, which serves as the main thread's record of
 * what was last announced, and in `BridgeShared`, which the bridge's threads read. A change signal
 * is matched by name, the fresh value is compared with the first copy, and only a difference is
 * stored in both and broadcast. Session changes are handled apart, because an open vault can
 * change while its status stays the same.
 */
#include "bridge/bridge_status.hpp"

#include <QString>

#include "design/theme.hpp"
#include "i18n/translations.hpp"
#include "kestrava/bridge/messages.hpp"
#include "session/session.hpp"
#include "shell/shortcuts.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::bridge {
namespace {

// Built from pointer and length, so the name needs no terminating zero.
bool named(const QString& name, std::string_view global) {
    return name == QLatin1String(global.data(), qsizetype(global.size()));
}

// The open vault; none while locked or before the session exists.
std::shared_ptr<vault::db::SharedVault> open_vault(const globals::Globals& globals) {
    const auto* session = globals.try_get<session::Session>();
    return session != nullptr ? session->vault : nullptr;
}

// An open session settles it. Otherwise the two paths decide between locked and no vault.
std::uint8_t session_status(const globals::Globals& globals, const BridgeShared& shared) {
    if (open_vault(globals) != nullptr) return 2;
    return window::has_local_vault(shared.vault_path, shared.device_path) ? 1 : 0;
}

std::vector<std::string> shortcut_texts(globals::Globals& globals) {
    return shell::shortcut::shortcut_key_texts(globals.try_get<shell::shortcut::Shortcuts>());
}

bool light_theme(globals::Globals& globals) {
    const auto* theme = globals.try_get<design::ThemeRegistry>();
    // Without a theme registry the theme counts as dark.
    return theme != nullptr && !theme->dark_mode;
}

}  // namespace

void broadcast_bridge_status(Bridge& bridge) {
    static constexpr VaultState kStates[] = {VaultState::missing, VaultState::locked, VaultState::unlocked};
    // The status is the index into the table: 1 gives locked, 2 unlocked. Anything from 3 up reads
    // as missing instead of running past its end.
    BridgeStatus status{kStates[bridge.vault_status < 3 ? bridge.vault_status : 0], bridge.shortcut,
                        bridge.light_theme, bridge.submit_after_fill};
    const vault::SecretString text = write_bridge_message(message::VaultStatus{std::move(status)});
    (void)push_to_bridge_connections(*bridge.hub, text.view());
}

bool update_bridge_shortcut(Bridge& bridge, std::vector<std::string> shortcut) {
    if (shortcut == bridge.shortcut) return false;
    // The shared copy comes before the broadcast, so an extension that asks as soon as it hears of
    // the change is answered with the new value.
    bridge.shared->shortcut.set(shortcut);
    bridge.shortcut = std::move(shortcut);
    broadcast_bridge_status(bridge);
    return true;
}

bool update_bridge_theme(Bridge& bridge, bool light) {
    if (light == bridge.light_theme) return false;
    bridge.shared->light_theme.set(light);
    bridge.light_theme = light;
    broadcast_bridge_status(bridge);
    return true;
}

bool update_bridge_submit_after_fill(Bridge& bridge, bool submit) {
    if (submit == bridge.submit_after_fill) return false;
    bridge.shared->submit_after_fill.set(submit);
    bridge.submit_after_fill = submit;
    broadcast_bridge_status(bridge);
    return true;
}

SessionPush session_changed(Bridge& bridge, std::uint8_t status,
                            std::shared_ptr<vault::db::SharedVault> vault, bool not_english) {
    if (!vault && bridge.shared->listing) clear_listing_cache(*bridge.shared->listing);
    // Stored on every call, even when the status is unchanged, and before any push. From 1 to 2 or
    // from 2 to 1 the new status is pushed; 2 to 2 pushes "items_changed"; 1 to 1 and 0 to 0 push
    // nothing.
    bridge.shared->vault.set(std::move(vault));
    bridge.shared->not_english.set(not_english);
    if (status != bridge.vault_status) {
        bridge.vault_status = status;
        broadcast_bridge_status(bridge);
        return SessionPush::Status;
    }
    if (status != 2) return SessionPush::None;
    const vault::SecretString text = write_bridge_message(message::ItemsChanged{});
    (void)push_to_bridge_connections(*bridge.hub, text.view(), PushAudience::Notices);
    return SessionPush::ItemsChanged;
}

void note_session_writes(Bridge& bridge, const session::Session& session) {
    // After a lock there is nothing to note: `session_changed` empties the cache instead.
    if (!session.vault || !bridge.shared->listing) return;
    note_vault_changes(*bridge.shared->listing, *session.vault, session.changed_from, session.revision,
                       session.changed.get());
}

void watch_bridge_state(globals::Globals& globals) {
    // `vault_status` is not worked out here; it keeps the value the start-up gave until the
    // session first changes.
    auto& bridge = globals.get<Bridge>();
    bridge.shortcut = shortcut_texts(globals);
    bridge.light_theme = light_theme(globals);
    // Both copies start out equal, so a later signal that brings the same shortcut or theme sends
    // nothing.
    bridge.shared->shortcut.set(bridge.shortcut);
    bridge.shared->light_theme.set(bridge.light_theme);
    bridge.shared->submit_after_fill.set(bridge.submit_after_fill);
    bridge.shared->vault.set(open_vault(globals));
    bridge.shared->not_english.set(!i18n::ui_in_english());
    // With `globals` as the context object the connection ends when it is destroyed, so the
    // captured reference stays valid. The `Bridge` is looked up again on each signal, and without
    // one the signal is ignored.
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        auto* bridge = globals.try_get<Bridge>();
        if (bridge == nullptr) return;
        if (named(name, session::Session::kGlobalName)) {
            if (const auto* session = globals.try_get<session::Session>())
                note_session_writes(*bridge, *session);
            (void)session_changed(*bridge, session_status(globals, *bridge->shared), open_vault(globals),
                                  !i18n::ui_in_english());
        } else if (named(name, shell::shortcut::Shortcuts::kGlobalName)) {
            (void)update_bridge_shortcut(*bridge, shortcut_texts(globals));
        } else if (named(name, design::ThemeRegistry::kGlobalName)) {
            (void)update_bridge_theme(*bridge, light_theme(globals));
        }
    });
}

}  // namespace kestrava::bridge
