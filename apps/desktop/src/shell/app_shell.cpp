// Showing, hiding, toggling and the Dock rule on Qt widgets.
#include "shell/app_shell.hpp"

#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "shell/x11_windows.hpp"
#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::shell {

namespace {

bool ordered_out(const globals::Globals& globals, QWidget* w) {
    return window::is_ordered_out(window::WindowHandle::of(w), globals);
}

// With no Pinned value stored, the application counts as not pinned.
bool pinned(const globals::Globals& globals) {
    const auto* p = globals.try_get<Pinned>();
    return p != nullptr && p->value;
}

}  // namespace

// The first call stores an empty ShellHooks, so callers get a reference into the globals and need
// no null check for the struct. The single callbacks may still be empty, so each must be tested
// before it is called.
const ShellHooks& shell_hooks(globals::Globals& globals) {
    if (auto* h = globals.try_get<ShellHooks>()) return *h;
    return globals.set(ShellHooks{});
}

// Anything unknown counts as locked: a missing source or an empty callback gives false, and only a
// callback that answers "not locked" gives true.
bool vault_unlocked(const globals::Globals& globals) {
    const auto* source = globals.try_get<LockStateSource>();
    return source != nullptr && source->is_locked && !source->is_locked();
}

// A window that never had the property set yields an invalid variant, which converts to false, so
// only windows marked explicitly are left out by windows_except_toast.
bool is_toast_window(const QWidget* window) {
    return window != nullptr && window->property("kestrava.toast").toBool();
}

std::vector<QWidget*> application_windows() {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isWindow() || qobject_cast<QMenu*>(w) != nullptr || qobject_cast<QMenuBar*>(w) != nullptr)
            continue;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) continue;
        if (w->testAttribute(Qt::WA_DontShowOnScreen)) continue;
        // The XEmbed tray icon is a top-level widget of Qt's own: hiding it with the application
        // unmaps it, and the tray host shrinks it to 1 px and stops sending it clicks.
        if (w->inherits("QSystemTrayIconSys") || w->objectName() == QLatin1String("QSystemTrayIconSys"))
            continue;
        out.push_back(w);
    }
    return out;
}

std::vector<QWidget*> windows_except_toast() {
    auto all = application_windows();
    std::erase_if(all, is_toast_window);
    return all;
}

// The stored pointer alone is not enough: the window must also pass the filters of
// application_windows, otherwise callers get null just as they do after its destruction.
QWidget* main_window(const globals::Globals& globals) {
    const auto* m = globals.try_get<MainWindow>();
    if (m == nullptr || m->window.isNull()) return nullptr;
    const auto windows = application_windows();
    return std::ranges::find(windows, m->window.data()) != windows.end() ? m->window.data() : nullptr;
}

bool app_hidden(const globals::Globals& globals) {
    const auto* h = globals.try_get<AppHidden>();
    return h != nullptr && h->hidden;
}

bool main_window_shown(const globals::Globals& globals) {
    if (app_hidden(globals)) return false;
    QWidget* w = main_window(globals);
    return w != nullptr && w->isVisible() && !ordered_out(globals, w);
}

// The hidden flag wins over the widgets' own state, and an ordered-out window does not count even
// while Qt still reports it as visible.
bool any_window_visible(const globals::Globals& globals) {
    if (app_hidden(globals)) return false;
    for (QWidget* w : application_windows()) {
        if (w->isVisible() && !ordered_out(globals, w)) return true;
    }
    return false;
}

void bring_window_to_front(globals::Globals& globals, QWidget* window) {
    if (window == nullptr) return;
    // The ordered-out mark goes first, since main_window_shown, any_window_visible and
    // activate_app all treat a marked window as absent.
    window::forget_ordered_out(window::WindowHandle::of(window), globals);
    window->show();
    window->raise();
    window->activateWindow();
}

void order_out_window(globals::Globals& globals, QWidget* window) {
    if (window == nullptr) return;
    auto* list = globals.try_get<window::OrderedOut>();
    if (list == nullptr) list = &globals.set(window::OrderedOut{});
    const auto live = application_windows();
    // Handles that no longer match a live application window are dropped on each call, so the list
    // cannot grow with windows that are gone.
    std::erase_if(list->windows, [&](const window::WindowHandle& h) {
        return std::ranges::none_of(live, [&](QWidget* w) { return window::WindowHandle::of(w) == h; });
    });
    const auto handle = window::WindowHandle::of(window);
    if (std::ranges::find(list->windows, handle) == list->windows.end()) list->windows.push_back(handle);
    window->hide();
}

void order_out_main_window(globals::Globals& globals) {
    order_out_window(globals, main_window(globals));
}

