// The lock screen: one row (the key mark, the master-password field, the reveal, fingerprint
// and help buttons) and the help panel under it. The window that hosts it creates it, resizes
// to `preferred_size()` with resize_window_in_slot when `size_changed` fires, and drops it
// once the vault is open. Main thread.
#pragma once

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_state.hpp"
#include "locked/locked_state.hpp"
#include "locked/password_unlock.hpp"
#include "locked_view/window_resize.hpp"

class QLabel;
class QPushButton;

namespace kestrava::globals {
class Globals;
}
namespace kestrava::controls {
class SecretInput;
}

namespace kestrava::locked_view {

// Hooks to subsystems not built yet: "Recover access" and usage events.
struct LockedHooks {
    static constexpr std::string_view kGlobalName = "kestrava::locked_view::LockedHooks";
    std::function<void(int mode)> open_auth_window;
    std::function<void(const std::string& kind, const std::string& method)> track_event;
};

// What the lock screen reads of the world; tests replace parts of it.
struct LockedEnvironment {
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<bool()> we_are_frontmost;  // default: the shell's frontmost test
    QThreadPool* pool = nullptr;             // default: the "kestrava-api" pool
    locked::UnlockEnvironment unlock;
    std::chrono::milliseconds prompt_delay{400};
    std::chrono::milliseconds refocus_delay{250};
    std::chrono::milliseconds fade_out{80};
    // Runs `task` once after `delay` unless `owner` is gone by then; the help panel's steps
    // go through it, so tests can step time by hand.
    using After =
        std::function<void(std::chrono::milliseconds delay, QObject* owner, std::function<void()> task)>;
    After after = [](std::chrono::milliseconds delay, QObject* owner, std::function<void()> task) {
        QTimer::singleShot(delay, owner, std::move(task));
    };
};

class LockedIconButton;

class Locked : public QWidget {
    Q_OBJECT
  public:
    Locked(globals::Globals& globals, std::shared_ptr<account::AccountState> accounts, bool shown_now,
           LockedEnvironment env = {}, QWidget* parent = nullptr);
    ~Locked() override;

    [[nodiscard]] const locked::LockedState& state() const { return state_; }
    [[nodiscard]] QSize preferred_size() const { return {locked::kWidth, locked::window_height(state_)}; }
    [[nodiscard]] controls::SecretInput* input() const { return input_; }
    [[nodiscard]] QLabel* placeholder_label() const { return placeholder_; }
    [[nodiscard]] QLabel* refusal_label() const { return refusal_; }
    [[nodiscard]] QLabel* advice_label() const { return advice_; }
    [[nodiscard]] bool help_task_pending() const { return help_task_ != nullptr; }
    [[nodiscard]] bool prompt_pending() const { return prompt_task_ != nullptr; }
    [[nodiscard]] int description_width() const;

    void toggle_help(bool open);
    void toggle_password_reveal();
    // The entrance: the wave over the card and the pop, which fades the window in while the card
    // grows inside its host's margins. Nothing with reduced motion.
    void play_entrance();
    // One step of the pop at `progress` (0 to 1): the window's opacity and the host's margins.
    void show_pop_frame(double progress);
    [[nodiscard]] bool pop_running() const { return pop_.state() == QAbstractAnimation::Running; }
    void unlock_with_touch_id();
    void offer_touch_id();
    // The window's activation changed.
    void activation_changed(bool active);

  signals:
    void size_changed();
    // Escape found the help panel closed: the surrounding window's dismiss applies.
    void escape_unhandled();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void submit();
    void edited();
    void apply_outcome(locked::UnlockOutcome outcome);
    void apply_touch_id_outcome(locked::QuickUnlockOutcome outcome);
    void refresh();
    void recompute_offer();
    void resize_host(std::chrono::milliseconds duration);
    bool vault_open() const;
    bool window_active() const;

    globals::Globals& globals_;
    std::shared_ptr<account::AccountState> accounts_;
    LockedEnvironment env_;
    locked::LockedState state_;
    controls::SecretInput* input_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* refusal_ = nullptr;
    QLabel* advice_ = nullptr;
    QWidget* notice_ = nullptr;              // this start's settings were reset; none otherwise
    int asked_height_ = locked::kBarHeight;  // the height last asked of the host
    LockedIconButton* reveal_button_ = nullptr;
    LockedIconButton* fingerprint_button_ = nullptr;
    LockedIconButton* help_button_ = nullptr;
    QWidget* field_area_ = nullptr;
    QWidget* help_panel_ = nullptr;
    QLabel* description_ = nullptr;
    std::unique_ptr<QObject> help_task_;
    std::unique_ptr<QTimer> refocus_task_;
    std::unique_ptr<QTimer> prompt_task_;
    ResizeSlot resize_;
    double opacity_ = 1;
    QWidget* wave_ = nullptr;
    QVariantAnimation pop_;
    // Keys typed while the password is checked: after an unlock they go on, in order, to what
    // then holds the focus (the search field); a refusal drops them.
    struct TypedKey {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    std::vector<TypedKey> typed_ahead_;
    // Sends `typed` on once the unlocked window has settled its focus; static because the
    // adoption before it may end this view.
    static void replay_typed_keys(std::vector<TypedKey> typed);
};

// `text` broken at word ends into lines of at most `width` pixels in `font`, joined by line
// breaks; the last of `max_lines` lines holds the rest, elided at its end when it does not fit.
[[nodiscard]] QString fit_in_lines(const QString& text, const QFont& font, int width, int max_lines);

// Drops an outcome whose view is gone: the vault closes, and the key the unlock kept is
// zeroed unless a vault is open in the session by now.
void drop_unlock_outcome(globals::Globals& globals, account::AccountState& accounts,
                         std::optional<vault::db::OpenVault> vault);

}  // namespace kestrava::locked_view
