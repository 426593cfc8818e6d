// The browser bridge's start-up hook: its events reach the windows, the clipboard, the shell
// and sync through the services wired here, then the native-messaging host is registered.
#include <QUrl>

#include "account/account_state.hpp"
#include "bridge/bridge_service.hpp"
#include "bridge/bridge_start.hpp"
#include "bridge/native_hosts_start.hpp"
#include "bridge/owner_prompt.hpp"
#include "command/pairing.hpp"
#include "command_view/owner_prompt_window.hpp"
#include "command_view/window_services.hpp"
#include "files/private_files.hpp"
#include "session/session.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "startup/start_steps.hpp"
#include "syncing/syncing.hpp"
#include "transfer/export/export_run.hpp"
#include "transfer_view/import_window.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::startup {

// Wires the browser bridge to the rest of the app and starts it. Events from the bridge come back
// through callbacks that look up the globals when they run, so a later session or vault is picked
// up without rewiring. Passkey confirmations go through a prompt whose password check runs on the
// pool. The globals are captured by reference and must outlive the bridge.
void start_bridge(globals::Globals& g, const std::filesystem::path& data_dir, bool submit_after_fill) {
    bridge::BridgeEventActions actions;
    actions.record_activity = [&g] { window::set_last_activity(g, window::monotonic_now()); };
    actions.copy_to_clipboard = [&g](vault::SecretString text, bool concealed) {
        command_view::copy_text(g, std::move(text), concealed);
    };
    actions.bring_app_forward = [&g] { shell::bring_app_forward(g); };
    actions.set_requested_site = [&g](const std::string& page) {
        shell::set_requested_page(g, QUrl(QString::fromStdString(page)));
    };
    actions.notify_vault_changed = [&g] { session::notify_vault_changed(g); };
    actions.request_sync = [&g] { syncing::request_sync(g); };
    actions.pairing_notice = [&g]() -> std::optional<command::PairingRequest> {
        const auto* pending = g.try_get<command::PendingPairing>();
        return pending ? pending->request : std::nullopt;
    };
    actions.set_pairing_notice = [&g](std::optional<command::PairingRequest> request) {
        // An existing notice is changed in place, which needs an explicit notify; otherwise the
        // global is created with the request. An empty request clears the notice.
        if (auto* pending = g.try_get<command::PendingPairing>()) {
            pending->request = std::move(request);
            g.notify<command::PendingPairing>();
        } else {
            g.set(command::PendingPairing{std::move(request)});
        }
    };

    // The owner confirms a passkey's use or creation with the master password, checked off the
    // main thread against the open vault.
    auto check = [&g]() -> command_view::OwnerPasswordCheckJob {
        const auto* s = g.try_get<session::Session>();
        const auto* accounts = g.try_get<account::Accounts>();
        // An empty job means there is nothing to check against: no open vault or no account state.
        if (s == nullptr || !s->vault || accounts == nullptr || !accounts->state) return nullptr;
        // The job holds its own shared pointers, so the vault and state stay alive during the
        // check even if the session closes meanwhile.
        return [vault = s->vault, state = accounts->state](vault::SecretString password) {
            switch (transfer::exporting::check_export_password(std::move(password), *state, *vault)) {
                case transfer::exporting::PasswordCheck::Ok:
                    return bridge::OwnerPasswordCheck::Ok;
                case transfer::exporting::PasswordCheck::Wrong:
                    return bridge::OwnerPasswordCheck::Wrong;
                case transfer::exporting::PasswordCheck::Failed:
                    // Leaves the switch for the shared Failed return, which also catches a value
                    // outside the three cases.
                    break;
            }
            return bridge::OwnerPasswordCheck::Failed;
        };
    };
    auto presenter = std::make_shared<command_view::OwnerPromptWindows>(
        check,
        [](std::function<std::function<void()>()> work) { transfer_view::run_on_api_pool(std::move(work)); });

    bridge::BridgeStartInput input;
    input.confirmer = std::make_shared<bridge::MainThreadOwnerConfirmer>(&g, std::move(presenter));
    input.data_dir = data_dir;
    input.writer = [](const std::filesystem::path& path, std::string_view bytes) {
        // The span takes its length from the view, so bytes after an embedded zero are written
        // too.
        return files::write_private_file(path, std::span<const char>(bytes.data(), bytes.size()));
    };
    input.peer_allowed = bridge::native_host_requirement();
    input.actions = std::move(actions);
    // 2 for an open vault, 1 for one found on disk but not open, 0 for neither. The disk is
    // consulted only when no vault is open, and the value describes the moment of starting.
    input.vault_status = session::current_session(g).vault != nullptr                                   ? 2
                         : window::has_local_vault(data_dir / "vault.sqlite", data_dir / "device.json") ? 1
                                                                                                        : 0;
    input.submit_after_fill = submit_after_fill;
    (void)bridge::start_bridge(g, std::move(input));
    // Runs whatever start_bridge returned, since its result is discarded above.
    bridge::register_native_hosts_at_start();
}

}  // namespace kestrava::startup
