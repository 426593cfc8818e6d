// Application globals that the start-up creates and the window helpers use. Globals that
// belong to later subsystems (session, accounts, sync, bridge …) are created by their hooks.
#pragma once

#include "keymap/keymap.hpp"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace kestrava::session {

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
enum class UpdatePhaseKind : std::uint8_t { Idle, Checking, Installing, UpToDate, Ready, Failed, Unsupported };
struct UpdatePhase {
    UpdatePhaseKind kind = UpdatePhaseKind::Idle;
    std::string version;
    friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

}  // namespace kestrava::startup