void activate_app(globals::Globals& globals) {
    auto* h = globals.try_get<AppHidden>();
    if (h == nullptr || !h->hidden) return;
    h->hidden = false;
    // The flag is cleared and the list emptied before any window is shown, so code that runs
    // during show() already sees the application as not hidden. A second call returns early.
    auto windows = std::exchange(h->windows, {});
    for (const auto& w : windows) {
        // Windows destroyed while the application was hidden have become null here, and those
        // ordered out in the meantime stay away.
        if (!w.isNull() && !ordered_out(globals, w.data())) w->show();
    }
}

void set_requested_page(globals::Globals& globals, std::optional<QUrl> page) {
    globals.set(RequestedPage{std::move(page)});
}

std::optional<QUrl> requested_page(const globals::Globals& globals) {
    const auto* r = globals.try_get<RequestedPage>();
    return r != nullptr ? r->page : std::nullopt;
}

Standalone& standalone_state_or_default(globals::Globals& globals) {
    if (auto* s = globals.try_get<Standalone>()) return *s;
    return globals.set(Standalone{});
}

// Example: pinned with no standalone window and dock_shown false gives true. Once that is stored,
// the same inputs give no value, so repeated calls cause no further work.
std::optional<bool> dock_change(bool standalone_open, bool is_pinned, bool dock_shown) {
    const bool wanted = standalone_open || is_pinned;
    if (wanted == dock_shown) return std::nullopt;
    return wanted;
}

void apply_dock_presence(globals::Globals& globals) {
    const bool shown = standalone_state_or_default(globals).dock_shown;
    if (QWidget* w = main_window(globals)) set_skip_taskbar(w, !shown);
}

void apply_dock_presence_aside(globals::Globals& globals, QWidget* window, std::function<void()> then) {
    // dock_shown is read when the callback runs, not now, so a change made in between is
    // respected.
    set_skip_taskbar_aside(
        window, [&globals] { return !standalone_state_or_default(globals).dock_shown; }, std::move(then));
}

void update_dock_presence(globals::Globals& globals) {
    auto& s = standalone_state_or_default(globals);
    // Destroyed windows must leave the list before the emptiness test, or a closed standalone
    // window would keep the Dock entry.
    std::erase_if(s.windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    const auto change = dock_change(!s.windows.empty(), pinned(globals), s.dock_shown);
    if (!change) return;
    // Stored before applying, because apply_dock_presence reads the value back from the state.
    s.dock_shown = *change;
    apply_dock_presence(globals);
    if (*change) activate_app(globals);
}

void keep_standalone_windows_in_front(globals::Globals& globals) {
    // Using the globals as the context object ends the connection when they are destroyed, so the
    // captured reference cannot dangle.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &globals, [&globals](QWindow* focus) {
        const auto* s = globals.try_get<Standalone>();
        if (focus == nullptr || s == nullptr) return;
        for (const auto& w : s->windows)
            if (w && w->windowHandle() == focus) {
                w->raise();
                return;
            }
    });
}

// Picks the main window, else the first other window that is not the toast, else the opener for a
// first window. Only the main window raises ShowCount, which starts at 1.
void show_main_window(globals::Globals& globals, bool fade) {
    if (QWidget* w = main_window(globals)) {
        auto* count = globals.try_get<ShowCount>();
        const std::uint64_t next = count != nullptr ? count->value + 1 : 1;
        globals.set(ShowCount{next});
        // A window back on the screen is no longer ordered out.
        window::forget_ordered_out(window::WindowHandle::of(w), globals);
        window::reveal_window_after_paint(w, kMainReferenceHeight, fade);
    } else if (const auto others = windows_except_toast(); !others.empty()) {
        window::forget_ordered_out(window::WindowHandle::of(others.front()), globals);
        window::reveal_window_after_paint(others.front(), 0, fade);
    } else if (const auto* opener = globals.try_get<FirstWindowOpener>(); opener != nullptr && opener->open) {
        opener->open();
    }
    // A second pass once the delay is over. If everything was hidden within it, any_window_visible
    // is false, the target stays null and the hide is not undone.
    QTimer::singleShot(kRefocusDelay, &globals, [&globals] {
        QWidget* target = nullptr;
        if (any_window_visible(globals)) {
            target = main_window(globals);
            if (target == nullptr) {
                const auto others = windows_except_toast();
                if (!others.empty()) target = others.front();
            }
        }
        if (target == nullptr) return;
        activate_app(globals);
        bring_window_to_front(globals, target);
    });
}

// On true the caller must stop, since the prompt now decides what appears.
bool asking_first_takes_over(globals::Globals& globals, bool then_new_item) {
    if (globals.has<AskingFirst>()) {
        activate_app(globals);
        return true;
    }
    const auto& hooks = shell_hooks(globals);
    if (hooks.should_ask_first && hooks.should_ask_first()) {
        if (hooks.start_asking_first) hooks.start_asking_first(then_new_item);
        return true;
    }
    return false;
}

