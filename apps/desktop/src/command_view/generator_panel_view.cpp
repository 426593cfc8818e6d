/*
 * Lets the user edit a generator's options through an owner interface, so that different
 * controllers can share one panel. Input goes to the owner, and refresh writes the owner's options
 * and panel model back into the controls, so the owner's answer wins over what a control shows.
 * The flag refreshing_ keeps that write-back from being taken for user input. Focus slots map to
 * controls in one place, which lets a surrounding pane move the focus without knowing the widgets.
 */
#include "command_view/generator_panel_view.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "command_view/pane_frame.hpp"
#include "controls/look.hpp"
#include "controls/segmented.hpp"
#include "controls/slider.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {

using command::generator::ExcludeBorder;
using command::generator::FocusSlot;
using controls::Ink;
using controls::look;

namespace {

QLabel* option_label(std::string_view key, QWidget* parent) {
    auto* l = new QLabel(tr_text(key), parent);
    l->setFont(controls::ui_font(14));
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, look()(Ink::SubtleForeground));
    l->setPalette(p);
    l->setMinimumWidth(72);
    return l;
}

// Labels draw with WindowText, text fields with Text and buttons with ButtonText; setting all
// three lets one helper serve labels and check boxes.
void set_text_colour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// The order is a contract. The constructor stores box i for class i of this list, refresh finds a
// box by the numeric value of its class, and focus_widget uses fixed positions. Digits is at 2
// here, so its enum value must be 2 and its focus slot must return boxes_[2]; otherwise a box
// would show one class and switch another.
constexpr std::array<vault::CharacterClass, 4> kClassOrder{
    vault::CharacterClass::Lowercase, vault::CharacterClass::Uppercase, vault::CharacterClass::Digits,
    vault::CharacterClass::Symbols};

}  // namespace

ExcludeBox::ExcludeBox(QWidget* parent) : QFrame(parent), input_(new QLineEdit(this)) {
    setObjectName("generator-excluded");
    setFixedHeight(36);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    input_->setFrame(false);
    input_->setFont(controls::ui_font(14));
    input_->setPlaceholderText(tr_text("generator.excludePlaceholder"));
    input_->setAttribute(Qt::WA_TranslucentBackground);
    // The field's own base is transparent, so the card and border painted by the box around it
    // show through.
    QPalette p = input_->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, look()(Ink::Foreground));
    p.setColor(QPalette::PlaceholderText, look()(Ink::MutedForeground));
    input_->setPalette(p);
    layout->addWidget(input_);
}

// refresh calls this on each pass; an unchanged border costs no repaint.
void ExcludeBox::set_border(ExcludeBorder border) {
    if (border_ == border) return;
    border_ = border;
    update();
}

// The margins beside the field belong to the box, so a left click there is passed on as focus.
void ExcludeBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) input_->setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

void ExcludeBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Ink ink = border_ == ExcludeBorder::Error     ? Ink::Error
                    : border_ == ExcludeBorder::Focused ? Ink::KeyMark
                                                        : Ink::Border;
    p.setPen(QPen(look()(ink), 1.5));
    p.setBrush(look()(Ink::Card));
    // The inset is half the 1.5 px pen: the stroke is centred on the path, so it covers 0 to 1.5
    // px from the edge and is not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}

GeneratorPanelView::GeneratorPanelView(command::generator::OptionPanelOwner& owner, QWidget* parent)
    : QWidget(parent), owner_(owner) {
    setObjectName("generator-panel");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);

    grid->addWidget(option_label("generator.style", this), 0, 0);
    style_ = new controls::Segmented(
        "generator-style", {tr_text("generator.styles.random"), tr_text("generator.styles.easyToType")}, 0,
        [this](std::size_t i) {
            // Ignores a selection made by refresh itself, which would otherwise go back to the
            // owner as a choice and pull the focus here.
            if (refreshing_) return;
            owner_.choose_style(i);
            style_->option(i)->setFocus(Qt::OtherFocusReason);
        },
        this);
    style_->setAccessibleName(tr_text("generator.style"));
    grid->addWidget(style_, 0, 1);

    grid->addWidget(option_label("generator.size", this), 1, 0);
    auto* length_row = new QHBoxLayout();
    // The starting 20 is provisional; the refresh at the end of the constructor puts in the
    // owner's value.
    slider_ = new controls::Slider("generator-length",
                                   controls::SliderState{20, double(command::generator::kSliderMin),
                                                         double(command::generator::kSliderMax), 1},
                                   this);
    slider_->setFocusPolicy(Qt::StrongFocus);
    slider_->setAccessibleName(tr_text("generator.size"));
    length_ = new QLabel(this);
    length_->setFont(controls::ui_font(14));
    length_->setMinimumWidth(24);
    set_text_colour(length_, look()(Ink::Foreground));
    length_row->addWidget(slider_, 1);
    length_row->addWidget(length_);
    grid->addLayout(length_row, 1, 1);
    connect(slider_, &controls::Slider::value_changed, this, [this](double v) {
        if (refreshing_) return;
        // A returned value is where the slider has to go back to; an empty result leaves it where
        // the user put it.
        if (auto back = owner_.apply_length(v)) slider_->set_value(*back);
    });

    grid->addWidget(option_label("generator.include", this), 2, 0);
    auto* use_row = new QHBoxLayout();
    use_row->setSpacing(14);
    for (std::size_t i = 0; i < kClassOrder.size(); ++i) {
        auto* box = new QCheckBox(this);
        box->setFont(controls::ui_font(14));
        set_text_colour(box, look()(Ink::Foreground));
        const auto cls = kClassOrder[i];
        // A check box has already flipped when clicked arrives, so the owner is told to toggle and
        // the box is then set from the model. The class is captured by value, as the loop variable
        // does not last.
        connect(box, &QCheckBox::clicked, this, [this, cls] {
            if (!refreshing_) owner_.toggle_class(cls);
            refresh();  // a refused switch puts the box back
        });
        boxes_[i] = box;
        use_row->addWidget(box);
    }
    look_alikes_ = new QCheckBox(tr_text("generator.avoidAmbiguousShort"), this);
    look_alikes_->setObjectName("generator-ambiguous");
    look_alikes_->setFont(controls::ui_font(14));
    set_text_colour(look_alikes_, look()(Ink::Foreground));
    connect(look_alikes_, &QCheckBox::clicked, this, [this] {
        if (!refreshing_) owner_.toggle_look_alikes();
    });
    use_row->addWidget(look_alikes_);
    use_row->addStretch(1);
    grid->addLayout(use_row, 2, 1);

    exclude_row_ = option_label("generator.exclude", this);
    grid->addWidget(exclude_row_, 3, 0);
    exclude_ = new ExcludeBox(this);
    // Named by its row; the placeholder says what goes in.
    exclude_->input()->setAccessibleName(tr_text("generator.exclude"));
    exclude_->input()->setAccessibleDescription(tr_text("generator.excludePlaceholder"));
    grid->addWidget(exclude_, 3, 1);
    // textEdited reports the user's edits but not setText, so the text refresh writes does not
    // come back as input.
    connect(exclude_->input(), &QLineEdit::textEdited, this,
            [this](const QString& text) { owner_.apply_exclusions(text.toStdString()); });
    exclude_->input()->installEventFilter(this);

    notes_ = new QVBoxLayout();
    notes_->setSpacing(4);
    grid->addLayout(notes_, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    refresh();
}

