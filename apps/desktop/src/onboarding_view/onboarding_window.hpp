// The onboarding window: a borderless 600 × 644 panel that draws the onboarding record (the
// welcome page, then each step's picture, card, body and footer) and carries out what a move
// asks for. What it reaches outside comes in as `OnboardingHooks`, so tests give their own.
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "globals/globals.hpp"
#include "onboarding/onboarding.hpp"

class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace kestrava::shell::shortcut {
class ShortcutSettingView;
struct Shortcuts;
}  // namespace kestrava::shell::shortcut

namespace kestrava::onboarding_view {

struct OnboardingHooks {
    onboarding::StepConditions conditions;
    // The window's only event: the onboarding is finished (the welcome link or past the last step).
    std::function<void()> finished;
    // Asks for one existing file; answers none when cancelled.
    std::function<void(QWidget* window, std::function<void(std::optional<std::filesystem::path>)>)>
        choose_file;
    std::function<void(const std::filesystem::path&)> hand_file_to_import_window;
    // Turns quick unlock on; true when it is on and its setting written.
    std::function<bool()> turn_on_quick_unlock;
    // The paired extensions' client names, in the bridge's order.
    std::function<std::vector<std::string>()> paired_clients;
    // Runs on a worker thread.
    std::function<std::vector<onboarding::BrowserEntry>()> detect_browsers;
    std::function<void(const std::vector<onboarding::BrowserEntry>&, bridge::BrowserChoice)>
        install_extension;
    // How to try the AutoFill program from a terminal; asking for its state on the step.
    std::function<std::string()> autofill_command;
    std::function<void()> check_autofill_enabled;
    // The signed-in account's address; empty while locked.
    std::function<std::string()> own_email;
    std::function<bool(onboarding::InvitePage)> has_spare_key;
    // Starts the invitation; `done` is called on the main thread, also after the window is gone.
    std::function<void(onboarding::InvitePage, std::string address,
                       std::function<void(onboarding::InviteOutcome)> done)>
        start_invitation;
    std::function<shell::shortcut::Shortcuts*()> shortcuts;
};

class OnboardingWindow : public QWidget {
    Q_OBJECT
  public:
    OnboardingWindow(globals::Globals& globals, OnboardingHooks hooks, QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    [[nodiscard]] const onboarding::Onboarding& state() const { return view_; }
    // Draws the record again (the AutoFill state or the language changed).
    void render();
    void focus_page();
    // Skip, the start button and every completed primary action.
    void next_step();
    void primary_action();
    void finish();
    // The 2-second pairing check of the browser-extension step, run once.
    void refresh_paired();
    void set_browsers(std::vector<onboarding::BrowserEntry> browsers);
    [[nodiscard]] QLineEdit* invite_field(onboarding::InvitePage page) const;
    [[nodiscard]] shell::shortcut::ShortcutSettingView* recorder() const { return recorder_; }
    // The PNG of the envelope text, made on the first drawing of the recovery-code step; empty
    // when drawing failed.
    [[nodiscard]] const std::optional<QByteArray>& envelope_art() const { return envelope_; }

  signals:
    void onboarding_finished();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* build_welcome();
    QWidget* build_step();
    QWidget* build_body();
    QWidget* build_footer();
    void submit_invite(onboarding::InvitePage page);
    void after_move(onboarding::StepMove move);

    globals::Globals& globals_;
    OnboardingHooks hooks_;
    onboarding::Onboarding view_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* page_ = nullptr;
    std::array<QLineEdit*, 2> fields_{};
    shell::shortcut::ShortcutSettingView* recorder_ = nullptr;
    QTimer* watch_ = nullptr;
    std::optional<QByteArray> envelope_;
    bool finished_ = false;
};

// Starts a system move of the window under a left press; for the strip and the art.
class MoveStrip : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace kestrava::onboarding_view
