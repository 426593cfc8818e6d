// The new-item picker's widgets.
#include "command_view/form/new_item_view.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "actions/actions.hpp"
#include "controls/accessibility.hpp"
#include "controls/keycap.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view::form {

namespace {

using namespace command::form::picker;
using controls::Ink;
using controls::look;

// The format is set to plain text, so markup characters in a translation show as typed. The ink
// goes into WindowText, the palette role a QLabel draws its text with.
QLabel* text_label(const std::string& text, int px, int weight, Ink ink, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(QString::fromStdString(text));
    l->setFont(controls::ui_font(px, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, look()(ink));
    l->setPalette(p);
    return l;
}

// A kind of the picker: to a screen reader a list item named by the kind, with its hint, and
// selected while the picker's choice is on it.
class KindRow final : public QWidget, public controls::SelectableWidget {
  public:
    // Rows count from 0: the first one is "kind-0", though its key cap reads 1.
    KindRow(const NewItem& picker, std::size_t row, QWidget* parent)
        : QWidget(parent), picker_(picker), row_(row) {
        controls::name_element(this, QString("kind-%1").arg(row), QString::fromStdString(row_label(row)));
        controls::set_accessible_role(this, QAccessible::ListItem);
        setAccessibleDescription(QString::fromStdString(row_hint(row)));
    }
    [[nodiscard]] bool accessible_selected() const override { return picker_.selected == row_; }

  private:
    // A reference to the view's own record, so accessible_selected compares with the choice as it
    // stands now. A copy would go on reporting the choice from when the row was built.
    const NewItem& picker_;
    std::size_t row_;
};

}  // namespace

// Builds the widgets once; later changes go through refresh, which restyles the rows instead of
// making them anew. The record is moved into picker_ before the body runs, and the rows and button
// handlers use that member, so nothing below may read the moved-from parameter.
NewItemView::NewItemView(NewItem picker, QWidget* parent) : QWidget(parent), picker_(std::move(picker)) {
    setObjectName("new-item");
    // The picker keeps the keys for its kinds: to a screen reader the list of them.
    controls::set_accessible_role(this, QAccessible::List);
    setAccessibleName(QString::fromStdString(i18n::tr("form.newItem")));
    keymap::set_key_context(this, "NewItem");
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, look()(Ink::Background));
    setPalette(p);
    // A redraw that comes with the record is kept; this class then runs refresh just once, at the
    // end of this constructor. The lambda holds `this`, so a copy of the record taken through
    // picker() must not call it after the view is gone.
    if (!picker_.redraw) picker_.redraw = [this] { refresh(); };

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 0, 12, 12);
    v->setSpacing(2);
    auto* header = new QWidget(this);
    header->setFixedHeight(72);
    // Presses on the header go to eventFilter, which knows it by the object name set on the next
    // line.
    header->installEventFilter(this);
    header->setObjectName("new-item-header");
    auto* h = new QHBoxLayout(header);
    auto* back = new QPushButton("‹ " + QString::fromStdString(i18n::tr("details.back")), header);
    back->setObjectName("back");
    back->setFont(controls::ui_font(13, 500));
    connect(back, &QPushButton::clicked, this, [this] { go_back(picker_); });
    h->addWidget(back);
    h->addWidget(text_label(i18n::tr("form.newItem"), 24, 700, Ink::Foreground, header), 1);
    v->addWidget(header);
    for (std::size_t row = 0; row < kRowCount; ++row) {
        auto* r = new KindRow(picker_, row, this);
        r->setFixedHeight(44);
        // Needed for the highlight: without it the Window colour that refresh sets would not be
        // painted.
        r->setAutoFillBackground(true);
        r->setCursor(Qt::PointingHandCursor);
        r->installEventFilter(this);
        auto* rh = new QHBoxLayout(r);
        rh->setContentsMargins(8, 0, 8, 0);
        rh->setSpacing(12);
        controls::KindIcon icon;
        icon.item_kind = kRowKinds[row];
        rh->addWidget(controls::kind_icon_element(icon, r));
        rh->addWidget(text_label(row_label(row), 16, 500, Ink::Foreground, r));
        rh->addWidget(text_label(row_hint(row), 14, 400, Ink::MutedForeground, r), 1);
        rh->addWidget(controls::keycap_element({QString::number(row + 1), false}, r));
        // The position in rows_ is the row number that eventFilter hands to the picker and refresh
        // compares with the choice, so rows must be added in order.
        rows_.push_back(r);
        v->addWidget(r);
    }
    v->addStretch(1);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* go = new QPushButton(QString::fromStdString(i18n::tr("form.continue")) + "  ↵", this);
    go->setObjectName("continue");
    go->setFont(controls::ui_font(14, 500));
    connect(go, &QPushButton::clicked, this, [this] { confirm_selection(picker_); });
    footer->addWidget(go);
    v->addLayout(footer);
    // The rows were built in the unselected look; this shows the choice the record came with.
    refresh();
}

