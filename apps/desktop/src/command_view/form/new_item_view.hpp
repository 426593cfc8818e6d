// The new-item picker on screen: six rows with the kind's icon, name, hint and key cap, a
// back button and Continue. It draws the picker's record and forwards keys and pointer.
#pragma once

#include <QWidget>

#include "command/form/picker.hpp"

namespace kestrava::keymap {
class KeyDispatcher;
}

namespace kestrava::command_view::form {

class NewItemView : public QWidget {
    Q_OBJECT
  public:
    explicit NewItemView(command::form::picker::NewItem picker, QWidget* parent = nullptr);
    [[nodiscard]] command::form::picker::NewItem& picker() { return picker_; }
    void listen_actions(keymap::KeyDispatcher& dispatcher);
    void refresh();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    command::form::picker::NewItem picker_;
    std::vector<QWidget*> rows_;
};

}  // namespace kestrava::command_view::form
