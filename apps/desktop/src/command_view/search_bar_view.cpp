/*
 * Builds the search row with its filter chips, the completion menu and the empty-state panel, each
 * redrawn from a state passed to its `show_state`. The widgets decide nothing about the search
 * themselves: typing, chip clearing, picking and button presses go out as signals, and the result
 * becomes visible at the next `show_state`. The bar remembers which filters its chips stand for,
 * so chips are rebuilt when the filters change and not on each keystroke. Kind colours and kind
 * labels are looked up by the same kind number for chips and menu entries alike.
 */
#include "command_view/search_bar_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include "command/search_query.hpp"
#include "controls/look.hpp"
#include "controls/menu.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {
namespace {

using design::kRem;

using design::q;

// The kind number is the index into the table, so the table's order is part of the contract. Kind
// 6 gives `KindWifi`; 7 and above, which includes any number without a colour of its own, fall
// back to the muted ink.
controls::Ink kind_ink(std::uint8_t kind) {
    using controls::Ink;
    constexpr Ink kInks[] = {Ink::KindLogin,  Ink::KindSecureNote, Ink::KindCreditCard, Ink::KindIdentity,
                             Ink::KindApiKey, Ink::KindAccount,    Ink::KindWifi};
    return kind < std::size(kInks) ? kInks[kind] : Ink::MutedForeground;
}

// A kind number past the end of the name table gives an empty label instead of reading out of
// bounds.
std::string kind_label_text(std::uint8_t kind) {
    return kind < command::kKindCodeNames.size() ? i18n::kind_label(command::kKindCodeNames[kind])
                                                 : std::string();
}

// One filter chip: a pill with an optional kind dot, "$" or "#", the name and a clear button.
class ChipPill : public QWidget {
  public:
    // With a dot the left margin is 10, the x at which `paintEvent` draws it, and a spacer keeps
    // the text clear of it. At a rem of 16 the dot spans 10 to 20 and the spacer ends at 22.
    // Change these numbers together with the ones in `paintEvent`.
    ChipPill(const QString& id, QChar mark, const QString& name, std::optional<QColor> dot,
             const QString& clear_id, QWidget* parent)
        : QWidget(parent), dot_(dot) {
        setObjectName(id);
        const auto& look = controls::look();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(dot ? 10 : 12, 0, 4, 0);
        row->setSpacing(4);
        if (dot) row->addSpacing(int(0.625 * kRem) + 2);
        auto* sign = new QLabel(QString(mark), this);
        sign->setTextFormat(Qt::PlainText);
        sign->setFont(controls::ui_font(14, 500));
        sign->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::MutedForeground).name()));
        // A tag's name is item text, shown as written.
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(name);
        label->setFont(controls::ui_font(14, 600));
        label->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::Foreground).name()));
        auto* clear = new QToolButton(this);
        clear->setObjectName(clear_id);
        clear->setIcon(
            QIcon(controls::tinted_icon("icons/x.svg", 12, look(controls::Ink::MutedForeground), 2)));
        clear->setIconSize(QSize(12, 12));
        clear->setAutoRaise(true);
        // Clicking the clear button leaves the keyboard focus where it was, so typing in the
        // search field can go on.
        clear->setFocusPolicy(Qt::NoFocus);
        clear->setToolTip(q(i18n::tr("command.clearTag", {{"tag", name.toStdString()}})));
        row->addWidget(sign);
        row->addWidget(label);
        row->addWidget(clear);
        setFixedHeight(int(2 * kRem));
        // Exposed so that the bar can connect the click; the pill stays its owner through the Qt
        // parent.
        button = clear;
    }
    QToolButton* button = nullptr;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& look = controls::look();
        p.setPen(QPen(look(controls::Ink::Border), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the 1.5 px pen, which keeps the whole stroke inside the widget instead
        // of clipping its outer half.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        if (dot_) {
            const double d = 0.625 * kRem;
            p.setPen(Qt::NoPen);
            p.setBrush(*dot_);
            p.drawEllipse(QRectF(10, (height() - d) / 2, d, d));
        }
    }
    // Stops the press here. Passed on, it would reach the bar, whose own handler starts moving the
    // window.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

  private:
    // Empty for tag chips. The colour is fixed at construction, so a chip shows a different one
    // only after it is rebuilt.
    std::optional<QColor> dot_;
};

}  // namespace

