#include "command_view/action_bar.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "command_view/notice_pieces.hpp"
#include "controls/look.hpp"
#include "controls/menu.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {
namespace {

using command::trash::BarButton;
using controls::Ink;
using controls::look;

using design::kRem;

using design::q;
QString hint_text(const std::vector<std::string>& caps) {
    std::vector<QString> keys;
    for (const auto& c : caps) keys.push_back(q(c));
    return controls::join_keys(keys);
}

// A button of a pill group: its label and key hint; the group draws the pill around it.
class GroupButton : public QAbstractButton {
  public:
    GroupButton(const BarButton& b, QWidget* parent) : QAbstractButton(parent), selected_(b.selected) {
        setObjectName(q(b.id));
        setText(q(b.label));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 0, 14, 0);
        row->setSpacing(6);
        auto* label = new QLabel(q(b.label), this);
        label->setObjectName("label");
        label->setFont(controls::ui_font(14, 500));
        label->setStyleSheet(
            QString("color: %1; background: transparent;").arg(look()(Ink::Foreground).name()));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
        if (!b.hint.empty()) {
            auto* hint = new QLabel(hint_text(b.hint), this);
            hint->setObjectName("hint");
            hint->setFont(controls::ui_font(12, b.id == "details" ? 500 : 600));
            hint->setStyleSheet(
                QString("color: %1; background: transparent;").arg(look()(Ink::MutedForeground).name()));
            hint->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(hint);
        }
        setFixedHeight(int(2.25 * kRem));
    }
    QSize sizeHint() const override { return {layout()->sizeHint().width(), int(2.25 * kRem)}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!(underMouse() || isDown() || selected_)) return;
        QPainter p(this);
        p.fillRect(rect(), look()(Ink::MutedBackground));
    }

  private:
    bool selected_ = false;
};