// Restyles the rows from picker_.selected. The chosen row gets the foreground ink at a tenth of
// its opacity, a tint over the view's background; the others get the plain background.
void NewItemView::refresh() {
    QColor highlight = look()(Ink::Foreground);
    highlight.setAlphaF(0.1F);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        QPalette p = rows_[row]->palette();
        p.setColor(QPalette::Window, row == picker_.selected ? highlight : look()(Ink::Background));
        rows_[row]->setPalette(p);
        if (QAccessible::isActive()) {
            QAccessible::State changed;
            // The flag says that the selected state may have changed, not that this row is
            // selected; the value itself is the row's to report.
            changed.selected = true;
            QAccessibleStateChangeEvent event(rows_[row], changed);
            QAccessible::updateAccessibility(&event);
        }
        if (auto* cap = rows_[row]->findChild<controls::KeycapWidget*>()) {
            cap->hide();
            cap->deleteLater();
        }
        static_cast<QHBoxLayout*>(rows_[row]->layout())
            ->addWidget(
                controls::keycap_element({QString::number(row + 1), row == picker_.selected}, rows_[row]));
    }
}

// Turns the rows' pointer events into picker calls and lets the header drag the window. It ends in
// the base filter, so a handled event still reaches its widget.
bool NewItemView::eventFilter(QObject* watched, QEvent* event) {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (watched != rows_[row]) continue;
        if (event->type() == QEvent::MouseButtonRelease) choose_row(picker_, row);
        if (event->type() == QEvent::Enter) hover_row(picker_, row, true);
        if (event->type() == QEvent::Leave) hover_row(picker_, row, false);
    }
    if (event->type() == QEvent::MouseButtonPress && watched->objectName() == "new-item-header") {
        // windowHandle is null while the window has no native window yet; the press then moves
        // nothing.
        if (QWindow* w = window()->windowHandle()) w->startSystemMove();
    }
    return QWidget::eventFilter(watched, event);
}

void NewItemView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The digit codes are consecutive, so 3 gives Key_3 - Key_1 = 2, the third row. Digits of the
    // number pad carry KeypadModifier and do not match here; they end in the default case below.
    if (event->modifiers() == Qt::NoModifier && key >= Qt::Key_1 && key <= Qt::Key_6) {
        choose_row(picker_, static_cast<std::size_t>(key - Qt::Key_1));
        return;
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            confirm_selection(picker_);
            return;
        case Qt::Key_Down:
            select_next_row(picker_);
            return;
        case Qt::Key_Up:
            select_previous_row(picker_);
            return;
        case Qt::Key_Escape:
            go_back(picker_);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// A second way to the calls keyPressEvent makes, for keys bound through the key map. The action
// numbers count from 1 and the rows from 0: Choose6 picks row 5.
void NewItemView::listen_actions(keymap::KeyDispatcher& dispatcher) {
    auto on = [&](const void* type, std::function<void()> run) {
        // `run` is moved into the handler because the parameter ends with this call. The action
        // object is ignored: its type alone decides what runs.
        dispatcher.listen(this, type, [run = std::move(run)](const Action&) { run(); });
    };
    on(new_item::Choose1::registration_record().type_identity(), [this] { choose_row(picker_, 0); });
    on(new_item::Choose2::registration_record().type_identity(), [this] { choose_row(picker_, 1); });
    on(new_item::Choose3::registration_record().type_identity(), [this] { choose_row(picker_, 2); });
    on(new_item::Choose4::registration_record().type_identity(), [this] { choose_row(picker_, 3); });
    on(new_item::Choose5::registration_record().type_identity(), [this] { choose_row(picker_, 4); });
    on(new_item::Choose6::registration_record().type_identity(), [this] { choose_row(picker_, 5); });
    on(command_window::Confirm::registration_record().type_identity(),
       [this] { confirm_selection(picker_); });
    on(command_window::SelectNext::registration_record().type_identity(),
       [this] { select_next_row(picker_); });
    on(command_window::SelectPrevious::registration_record().type_identity(),
       [this] { select_previous_row(picker_); });
    on(command_window::Dismiss::registration_record().type_identity(), [this] { go_back(picker_); });
}

}  // namespace kestrava::command_view::form