// Lays out the fixed parts from left to right: mark, chips, field, scope button, pin. The
// placeholder, scope label and pin icon depend on state and stay blank until the first
// `show_state`.
SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
    setObjectName("search-bar");
    const auto& look = controls::look();
    setFixedHeight(int(4.5 * kRem));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(1.5 * kRem), 0, int(1.5 * kRem), 0);
    row->setSpacing(int(kRem));

    auto* mark = new QLabel(this);
    mark->setObjectName("key-mark");
    mark->setPixmap(
        controls::tinted_icon("brand/key.svg", int(1.5 * kRem), look(controls::Ink::MutedForeground), 2));
    mark->setFixedSize(int(1.5 * kRem), int(1.25 * kRem));
    mark->setScaledContents(true);
    row->addWidget(mark);

    // An empty slot between the mark and the field, which `show_state` fills with chips.
    chips_ = new QHBoxLayout();
    chips_->setSpacing(6);
    row->addLayout(chips_);

    field_ = new QLineEdit(this);
    field_->setObjectName("search");
    field_->setFrame(false);
    field_->setFont(controls::ui_font(20));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QString("QLineEdit { background: transparent; color: %1; border: none; }")
                              .arg(look(controls::Ink::Foreground).name()));
    row->addWidget(field_, 1);
    // `textEdited` fires for the user's edits but not for `setText`, so text written by
    // `show_state` is not reported back as a new edit.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) { emit text_edited(t); });

    // A child of the field, so it moves with it and lies above it. No layout manages it;
    // `place_overlay` must set its geometry. It lets mouse events through, so a click on the
    // placeholder still lands in the field.
    overlay_ = new QWidget(field_);
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* over = new QHBoxLayout(overlay_);
    over->setContentsMargins(4, 0, 0, 0);
    over->setSpacing(int(0.5 * kRem));
    placeholder_ = new QLabel(overlay_);
    // It may name a link's issuer, which comes from outside: never read as markup.
    placeholder_->setTextFormat(Qt::PlainText);
    placeholder_->setFont(controls::ui_font(20));
    placeholder_->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::MutedForeground).name()));
    hint_ = new QLabel(overlay_);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setText(q(i18n::tr("command.filters")));
    hint_->setObjectName("filter-hint");
    hint_->setFont(controls::mono_font(14));
    hint_->setStyleSheet(QString("color: %1;").arg(look(controls::Ink::DisabledForeground).name()));
    over->addWidget(placeholder_);
    over->addWidget(hint_);
    over->addStretch();

    scope_ = new QPushButton(this);
    scope_->setObjectName("scope");
    scope_->setFont(controls::ui_font(14));
    scope_->setFocusPolicy(Qt::NoFocus);
    scope_->setIcon(
        QIcon(controls::tinted_icon("icons/chevron-down.svg", 14, look(controls::Ink::MutedForeground), 2)));
    // Puts the chevron to the right of the label, as a button draws its icon on the leading side.
    scope_->setLayoutDirection(Qt::RightToLeft);
    row->addWidget(scope_);
    connect(scope_, &QPushButton::clicked, this, [this] { emit scope_pressed(); });

    pin_ = new QToolButton(this);
    pin_->setObjectName("search-pin");
    pin_->setFocusPolicy(Qt::NoFocus);
    pin_->setAutoRaise(true);
    pin_->setIconSize(QSize(16, 16));
    row->addWidget(pin_);
    connect(pin_, &QToolButton::clicked, this, [this] { emit pin_pressed(); });
}

// Searches all descendants by object name, such as "kind-filter" or "tag-filter-0", and returns
// null when none matches. Chips awaiting deletion have had their name cleared, so they are not
// found.
QWidget* SearchBar::chip(const QString& id) const {
    return findChild<QWidget*>(id);
}

