// The application's global records that modules of every layer read: the start-up creates most,
// the window helpers use them; the session creates and publishes `Session`. Globals that belong
// to later subsystems (accounts, sync, bridge …) are created by their hooks.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "keymap/keymap.hpp"

namespace kestrava::vault::db {
class SharedVault;
class ChangeNotifier;
struct VaultChanges;
}  // namespace kestrava::vault::db

namespace kestrava::session {

class OneSlotChannel;

// The open vault as every module reads it. Only the session (its module) creates, replaces and
// publishes this global; the account's calls that work on the vault read it here.
struct Session {
    static constexpr std::string_view kGlobalName = "kestrava::session::Session";
    // The sending end of the vault-change signal; each installed vault's change hook sends on it.
    std::shared_ptr<OneSlotChannel> changes;
    // The open vault, shared with workers; null while locked.
    std::shared_ptr<vault::db::SharedVault> vault;
    // The open vault's change counter as last published.
    std::uint64_t revision = 0;
    // What the last publication brings: the rows and tables written since the publication of
    // revision `changed_from`. A reader that reflects that revision may read just those rows
    // again; null when the vault was installed or locked (read everything, or nothing).
    std::uint64_t changed_from = 0;
    std::shared_ptr<const vault::db::VaultChanges> changed{};
    // The open vault's change counter, read without the vault's lock: a writer holds that for
    // a whole page of a sync, and the window waited behind it at each publication.
    std::shared_ptr<vault::db::ChangeNotifier> notifier{};
};

// Present while a window's first listing of the open vault after an unlock is still being read
// and drawn, holding that vault, and after a first pull while the window still reads the pages
// it wrote; removed once the list is complete or the listing dropped.
// Background readers of the whole vault (the site icons) wait for its removal, so that they
// never hold the vault's lock or the processor while that list is being made.
struct FirstListing {
    static constexpr std::string_view kGlobalName = "kestrava::session::FirstListing";
    std::shared_ptr<vault::db::SharedVault> vault;
};

// Monotonic time of the last user activity (a clock that stops while the computer sleeps).
struct LastActivity {
    static constexpr std::string_view kGlobalName = "kestrava::session::LastActivity";
    std::chrono::nanoseconds at{};
};

struct LockPolicy {
    static constexpr std::string_view kGlobalName = "kestrava::session::LockPolicy";
    std::optional<std::chrono::seconds> lock_after = std::chrono::seconds(3600);  // none: never
    bool lock_with_computer = true;
};

}  // namespace kestrava::session

namespace kestrava::shell {

// Exists only while the first window opens on a hidden launch.
struct StartingHidden {
    static constexpr std::string_view kGlobalName = "kestrava::shell::StartingHidden";
};

// The pinned setting as the running application holds it.
struct Pinned {
    static constexpr std::string_view kGlobalName = "Pinned";
    bool value = true;
};

// Windows opened on their own (settings, import …), oldest first.
struct Standalone {
    static constexpr std::string_view kGlobalName = "kestrava::shell::Standalone";
    std::vector<QPointer<QWidget>> windows;
    bool dock_shown = false;  // the main window is listed in the taskbar and pager
};

}  // namespace kestrava::shell

namespace kestrava::window {

// A window as the ordered-out list names it: its identifier and its root view's type.
struct WindowHandle {
    std::uintptr_t id = 0;
    std::type_index view = std::type_index(typeid(void));
    friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
    [[nodiscard]] static WindowHandle of(const QWidget* window);
};

struct OrderedOut {
    static constexpr std::string_view kGlobalName = "kestrava::window::OrderedOut";
    std::vector<WindowHandle> windows;
};

}  // namespace kestrava::window

namespace kestrava::startup {

struct ClearClipboard {
    static constexpr std::string_view kGlobalName = "ClearClipboard";
    bool value = true;
};

// The key map and its dispatcher, installed on the application for its whole life.
struct KeyBindings {
    static constexpr std::string_view kGlobalName = "kestrava::keymap::KeyBindings";
    std::shared_ptr<keymap::KeyMap> map;
    std::shared_ptr<keymap::KeyDispatcher> dispatcher;
};

// Updater phases, 0 to 6; installing and ready carry the version text.
enum class UpdatePhaseKind : std::uint8_t {
    Idle,
    Checking,
    Installing,
    UpToDate,
    Ready,
    Failed,
    Unsupported
};
struct UpdatePhase {
    UpdatePhaseKind kind = UpdatePhaseKind::Idle;
    std::string version;
    friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

}  // namespace kestrava::startup
