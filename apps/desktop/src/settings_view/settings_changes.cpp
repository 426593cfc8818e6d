// The settings controls' changes on this process's globals.
#include "settings_view/settings_changes.hpp"

#include "account/kept_key.hpp"
#include "bridge/settings_actions.hpp"
#include "crash/crash_filter.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "session/session.hpp"
#include "usage/track_event.hpp"

namespace kestrava::settings_view {

// The returned closures hold `globals` by reference, so it must outlive them, while `state` is
// shared and kept alive by the copies. A null `state` is allowed: quick unlock then reports
// failure and the password period is left alone.
settings::SettingsChanges settings_changes(globals::Globals& globals,
                                           std::shared_ptr<account::AccountState> state,
                                           SettingsChangesSetup setup) {
    settings::SettingsChanges c;
    if (state) c.settings_path = state->settings_path;
    // `now` is called at the moment of the change, not when the closures are made.
    c.set_quick_unlock = [state, now = setup.now](bool on) {
        if (!state) return false;
        return account::set_quick_unlock(state->kept, state->settings_path, state->quick_unlock(), on, now())
            .has_value();
    };
    c.replace_lock_policy = [&globals](const session::LockPolicy& policy) { globals.set(policy); };
    c.set_clear_clipboard = [&globals](bool on) { globals.set(startup::ClearClipboard{on}); };
    c.set_breach_check = [&globals](bool on) -> std::expected<void, settings::BreachSwitchError> {
        const auto* session = globals.try_get<session::Session>();
        const auto vault = session != nullptr ? session->vault : nullptr;
        // No session, no vault and a vault that is not unlocked all end as `Locked`, before any
        // write is tried.
        if (!vault || !vault->holds_unlocked()) return std::unexpected(settings::BreachSwitchError::Locked);
        auto stored = vault->with_unlocked(
            [on](vault::db::OpenVault& open) { return vault::set_breach_check(open, on); });
        // Runs whether or not the write succeeded; `NotStored` is returned only afterwards.
        session::notify_vault_changed(globals);
        if (!stored) return std::unexpected(settings::BreachSwitchError::NotStored);
        return {};
    };
    c.set_bridge_submit_after_fill = [&globals](bool on) {
        bridge::set_bridge_submit_after_fill(globals, on);
    };
    // A `login_env` given at setup is used for every change; without one, the environment is read
    // anew each time.
    c.set_open_at_login = [login_env = setup.login_env](bool on) {
        return shell::set_open_at_login(on, login_env.value_or(shell::login_env_now()),
                                        shell::own_program_path())
            .has_value();
    };
    // Relaxed order makes the store atomic but orders no other memory, so a reader may rely on
    // this flag alone.
    c.set_usage_analytics = [](bool on) {
        usage::usage_analytics_enabled.store(on, std::memory_order_relaxed);
    };
    c.set_error_reports = [](bool on) { crash::crash_reports_on.store(on, std::memory_order_relaxed); };
    c.set_password_every = [state](settings::PasswordEvery every) {
        if (state) state->set_password_every(every);
    };
    return c;
}

bool breach_check_on(const globals::Globals& globals) {
    const auto* session = globals.try_get<session::Session>();
    if (session == nullptr || !session->vault) return false;
    const auto on = session->vault->with_unlocked(
        [](vault::db::OpenVault& open) -> std::expected<bool, vault::VaultError> {
            return vault::breach_check_enabled(open);
        });
    // An error from the vault also reads as false, so callers cannot tell a switched-off check
    // from one that could not be read.
    return on.value_or(false);
}

}  // namespace kestrava::settings_view