void SearchBar::show_state(const command::CommandState& state, const SearchBarLook& bar) {
    const auto& look = controls::look();
    // Rebuilds the chips only when the filters differ from those last shown. Otherwise the
    // existing widgets stay, which keeps a chip's hover or press alive while other state changes.
    if (state.tag_filters != shown_tags_ || state.kind_filter != shown_kind_) {
        // A chip may be removed by its own button's click: it goes once that click is over.
        while (auto* item = chips_->takeAt(0)) {
            if (QWidget* chip = item->widget()) {
                // Until the deferred deletion runs, the old chip is still a child of the bar.
                // Without its name it cannot be mistaken for a new chip with the same id.
                chip->setObjectName(QString());
                chip->hide();
                chip->deleteLater();
            }
            // `takeAt` hands over the layout item alone; deleting it does not delete the widget it
            // held.
            delete item;
        }
        if (state.kind_filter != command::kNoKind) {
            const auto name = q(kind_label_text(state.kind_filter));
            auto* pill =
                new ChipPill("kind-filter", '$', name, look(kind_ink(state.kind_filter)), "clear-kind", this);
            connect(pill->button, &QToolButton::clicked, this, [this] { emit clear_kind(); });
            chips_->addWidget(pill);
        }
        // Ids follow the position, so clearing the first of three tags turns "tag-filter-1" into
        // "tag-filter-0". The signal therefore carries the tag's text, captured by value, and not
        // its index.
        for (std::size_t i = 0; i < state.tag_filters.size(); ++i) {
            const auto tag = q(state.tag_filters[i]);
            auto* pill = new ChipPill(QString("tag-filter-%1").arg(i), '#', tag, std::nullopt,
                                      QString("clear-tag-%1").arg(i), this);
            connect(pill->button, &QToolButton::clicked, this, [this, tag] { emit clear_tag(tag); });
            chips_->addWidget(pill);
        }
        shown_tags_ = state.tag_filters;
        shown_kind_ = state.kind_filter;
    }
    const auto text = q(state.search_text);
    // Setting equal text again would throw the cursor to the end and drop the undo history in the
    // middle of typing.
    if (field_->text() != text) field_->setText(text);
    placeholder_->setText(q(i18n::tr(bar.placeholder.key, {{"name", bar.placeholder.name}})));
    // The field draws no placeholder of its own; a screen reader names it by this one.
    if (field_->accessibleName() != placeholder_->text()) field_->setAccessibleName(placeholder_->text());
    hint_->setVisible(bar.placeholder.filter_hint);
    overlay_->setVisible(text.isEmpty());
    place_overlay();

    scope_->setText(q(bar.scope_label));
    // `HexArgb` keeps the alpha. Plain `name()` would write the transparent colour as opaque
    // black.
    const QColor scope_bg = bar.scope_open ? look(controls::Ink::MutedBackground) : QColor(Qt::transparent);
    scope_->setStyleSheet(
        QString(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 4px 8px; }")
            .arg(scope_bg.name(QColor::HexArgb), look(controls::Ink::Foreground).name()));
    pin_->setIcon(QIcon(controls::tinted_icon(
        "icons/pin.svg", 16, look(bar.pinned ? controls::Ink::Foreground : controls::Ink::MutedForeground),
        2)));
    // The tooltip names what a click will do, so a pinned item offers to unpin.
    pin_->setToolTip(q(i18n::tr(bar.pinned ? "details.unpin" : "details.pin")));
    pin_->setStyleSheet(bar.pinned ? QString("QToolButton { background: %1; border-radius: 8px; }")
                                         .arg(look(controls::Ink::MutedBackground).name())
                                   : QString());
}

// Centres a strip 28 px high over the field's full width: a field 40 px high puts it at y = 6.
void SearchBar::place_overlay() {
    overlay_->setGeometry(0, (field_->height() - 28) / 2, field_->width(), 28);
}

void SearchBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The hint is the one visible text set in the constructor and not by `show_state`, so a
    // language change must refresh it here.
    if (event->type() == QEvent::LanguageChange) hint_->setText(q(i18n::tr("command.filters")));
}

void SearchBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_overlay();
}

void SearchBar::paintEvent(QPaintEvent*) {}

void SearchBar::mousePressEvent(QMouseEvent* event) {
    // The bar's free area moves the window.
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
        window()->windowHandle()->startSystemMove();
    event->accept();
}

CompletionPicker::CompletionPicker(QWidget* parent) : QWidget(parent) {
    menu_ = new controls::MenuWidget(controls::Menu{}, this);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(menu_);
}

