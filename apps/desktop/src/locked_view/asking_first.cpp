/*
 * Runs the quick unlock check before any window is shown. The shell calls in through two hooks:
 * one tests whether asking first applies, the other hides the main window, starts the unlock on a
 * pool and finishes in a callback on the main thread. AskingFirst is set while the check runs, and
 * AskedFirst records that it failed.
 */
#include "locked_view/asking_first.hpp"

#include <chrono>

#include "account/account_state.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "locked/password_unlock.hpp"
#include "locked/quick_unlock.hpp"
#include "locked_view/locked_view.hpp"
#include "session/session.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::locked_view {

bool should_ask_first(globals::Globals& globals) {
    if (const auto* s = globals.try_get<session::Session>(); s != nullptr && s->vault != nullptr)
        return false;
    if (shell::any_window_visible(globals)) return false;
    const auto* accounts = globals.try_get<account::Accounts>();
    if (accounts == nullptr || accounts->state == nullptr) return false;
    const auto& state = *accounts->state;
    // The freshness test reads the enrolment file, so it comes last, after the checks that can
    // rule it out.
    return window::has_local_vault(state.vault_path, state.device_path) &&
           locked::quick_unlock_fresh(state.quick_unlock(), std::chrono::system_clock::now());
}

void start_asking_first(globals::Globals& globals, bool then_new_item, QThreadPool* pool) {
    if (QWidget* main = shell::main_window(globals)) shell::order_out_window(globals, main);
    shell::activate_app(globals);
    globals.set(shell::AskingFirst{});
    // A mark left by an earlier failed check must not carry over into this one.
    if (globals.has<shell::AskedFirst>()) globals.remove<shell::AskedFirst>();
    auto accounts = account::current_accounts(globals);
    locked::open_vault(pool != nullptr ? *pool : locked::unlock_pool(), accounts,
                       i18n::tr("locked.fingerprintReason"),
                       [&globals, accounts, then_new_item](locked::QuickUnlockOutcome outcome) {
                           // Runs later from the event loop, so globals, held by reference, must
                           // still exist then.
                           if (globals.has<shell::AskingFirst>()) globals.remove<shell::AskingFirst>();
                           if (!outcome) {
                               globals.set(shell::AskedFirst{});
                           } else {
                               if (const auto* hooks = globals.try_get<LockedHooks>();
                                   hooks != nullptr && hooks->track_event) {
                                   hooks->track_event("unlocked", "biometric");
                               }
                               // Installed before the window is shown below, so that it comes up
                               // unlocked.
                               session::install_vault(globals, std::move(*outcome));
                           }
                           shell::activate_app(globals);
                           shell::show_main_window(globals, true);
                           // Requested after a failed check too, when the vault is still locked.
                           if (then_new_item) shell::request_new_item(globals);
                       });
}

void install_asking_first(globals::Globals& globals) {
    (void)shell::shell_hooks(globals);
    auto& hooks = globals.get<shell::ShellHooks>();
    hooks.should_ask_first = [&globals] { return should_ask_first(globals); };
    // Passes no pool, so the unlock runs on unlock_pool.
    hooks.start_asking_first = [&globals](bool then_new_item) { start_asking_first(globals, then_new_item); };
}

}  // namespace kestrava::locked_view
