// Toasts: a short confirmation at the bottom centre of the caller's screen for two seconds,
// in a small window that never takes focus and lets clicks through. Only the newest toast
// can change; a new call for the same place updates it in place.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controls/tracked_text.hpp"

namespace kestrava::controls {

// The mark in the toast's disc: what happened.
enum class ToastMark : std::uint8_t { Done, Failed };

struct Toast {
    QString text;
    std::optional<QString> detail;
    ToastMark mark = ToastMark::Done;
};

struct ToastRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ToastRect&, const ToastRect&) = default;
};

struct ToastDisplay {
    std::string id;
    ToastRect visible;  // the part of the screen not taken by panels
};

using ToastWindowId = std::uint64_t;

struct ToastState {
    std::optional<ToastWindowId> window;
    std::string display;
    ToastRect bounds;
    std::uint64_t generation = 0;
};

inline constexpr int kToastWidth = 336;
inline constexpr int kToastHeight = 64;
inline constexpr std::chrono::milliseconds kToastTime{2000};

// Centred in the visible area, its bottom 48 px above the visible area's bottom.
[[nodiscard]] ToastRect toast_bounds(const ToastRect& visible);

// The windows and timers toasts need; the Qt one below, a fake in tests.
class ToastHost {
  public:
    virtual ~ToastHost() = default;
    [[nodiscard]] virtual std::vector<ToastDisplay> displays() const = 0;
    [[nodiscard]] virtual std::optional<ToastDisplay> primary() const = 0;
    // Opens a prepared window (no focus, click-through, kept when the application hides)
    // at alpha 0 and plays its entrance.
    [[nodiscard]] virtual std::expected<ToastWindowId, std::string> open(const ToastDisplay& display,
                                                                         const ToastRect& bounds,
                                                                         const Toast& toast) = 0;
    // Shows `toast` in the window; false when the window is no longer there (closed by
    // something other than the toasts, such as the window system), so nothing was shown.
    [[nodiscard]] virtual bool update(ToastWindowId window, const Toast& toast) = 0;
    virtual void close_now(ToastWindowId window) = 0;
    virtual void fade_out_and_close(ToastWindowId window) = 0;
    // Runs `task` on the main thread after `delay`, unless the host is gone by then.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Shows `toast` on the display `window_display` names (the primary one when it names none
// that exists). False when there is no display or the window could not be opened.
[[nodiscard]] bool show_toast(ToastState& state, ToastHost& host, const Toast& toast,
                              const std::optional<std::string>& window_display);

// The application's toasts: the caller's window picks the screen (the primary one without).
bool show_toast(const QString& text, const std::optional<QString>& detail, const QWidget* window,
                ToastMark mark = ToastMark::Done);

// The message's face and its lines as a toast `width` px wide lays them out: wrapped, never cut.
[[nodiscard]] TextStyle toast_message_style(const Toast& toast);
[[nodiscard]] TrackedLayout toast_message_layout(const Toast& toast, int width);

// The toast window's view: a pill with the disc of its mark (a check mark, or an alert on the
// error colour), the message wrapped on up to two lines and the detail.
class ToastView : public QWidget {
    Q_OBJECT
  public:
    explicit ToastView(Toast toast, QWidget* parent = nullptr);
    void set_toast(Toast toast);
    [[nodiscard]] const Toast& toast() const { return toast_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Toast toast_;
};

// A toast window as the application opens it (also used by the gallery).
[[nodiscard]] ToastView* new_toast_window(const Toast& toast, const QRect& bounds);

}  // namespace kestrava::controls
