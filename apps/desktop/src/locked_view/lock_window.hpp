// The window that hosts the lock screen until the command window exists: the lock bar while
// the vault is locked, the unlocked content once it opens, and the lock bar again after a lock.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "account/account_state.hpp"
#include "locked_view/locked_view.hpp"
#include "locked_view/window_resize.hpp"

namespace kestrava::locked_view {

class LockWindow : public QWidget {
    Q_OBJECT
  public:
    using ContentFactory = std::function<QWidget*(QWidget* parent)>;
    LockWindow(globals::Globals& globals, std::shared_ptr<account::AccountState> accounts,
               ContentFactory unlocked, LockedEnvironment env = {});
    [[nodiscard]] Locked* locked() const { return locked_; }
    // Whether it is still growing from the lock bar to the unlocked content; `grown` tells
    // when it has.
    [[nodiscard]] bool growing() const { return growing_; }

  signals:
    void grown();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // The accessible title after the face shown, in the current language.
    void name_face();
    void follow_session(bool first);
    globals::Globals& globals_;
    std::shared_ptr<account::AccountState> accounts_;
    ContentFactory unlocked_factory_;
    LockedEnvironment env_;
    QPointer<Locked> locked_;
    QPointer<QWidget> content_;
    ResizeSlot resize_;
    bool growing_ = false;
};

// Opens it as the main window, on the current account state, and brings it forward.
QWidget* open_lock_window(globals::Globals& globals, LockWindow::ContentFactory unlocked);

}  // namespace kestrava::locked_view