void bring_app_forward(globals::Globals& globals) {
    if (asking_first_takes_over(globals, false)) return;
    // Read before activate_app, which may itself show the main window. Read afterwards, a window
    // coming back from a hide would count as already shown and lose its fade.
    const bool shown = main_window_shown(globals);
    activate_app(globals);
    show_main_window(globals, !shown);
}

void hide_app(globals::Globals& globals) {
    if (requested_page(globals)) set_requested_page(globals, std::nullopt);
    // An unpinned main window is hidden before the loop below records the visible ones, so
    // activate_app alone does not bring it back; show_main_window does. A pinned one is recorded
    // and returns with the others.
    if (!pinned(globals)) order_out_main_window(globals);
    auto* h = globals.try_get<AppHidden>();
    if (h == nullptr) h = &globals.set(AppHidden{});
    // A repeated hide keeps the windows recorded by the first one, which are invisible by now and
    // would not be found again.
    if (!h->hidden) h->windows.clear();
    h->hidden = true;
    for (QWidget* w : windows_except_toast()) {
        if (!w->isVisible()) continue;
        h->windows.emplace_back(w);
        w->hide();
    }
    update_dock_presence(globals);
}

void request_new_item(globals::Globals& globals) {
    auto* n = globals.try_get<NewItemRequests>();
    globals.set(NewItemRequests{n != nullptr ? n->value + 1 : 1});
}

// Example with own_pid 100: frontmost 100 and an active window gives Hide; frontmost 200 gives
// AskBrowser if a bridge exists, else BringForward. An unknown or negative pid also gives
// BringForward.
ToggleChoice decide_toggle(const ToggleInput& in) {
    if (in.frontmost && *in.frontmost >= 0) {
        if (*in.frontmost == in.own_pid && in.has_active_window) return ToggleChoice::Hide;
        if (*in.frontmost != in.own_pid && in.bridge_exists) return ToggleChoice::AskBrowser;
    }
    return ToggleChoice::BringForward;
}

bool popup_fallback_shows(const PopupFallbackInput& in) {
    if (in.window_visible || in.browser_spoke) return false;
    if (in.frontmost && *in.frontmost == in.own_pid) return true;
    // The first test matters because two empty optionals compare equal: an unknown window at both
    // times must not pass for an unchanged one.
    return in.active_when_asked && in.active_now == in.active_when_asked;
}

// The visible window of ours that has the keys. Qt's own active window can stay empty after the
// window was hidden and shown again while the X focus came back to it, so the X focus decides
// where it names one of our windows.
namespace {
QWidget* window_with_keys() {
    if (const auto focus = input_focus_window()) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // internalWinId does not create a native window as winId would; it is 0 for a widget
            // that has none.
            if (w->isVisible() && w->internalWinId() != 0 && w->internalWinId() == *focus) return w;
        }
    }
    return QApplication::activeWindow();
}
}  // namespace

std::optional<pid_t> frontmost_pid() {
    if (auto pid = active_window_pid()) return pid;
    if (window_with_keys() != nullptr) return ::getpid();
    return std::nullopt;
}

void toggle_app(globals::Globals& globals) {
    const auto& hooks = shell_hooks(globals);
    ToggleInput in;
    in.frontmost = frontmost_pid();
    in.own_pid = ::getpid();
    QWidget* active = window_with_keys();
    in.has_active_window = active != nullptr && !app_hidden(globals) && active->isVisible();
    in.bridge_exists = static_cast<bool>(hooks.ask_browser_popup);
    switch (decide_toggle(in)) {
        case ToggleChoice::Hide:
            hide_app(globals);
            return;
        case ToggleChoice::AskBrowser: {
            // Taken before the browser is asked, as the fallback compares it with the window
            // active later.
            const auto asked_over = active_window_id();
            // Both the callback and the pid are present here, because decide_toggle picks
            // AskBrowser only with a bridge and a known frontmost process.
            const auto asked = hooks.ask_browser_popup(*in.frontmost);
            if (asked && asked->delivered) {
                // Must precede activate_app, which would otherwise show a recorded main window
                // again beside the browser's popup.
                if (!any_window_visible(globals)) order_out_main_window(globals);
                activate_app(globals);
                QTimer::singleShot(
                    kPopupFallback, &globals, [&globals, asked_over, spoke = asked->spoke_since] {
                        const PopupFallbackInput now{
                            any_window_visible(globals), frontmost_pid(), ::getpid(), asked_over,
                            active_window_id(),          spoke && spoke()};
                        if (!popup_fallback_shows(now)) return;
                        if (requested_page(globals)) set_requested_page(globals, std::nullopt);
                        bring_app_forward(globals);
                    });
                return;
            }
            // An undelivered request is handled like BringForward, at once and without the
            // fallback timer.
            break;
        }
        case ToggleChoice::BringForward:
            break;
    }
    if (requested_page(globals)) set_requested_page(globals, std::nullopt);
    bring_app_forward(globals);
}

}  // namespace kestrava::shell
