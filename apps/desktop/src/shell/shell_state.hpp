// The shell's application globals and the hand-over points to subsystems that later issues
// build (settings, import and export windows, updates, the bridge, quick unlock, sync). Each
// hook does nothing until its subsystem sets it. Main thread.
#pragma once

#include <sys/types.h>

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "globals/app_globals.hpp"
#include "globals/globals.hpp"

namespace kestrava::shell {

// What asking a browser for its popup did: whether a session took the request and, when one
// did, whether it has spoken since.
struct PopupAsked {
    bool delivered = false;
    std::function<bool()> spoke_since;
};

struct MainWindow {
    static constexpr std::string_view kGlobalName = "MainWindow";
    QPointer<QWidget> window;
};

struct RequestedPage {
    static constexpr std::string_view kGlobalName = "RequestedPage";
    std::optional<QUrl> page;
};

struct ShowCount {
    static constexpr std::string_view kGlobalName = "ShowCount";
    std::uint64_t value = 0;
};

struct NewItemRequests {
    static constexpr std::string_view kGlobalName = "NewItemRequests";
    std::uint64_t value = 0;
};

struct AskingFirst {
    static constexpr std::string_view kGlobalName = "kestrava::shell::AskingFirst";
};

struct AskedFirst {
    static constexpr std::string_view kGlobalName = "kestrava::shell::AskedFirst";
};

// The application is hidden: every window but the toast was taken off the screen; `windows`
// are the ones to show again on activation (those not ordered out by then).
struct AppHidden {
    static constexpr std::string_view kGlobalName = "kestrava::shell::AppHidden";
    bool hidden = false;
    std::vector<QPointer<QWidget>> windows;
};

// Whether the vault is locked, and locking it. The session sets it; without it the vault
// counts as locked. Its changes are announced as changes of the global named
// `kSessionGlobalName` (or of this one).
struct LockStateSource {
    static constexpr std::string_view kGlobalName = "kestrava::shell::LockStateSource";
    std::function<bool()> is_locked;
    std::function<void()> lock;
};
inline constexpr std::string_view kSessionGlobalName = "kestrava::session::Session";
inline constexpr std::string_view kUpdatesGlobalName = "kestrava::updates::Updates";

// Hooks of the neighbouring subsystems. An empty hook means "not built yet": its step does
// nothing (and for `update_phase`, the updates global does not exist).
struct ShellHooks {
    static constexpr std::string_view kGlobalName = "kestrava::shell::ShellHooks";
    // Quick unlock before the first showing (the lock screen issue).
    std::function<bool()> should_ask_first;
    std::function<void(bool then_new_item)> start_asking_first;
    // Window openers; they take the main window (may be null).
    std::function<void(QWidget*)> open_settings_window;
    std::function<void(const std::string&, QWidget*)> open_settings_page;
    std::function<void(QWidget*)> open_import_window;
    std::function<void(QWidget*)> open_export_window;
    std::function<void(QWidget*)> open_feedback_window;
    // The create-space wizard; the new space is shown in the command window only when the
    // second argument is set (the command window's space filter asked).
    std::function<void(QWidget*, bool show_in_command_window)> open_create_space_window;
    std::function<void()> request_sync;
    std::function<void(const std::string&)> report_locale;
    // Updates: the phase (none: no updates global), whether a check can start, the two calls.
    std::function<std::optional<startup::UpdatePhase>()> update_phase;
    std::function<bool()> can_check_updates;
    std::function<void()> start_update_check;
    std::function<void()> restart_to_update;
    // The toggle's browser branch: none without a bridge; else whether {"type":"open_popup"}
    // reached a session of the browser with this process id, and how to learn later whether
    // that session has made a request since (its popup, opening, asks for the vault's status).
    std::function<std::optional<PopupAsked>(pid_t)> ask_browser_popup;
};

[[nodiscard]] const ShellHooks& shell_hooks(globals::Globals& globals);
[[nodiscard]] bool vault_unlocked(const globals::Globals& globals);

}  // namespace kestrava::shell
