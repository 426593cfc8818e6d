// The onboarding window in the running application.
#include "onboarding_view/onboarding_open.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "account/account_state.hpp"
#include "autofill/autofill_start.hpp"
#include "backup/spare_keys.hpp"
#include "bridge/extension_store.hpp"
#include "bridge/paired_extensions.hpp"
#include "command_view/command_window.hpp"
#include "command_view/window_services.hpp"
#include "globals/app_globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "locked_view/lock_window.hpp"
#include "shell/app_shell.hpp"
#include "shell/shortcuts.hpp"
#include "transfer_view/import_window.hpp"
#include "usage/track_event.hpp"
#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::onboarding_view {

namespace {

// Connects the onboarding window to the running application: it fills the window's hooks, opens
// and registers the window, and starts or ends onboarding. Hooks that need accounts, the vault,
// spare keys or shortcuts look them up in the globals when called, so they follow later changes.
// watch_session_for_onboarding opens the window after a session change if the vault is unlocked
// and onboardingPending is set; finishing clears that setting. The globals are captured by
// reference and must outlive the window.
std::shared_ptr<account::AccountState> accounts_of(const globals::Globals& globals) {
    const auto* accounts = globals.try_get<account::Accounts>();
    return accounts != nullptr ? accounts->state : nullptr;
}

// Null both without a session and with a session that has no vault, so callers test one pointer.
std::shared_ptr<vault::db::SharedVault> onboarding_session_vault(const globals::Globals& globals) {
    const auto* session = globals.try_get<session::Session>();
    return session != nullptr ? session->vault : nullptr;
}

// `xdg-settings get default-web-browser`, no shell, at most 2 seconds; none on any failure.
std::optional<std::string> read_default_browser() {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start("xdg-settings", {"get", "default-web-browser"});
    // Blocks the calling thread while it waits. waitForFinished is also false when the program
    // could not be started, so a system without xdg-settings ends here too.
    if (!process.waitForFinished(2000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // A timed-out child should be gone before `process` is destroyed; for one that has already
        // ended, kill does nothing.
        process.kill();
        process.waitForFinished(500);
        return std::nullopt;
    }
    return process.readAllStandardOutput().toStdString();
}

// Without an account state both quick-unlock conditions stay false. For biometry it matters that a
// state is reported, not which one.
onboarding::StepConditions step_conditions(const globals::Globals& globals) {
    onboarding::StepConditions c;
    c.autofill_bundled = autofill::autofill_extension_bundled();
    if (auto accounts = accounts_of(globals)) {
        c.biometry_available = accounts->enclave_keys.biometry_state().has_value();
        c.quick_unlock_enrolled =
            onboarding::quick_unlock_enrolled(accounts->settings_path, accounts->quick_unlock_path);
    }
    return c;
}

// A failed call gives its text, an ItemAccess gives shared = true, and another success gives
// neither an error nor shared.
onboarding::InviteOutcome outcome_of(const account::CallResult<backup::KeeperOutcome>& result) {
    if (!result) return {.error_text = account::sharing_error_text(result.error()), .shared = false};
    return {.error_text = std::nullopt, .shared = std::holds_alternative<sync::ItemAccess>(*result)};
}

// The pending flag is cleared before the window closes: while it is set and no onboarding window
// is open, the next session change would open one again. The close comes last, after the main
// window or the lock window has been asked for.
void finish_onboarding(globals::Globals& globals, QWidget* window) {
    usage::track_named_event("onboarding_finished");
    if (auto accounts = accounts_of(globals))
        onboarding::set_onboarding_pending(accounts->settings_path, false);
    if (shell::main_window(globals) != nullptr) {
        shell::bring_app_forward(globals);
    } else {
        (void)locked_view::open_lock_window(globals, [&globals](QWidget* parent) -> QWidget* {
            return new command_view::CommandWindow(globals, parent);
        });
    }
    if (window != nullptr) window->close();
}

}  // namespace

OnboardingHooks application_onboarding_hooks(globals::Globals& globals) {
    OnboardingHooks hooks;
    hooks.conditions = step_conditions(globals);
    hooks.choose_file = transfer_view::file_dialog_chooser();
    hooks.hand_file_to_import_window = [&globals](const std::filesystem::path& path) {
        transfer_view::hand_file_to_import_window(globals, path);
    };
    hooks.turn_on_quick_unlock = [&globals] {
        auto accounts = accounts_of(globals);
        // To onboarding_primary_action false is a failure: the fingerprint step stays and its
        // failure flag is set.
        if (!accounts) return false;
        return account::set_quick_unlock(accounts->kept, accounts->settings_path, accounts->quick_unlock(),
                                         true, std::chrono::system_clock::now())
            .has_value();
    };
    hooks.paired_clients = [&globals] {
        std::vector<std::string> clients;
        for (auto& p : bridge::paired_extensions(globals)) clients.push_back(std::move(p.client));
        return clients;
    };
    hooks.detect_browsers = [] {
        // getenv gives null when PATH is unset, and the empty string replaces it.
        // read_default_browser is passed on as a function, not called on this line.
        const char* path = std::getenv("PATH");
        return onboarding::detect_browsers({read_default_browser, path != nullptr ? path : ""});
    };
    hooks.install_extension = [&globals](const std::vector<onboarding::BrowserEntry>& browsers,
                                         bridge::BrowserChoice chosen) {
        std::vector<bridge::InstalledBrowser> installed;
        for (const auto& b : browsers) installed.push_back({b.browser, b.app_path});
        auto* service = globals.try_get<command_view::UrlOpenerService>();
        bridge::open_extension_store_in(installed, chosen,
                                        service != nullptr ? service->opener.get() : nullptr,
                                        bridge::extension_store_page());
    };
    hooks.autofill_command = [] {
        const auto program = autofill::autofill_program();
        return program ? autofill::autofill_try_command(*program) : std::string();
    };
    hooks.check_autofill_enabled = [&globals] { autofill::check_autofill_enabled(globals); };
    hooks.own_email = [&globals]() -> std::string {
        auto vault = onboarding_session_vault(globals);
        if (!vault) return {};
        // The e-mail is copied out inside the callback, so the result does not refer to the open
        // vault. A failed call gives an empty string, like a missing vault.
        auto email = vault->with_unlocked(
            [](vault::db::OpenVault& v) -> vault::db::VaultResult<std::string> { return v.account.email; });
        return email ? *email : std::string();
    };
    hooks.has_spare_key = [&globals](onboarding::InvitePage page) {
        const auto* state = globals.try_get<backup::State>();
        // The page's number selects the spare key; start_invitation uses the same number, so both
        // hooks look up the same entry.
        return state != nullptr && backup::spare_key_entry(*state, std::uint8_t(page)).has_value();
    };
    hooks.start_invitation = [&globals](onboarding::InvitePage page, std::string address,
                                        std::function<void(onboarding::InviteOutcome)> done) {
        const auto* state = globals.try_get<backup::State>();
        const auto entry =
            state != nullptr ? backup::spare_key_entry(*state, std::uint8_t(page)) : std::nullopt;
        // Without an entry `done` runs before the hook returns, so a caller must have its state
        // ready before it starts an invitation.
        if (!entry) {
            done(
                {.error_text = account::sharing_error_text(account::CallError::internal()), .shared = false});
            return;
        }
        // The application is the context: the outcome is recorded in the spare-key state even
        // when the window has gone; `done` itself holds the window only weakly.
        keepers::start_keeper_invitation(
            globals, qApp, entry->item, std::move(address),
            [](std::string_view event) { usage::track_named_event(event); },
            [done](account::CallResult<backup::KeeperOutcome> result) { done(outcome_of(result)); });
    };
    hooks.shortcuts = [&globals] { return globals.try_get<shell::shortcut::Shortcuts>(); };
    return hooks;
}

OnboardingWindow* open_onboarding_window(globals::Globals& globals, OnboardingHooks hooks) {
    std::optional<onboarding::Rect> display;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect g = primary->geometry();
        display = onboarding::Rect{g.x(), g.y(), g.width(), g.height()};
    }
    const auto bounds = onboarding::onboarding_bounds(display);
    auto* window = new OnboardingWindow(globals, std::move(hooks));
    // The window deletes itself on close, so the callbacks and the standalone list hold it through
    // QPointers, which then turn null.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setGeometry(bounds.x, bounds.y, bounds.width, bounds.height);
    window::set_product_window_title(window);
    QPointer<OnboardingWindow> guard(window);
    QObject::connect(window, &OnboardingWindow::onboarding_finished, window,
                     [&globals, guard] { finish_onboarding(globals, guard.data()); });
    // The AutoFill program's state re-draws the page that shows it.
    QObject::connect(&globals, &globals::Globals::changed, window, [guard](const QString& name) {
        if (guard && name == QLatin1String(autofill::AutofillEnabled::kGlobalName.data(),
                                           qsizetype(autofill::AutofillEnabled::kGlobalName.size()))) {
            guard->render();
        }
    });
    window::present_borderless_window(window, false);
    window::mark_translucent_unless_reduced(globals, window);
    window::place_on_mouse_screen(window, 0);
    auto& standalone = shell::standalone_state_or_default(globals);
    // Entries of deleted windows are dropped before the new one is added, so the list does not
    // grow with repeated opening.
    std::erase_if(standalone.windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    standalone.windows.push_back(window);
    // watch_session_for_onboarding reads this to avoid opening a second window.
    globals.set(OpenOnboardingWindow{window});
    return window;
}

OnboardingWindow* open_onboarding_window(globals::Globals& globals) {
    return open_onboarding_window(globals, application_onboarding_hooks(globals));
}

// Reacts to later changes and does not look at the present session, so it has to be called before
// the unlock it should catch.
void watch_session_for_onboarding(globals::Globals& globals) {
    // The settings are loaded last, after the checks in memory have passed. A locked vault does
    // not count as a session.
    const auto wanted = [&globals] {
        auto vault = onboarding_session_vault(globals);
        if (!vault || !vault->holds_unlocked()) return false;
        const auto* open = globals.try_get<OpenOnboardingWindow>();
        if (open != nullptr && !open->window.isNull()) return false;
        auto accounts = accounts_of(globals);
        return accounts && settings::load_settings(accounts->settings_path).onboardingPending;
    };
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals, wanted](const QString& name) {
        if (name != QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size())))
            return;
        if (!wanted()) return;
        // The zero timer runs from the event loop, so the window is not built inside the code that
        // changed the session. If two changes queue two timers, the first opens the window and
        // sets OpenOnboardingWindow, and the second finds it and stops.
        QTimer::singleShot(0, &globals, [&globals, wanted] {
            // Two changes in one turn open one window.
            if (!wanted()) return;
            // The main window is put away during onboarding; finish_onboarding brings the
            // application forward again.
            shell::order_out_main_window(globals);
            (void)open_onboarding_window(globals);
        });
    });
}

}  // namespace kestrava::onboarding_view
