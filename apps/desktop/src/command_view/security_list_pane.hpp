// The security review pane of the command window: header and count line, the leak-check
// notice, the grouped rows (or the empty state) and the footer of the selected finding. It is
// rebuilt from its controller at every change; key actions of the context "SecurityList"
// reach it through `listen`.
#pragma once

#include <QWidget>
#include <memory>

#include "command/security_list/security_list.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrava::keymap {
class KeyMap;
class KeyDispatcher;
}  // namespace kestrava::keymap

namespace kestrava::command_view {

// One finding row; hover and clicks go to the controller by position.
class SecurityRowView : public QWidget {
    Q_OBJECT
  public:
    SecurityRowView(command::security_list::SecurityList& list, std::size_t position,
                    QWidget* parent = nullptr);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    command::security_list::SecurityList& list_;
    std::size_t position_;
};

class SecurityListPane : public QWidget {
    Q_OBJECT
  public:
    SecurityListPane(std::unique_ptr<command::security_list::SecurityList> list, const keymap::KeyMap* keys,
                     QWidget* parent = nullptr);
    ~SecurityListPane() override;

    [[nodiscard]] command::security_list::SecurityList& list() { return *list_; }
    void listen(keymap::KeyDispatcher& dispatcher);
    void refresh();

  private:
    void scroll_to(std::size_t row);

    std::unique_ptr<command::security_list::SecurityList> list_;
    const keymap::KeyMap* keys_;
    QLabel* count_line_;
    QWidget* notice_;
    QWidget* content_;
    QScrollArea* scroll_;
    QWidget* footer_;
    std::vector<QWidget*> row_widgets_;
};

}  // namespace kestrava::command_view
