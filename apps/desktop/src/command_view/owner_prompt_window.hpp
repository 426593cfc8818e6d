// The owner's prompt on this computer before a browser extension uses or makes a passkey: the
// reason, the master password and Cancel / Confirm. The password is checked off the main thread
// by the check the start-up hands in; a wrong one keeps the window up and shakes it. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "bridge/owner_prompt.hpp"
#include "bridge/owner_prompt_state.hpp"
#include "kestrava/vault/support/secret.hpp"

class QLabel;
class QPushButton;

namespace kestrava::controls {
class SecretInput;
}

namespace kestrava::command_view {

// Called on the main thread, gives the blocking check of a typed master password (run off the
// main thread) over what it needs of the application's state at that moment.
using OwnerPasswordCheckJob = std::function<bridge::OwnerPasswordCheck(vault::SecretString password)>;
using OwnerPasswordChecker = std::function<OwnerPasswordCheckJob()>;
// Runs blocking work off the main thread, then `done` on the main thread.
using OwnerJobRunner = std::function<void(std::function<std::function<void()>()> work)>;

class OwnerPromptWindow : public QWidget {
  public:
    OwnerPromptWindow(std::string reason, OwnerPasswordChecker check, OwnerJobRunner run,
                      std::function<void(bridge::OwnerOutcome)> answer, QWidget* parent = nullptr);
    // Withdrawn: closes without answering again.
    void withdraw();
    const bridge::OwnerPromptState& state() const { return state_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void confirm();
    void give(bridge::OwnerOutcome outcome);
    void redraw();

    bridge::OwnerPromptState state_;
    OwnerPasswordChecker check_;
    OwnerJobRunner run_;
    std::function<void(bridge::OwnerOutcome)> answer_;
    controls::SecretInput* password_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* confirm_ = nullptr;
    bool answered_ = false;
};

// Shows one OwnerPromptWindow per prompt.
class OwnerPromptWindows final : public bridge::OwnerPromptPresenter {
  public:
    OwnerPromptWindows(OwnerPasswordChecker check, OwnerJobRunner run)
        : check_(std::move(check)), run_(std::move(run)) {}
    void show(const std::string& reason, std::function<void(bridge::OwnerOutcome)> answer) override;
    void withdraw() override;

  private:
    OwnerPasswordChecker check_;
    OwnerJobRunner run_;
    QPointer<OwnerPromptWindow> window_;
};

}  // namespace kestrava::command_view
