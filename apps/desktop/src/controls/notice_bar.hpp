// The notice bar: a rounded bar with an icon, an optional heading line, a text and text buttons,
// the texts always plain (names and addresses never read as markup). While busy its buttons take
// no clicks and are drawn in the palette's disabled colour.
#pragma once

#include <QFrame>
#include <QString>
#include <functional>
#include <vector>

#include "controls/look.hpp"

class QLabel;
class QPushButton;

namespace kestrava::controls {

struct NoticeBarAction {
    QString id{};
    QString label{};
    std::function<void()> clicked;
};

struct NoticeBarContent {
    QString id{};
    QString icon{};   // a built-in SVG path, "icons/info.svg"
    QString title{};  // empty: none
    QString text{};
    std::vector<NoticeBarAction> actions{};
    bool busy = false;
};

// A label whose text is never read as markup, in `font` and the ink's colour.
[[nodiscard]] QLabel* plain_text_label(const QString& text, const QFont& font, Ink ink, QWidget* parent,
                                       bool wrap = true);

class NoticeBar : public QFrame {
  public:
    explicit NoticeBar(NoticeBarContent content, QWidget* parent = nullptr);
    [[nodiscard]] bool busy() const { return busy_; }
    void set_busy(bool busy);
    [[nodiscard]] QPushButton* action(const QString& id) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void restyle();
    std::vector<QPushButton*> buttons_;
    bool busy_ = false;
};

}  // namespace kestrava::controls