bool GeneratorPanelView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == exclude_->input()) {
        // The border depends on whether the field has the focus, and refresh passes that to the
        // model.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            refresh();
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Control marks the secondary return. The key is consumed even with no handler
                // set, so it does not reach the field; other keys pass through.
                if (on_exclude_return) on_exclude_return(key->modifiers().testFlag(Qt::ControlModifier));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rereads everything from the owner, so it can be called after any change. The flag is raised
// before the first control is touched and lowered after the last.
void GeneratorPanelView::refresh() {
    refreshing_ = true;
    const auto& options = owner_.options();
    const auto model = owner_.panel(exclude_->input()->hasFocus());
    style_->set_selected(model.style_index);
    if (slider_->state().value != options.slider_value) slider_->set_value(options.slider_value);
    length_->setText(QString::number(model.length));

    for (auto* box : boxes_) box->hide();
    for (const auto& b : model.boxes) {
        QCheckBox* box = boxes_[std::size_t(b.cls)];
        box->setObjectName(QString::fromStdString(b.id));
        box->setText(tr_text(b.label_key));
        // setChecked does not emit clicked, so this does not toggle the class at the owner.
        box->setChecked(b.checked);
        box->setEnabled(!b.disabled);
        box->show();
    }
    // One flag governs the look-alikes box and the whole exclusion row, so they come and go
    // together.
    look_alikes_->setVisible(model.show_look_alikes);
    look_alikes_->setChecked(model.look_alikes_checked);
    exclude_row_->setVisible(model.show_look_alikes);
    exclude_->setVisible(model.show_look_alikes);
    exclude_->set_border(model.exclude_border);
    // Written only when different: setText moves the cursor to the end, which would disturb
    // someone typing in the middle of the text.
    if (exclude_->input()->text().toStdString() != options.exclude_text)
        exclude_->input()->setText(QString::fromStdString(options.exclude_text));

    // takeAt hands over the layout item, which does not own its label, so both are deleted. The
    // loop ends when the layout is empty and takeAt gives null.
    while (auto* item = notes_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& n : model.notes) {
        auto* note = new QLabel(tr_text(n.key), this);
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setFont(controls::ui_font(14));
        note->setObjectName(QString::fromStdString(n.key));
        set_text_colour(note, look()(n.warning ? Ink::Error : Ink::MutedForeground));
        notes_->addWidget(note);
    }
    refreshing_ = false;
}

// The single map from slot to control. A new slot needs a case here and an entry in the list of
// focused_slot, or the focus could not be moved to it or found on it.
QWidget* GeneratorPanelView::focus_widget(FocusSlot slot) const {
    switch (slot) {
        case FocusSlot::RandomSegment:
            return style_->option(0);
        case FocusSlot::EasySegment:
            return style_->option(1);
        case FocusSlot::Slider:
            return slider_;
        case FocusSlot::Lowercase:
            return boxes_[0];
        case FocusSlot::Uppercase:
            return boxes_[1];
        case FocusSlot::Digits:
            return boxes_[2];
        case FocusSlot::Symbols:
            return boxes_[3];
        case FocusSlot::LookAlikes:
            return look_alikes_;
        case FocusSlot::Exclude:
            return exclude_->input();
    }
    return nullptr;
}

// The reverse of focus_widget, found by asking the controls in turn; empty when the focus is on
// none of them.
std::optional<FocusSlot> GeneratorPanelView::focused_slot() const {
    for (auto s : {FocusSlot::RandomSegment, FocusSlot::EasySegment, FocusSlot::Slider, FocusSlot::Lowercase,
                   FocusSlot::Uppercase, FocusSlot::Digits, FocusSlot::Symbols, FocusSlot::LookAlikes,
                   FocusSlot::Exclude}) {
        if (focus_widget(s)->hasFocus()) return s;
    }
    return std::nullopt;
}

QLineEdit* GeneratorPanelView::exclude_input() const {
    return exclude_->input();
}

}  // namespace kestrava::command_view