// One pill holding its buttons 1 px apart, clipped to fully rounded ends.
class PillGroup : public QWidget {
  public:
    explicit PillGroup(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(1);
        setFixedHeight(int(2.25 * kRem));
    }
    void add(QAbstractButton* b) { static_cast<QHBoxLayout*>(layout())->addWidget(b); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(look()(Ink::Card));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

// The application menu's round icon button: Tab reaches it (the only way to the menu without a
// pointer; Shift+Tab from the search field at once), Space or Return opens the menu.
class MenuButton : public QAbstractButton {
  public:
    MenuButton(bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
        setObjectName("app-menu");
        name();
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(int(2.25 * kRem), int(2.25 * kRem));
    }

  protected:
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::LanguageChange) name();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(selected_ || underMouse() ? look()(Ink::MutedBackground) : look()(Ink::Card));
        p.drawEllipse(QRectF(rect()));
        if (hasFocus()) {
            p.setPen(QPen(look()(Ink::Ring), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        const QPixmap icon =
            controls::tinted_icon("icons/ellipsis.svg", 18, look()(Ink::Foreground), devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), icon);
    }

  private:
    void name() {
        setToolTip(q(i18n::tr("command.appMenu")));
        setAccessibleName(q(i18n::tr("command.appMenu")));
    }

    bool selected_ = false;
};

// What the buttons show, leaving out what they pass (the entry, the item, the suggestion's code).
bool shows_the_same(const command::trash::ActionBar& a, const command::trash::ActionBar& b) {
    return a.app_menu_selected == b.app_menu_selected && a.trash_group == b.trash_group &&
           a.selected_count == b.selected_count && a.selection_group == b.selection_group &&
           a.item_group == b.item_group && a.suggestion == b.suggestion;
}

}  // namespace

ActionBarView::ActionBarView(QWidget* parent) : QWidget(parent) {
    setObjectName("action-bar");
    content_ = new QWidget(this);
    row_ = new QHBoxLayout(content_);
    row_->setContentsMargins(int(0.75 * kRem), 0, int(0.75 * kRem), 0);
    row_->setSpacing(int(0.5 * kRem));
}

QAbstractButton* ActionBarView::button(const QString& id) const {
    return content_->findChild<QAbstractButton*>(id);
}

void ActionBarView::show_bar(const command::trash::ActionBar& bar, bool translucent, bool title_bar) {
    // A redraw that changes nothing the bar shows keeps its buttons: making them again cost a
    // turn of 5 to 8 ms and more once they were shown and styled, and a screen reader was told
    // of new buttons each time. What they pass is read from the record at the press.
    const Face face{translucent, title_bar, look()(Ink::Foreground).rgba(),
                    look()(Ink::MutedForeground).rgba()};
    const bool same = built_ && face == face_ && shows_the_same(bar, bar_);
    bar_ = bar;
    if (same) {
        end_tab_order();
        return;
    }
    built_ = true;
    face_ = face;
    // The old buttons go later (one of them may be the sender of this redraw); unnamed, they
    // are no longer found.
    const QAbstractButton* old_menu = button("app-menu");
    const bool menu_focused = old_menu != nullptr && old_menu->hasFocus();
    for (auto* b : content_->findChildren<QAbstractButton*>()) b->setObjectName(QString());
    std::vector<QWidget*> old;
    while (auto* item = row_->takeAt(0)) {
        if (auto* w = item->widget()) old.push_back(w);
        delete item;
    }
    const auto wire = [this](QAbstractButton* b) {
        const QString id = b->objectName();
        connect(b, &QAbstractButton::clicked, this, [this, id] { emit pressed(id); });
        return b;
    };
    auto* menu = new MenuButton(bar.app_menu_selected, content_);
    row_->addWidget(wire(menu));
    // Shown at once: a layout shows a new child only on the event loop's next turn, and until
    // then Tab passes over it, so a key already waiting would land on the control before it.
    // The keyboard's place survives the redraw: the new button takes it before the old one goes.
    menu->show();
    if (menu_focused) menu->setFocus(Qt::TabFocusReason);
    for (auto* w : old) {
        w->hide();
        w->deleteLater();
    }
    row_->addStretch(1);
    const auto pill = [&](const std::vector<BarButton>& buttons) {
        auto* group = new PillGroup(content_);
        for (const auto& b : buttons) group->add(wire(new GroupButton(b, group)));
        row_->addWidget(group);
    };
    if (!bar.trash_group.empty()) pill(bar.trash_group);
    if (bar.selected_count) {
        auto* count = new QLabel(q(*bar.selected_count), content_);
        count->setObjectName("selected-count");
        count->setFont(controls::ui_font(14));
        count->setStyleSheet(QString("color: %1;").arg(look()(Ink::Foreground).name()));
        row_->addWidget(count);
        for (const auto& b : bar.selection_group) {
            std::optional<QStringList> hint;
            if (!b.hint.empty()) {
                QStringList parts;
                for (const auto& c : b.hint) parts << q(c);
                hint = parts;
            }
            row_->addWidget(wire(command_view::selection_action_button(q(b.id), q(b.label), hint, content_)));
        }
    }
    if (!bar.item_group.empty()) pill(bar.item_group);
    if (bar.suggestion) pill({*bar.suggestion});
    update();
}

void ActionBarView::end_tab_order() {
    // Made anew at each redraw, the buttons came last in the window's Tab order; kept, they stay
    // there past the controls made since (a notice's rebuilt button, a pane).
    QWidget* last = window()->previousInFocusChain();
    for (auto* b : content_->findChildren<QAbstractButton*>()) {
        if (b->objectName().isEmpty() || !(b->focusPolicy() & Qt::TabFocus)) continue;
        if (b != last) QWidget::setTabOrder(last, b);
        last = b;
    }
}

void ActionBarView::paintEvent(QPaintEvent*) {
    if (face_.translucent) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor end = look()(Ink::Background);
    QColor start = end;
    start.setAlpha(0);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, start);
    fade.setColorAt(1, end);
    QPainterPath path;
    const double r = face_.title_bar ? 0 : (width() < 96 || height() < 96 ? 31 : 47);
    path.addRoundedRect(QRectF(rect()).adjusted(0, -r, 0, 0), r, r);
    p.fillPath(path.intersected([&] {
        QPainterPath clip;
        clip.addRect(QRectF(rect()));
        return clip;
    }()),
               fade);
}

void ActionBarView::mousePressEvent(QMouseEvent* event) {
    // Clicks stop here; the wheel goes on to the list.
    event->accept();
}

void ActionBarView::resizeEvent(QResizeEvent*) {
    content_->setGeometry(0, int(2 * kRem), width(), height() - int(2 * kRem));
    // The top 2 rem hold only the fade: clicks there reach the list.
    setMask(QRegion(0, int(2 * kRem), width(), std::max(0, height() - int(2 * kRem))));
}

}  // namespace kestrava::command_view
