// The command window's own confirmation dialogs: a box in the middle of the window over a veil
// that keeps the mouse from everything behind it, with a header and two buttons. The trash
// confirmation is one; the delete-for-good confirmation (delete_dialog.hpp) the other. The keys
// reach them through the window's dialog focus; the widgets only draw and click. Main thread.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QPushButton;

namespace kestrava::command_view {

struct ConfirmLook {
    QString cancel_id;  // the buttons' element ids
    QString confirm_id;
    QString confirm_label;
    int confirm_style = 2;                         // dialog_button's style
    const char* confirm_icon = "icons/trash.svg";  // null: none
};

class ConfirmDialog : public QWidget {
    Q_OBJECT
  public:
    ConfirmDialog(const ConfirmLook& look, QWidget* parent = nullptr);
    void set_texts(const std::string& title, const std::string& description);
    // Square corners when the native window has a title bar; else 47 (31 for a small window).
    void set_title_bar(bool title_bar);
    [[nodiscard]] QWidget* box() const { return box_; }
    [[nodiscard]] QLabel* title() const { return title_; }
    [[nodiscard]] QLabel* description() const { return description_; }
    [[nodiscard]] QPushButton* cancel_button() const { return cancel_; }
    [[nodiscard]] QPushButton* confirm_button() const { return confirm_; }
    [[nodiscard]] int corner_radius() const;

  signals:
    void cancelled();
    void confirmed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* box_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    bool title_bar_ = false;
};

// "Move to the trash?" with Cancel and Move.
[[nodiscard]] ConfirmDialog* make_trash_dialog(QWidget* parent);

}  // namespace kestrava::command_view