// Builds a complete new menu on each call: a title, one entry per completion, then the key hints.
// Without completions just the title and hints remain.
void CompletionPicker::show_state(const command::CommandState& state) {
    using namespace controls;
    Menu menu;
    const bool kinds = state.completion_kinds;
    menu.id = kinds ? "kind-picker" : "tag-picker";
    setObjectName(QString::fromStdString(menu.id));
    menu.items.push_back(menu_item::Section{q(i18n::tr(kinds ? "command.kinds" : "command.tags"))});
    if (state.completions) {
        for (std::size_t i = 0; i < state.completions->size(); ++i) {
            const auto& c = (*state.completions)[i];
            MenuEntry e;
            // Each row's own `row_kind` picks its label and swatch, while `completion_kinds`
            // chooses the menu's id and title.
            e.label = c.row_kind == command::CompletionRow::Kind::Kind ? q(kind_label_text(c.kind))
                                                                       : "# " + q(c.tag);
            e.detail = QString::number(c.count);
            if (c.row_kind == command::CompletionRow::Kind::Kind) e.swatch = look()(kind_ink(c.kind));
            // Captures the index by value, not the row, since the state may be gone by the time of
            // the click. The index refers to the completions last shown.
            e.on_click = [this, i] { emit picked(i); };
            menu.items.push_back(menu_item::Entry{e});
        }
        menu.highlighted = state.completion_cursor;
    }
    menu.items.push_back(
        menu_item::Hints{{{"↵", q(i18n::tr("command.pick"))}, {"esc", q(i18n::tr("command.closePicker"))}}});
    menu.on_hover = [this](std::size_t row, bool hovered) {
        // Leaving a row is not reported, so the highlight stays on the last row entered.
        if (hovered) emit highlighted(row);
    };
    menu_->set_menu(std::move(menu));
    // Must follow `set_menu`, so that the height fits the new entries. Only the size is set here;
    // the position is left alone.
    const auto size = menu_->sizeHint();
    resize(int(14 * kRem), size.height());
}

EmptyStateView::EmptyStateView(QWidget* parent) : QWidget(parent) {}

// Every state is accepted, `None` included: it clears the object name, and the repaint then draws
// nothing.
void EmptyStateView::show_state(command::EmptyState state) {
    state_ = state;
    setObjectName(state == command::EmptyState::TrashEmpty     ? "trash-empty"
                  : state == command::EmptyState::ArchiveEmpty ? "archive-empty"
                                                               : "");
    update();
}

void EmptyStateView::paintEvent(QPaintEvent*) {
    if (state_ == command::EmptyState::None) return;
    const bool trash = state_ == command::EmptyState::TrashEmpty;
    const auto& look = controls::look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double badge = 3.5 * kRem;
    const double title_h = 24, hint_h = 40, gap = 12;
    const double total = badge + gap + title_h + 4 + hint_h;
    // Centres the stack of badge, title and hint. At a rem of 16 it is 56 + 12 + 24 + 4 + 40 = 136
    // high, so in a height of 400 the badge starts at 132, the title at 200 and the hint at 228.
    double y = (height() - total) / 2;
    const double cx = width() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(look(controls::Ink::MutedBackground));
    p.drawEllipse(QRectF(cx - badge / 2, y, badge, badge));
    const int icon = int(1.5 * kRem);
    p.drawPixmap(QPointF(cx - icon / 2.0, y + (badge - icon) / 2),
                 controls::tinted_icon(trash ? "icons/trash.svg" : "icons/archive.svg", icon,
                                       look(controls::Ink::MutedForeground), devicePixelRatioF()));
    y += badge + gap;
    p.setFont(controls::ui_font(16, 600));
    p.setPen(look(controls::Ink::Foreground));
    p.drawText(QRectF(0, y, width(), title_h), Qt::AlignHCenter | Qt::AlignVCenter,
               q(i18n::tr(trash ? "trash.emptyTitle" : "vault.archivedEmptyTitle")));
    y += title_h + 4;
    p.setFont(controls::ui_font(14));
    p.setPen(look(controls::Ink::MutedForeground));
    // Limits the hint to a centred column 360 px wide: a width of 600 leaves 120 on each side, and
    // below 360 the hint uses the full width.
    const double side = std::max(0.0, (width() - 360) / 2.0);
    p.drawText(QRectF(side, y, width() - 2 * side, hint_h),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               q(i18n::tr(trash ? "trash.emptyHint" : "vault.archivedEmptyHint")));
}

}  // namespace kestrava::command_view
