/*
 * Draws the controller's rows as Qt widgets and sends hovers, clicks and key actions back to it. A
 * change in the controller does not touch the widgets at once: it queues a refresh for the event
 * loop, which throws away the notice, the rows and the footer's content and builds them anew.
 * Widgets and controller name a row by its position in rows(), so the pane's table of row widgets
 * must line up with that list for selection and scrolling to hit the right row. The pane owns the
 * controller while the rows only hold a reference to it, which fixes the order of teardown.
 */
#include "command_view/security_list_pane.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "command/security_list/security_texts.hpp"
#include "command_view/footer_strip.hpp"
#include "command_view/generator_pane.hpp"
#include "command_view/pane_frame.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view {

using command::security_list::SecurityListEvent;
using command::security_list::SecurityRow;
using controls::Ink;
using controls::look;
using Tag = SecurityRow::Tag;

namespace {}  // namespace

// The position must name a finding row: it indexes rows() unchecked, and the index found there
// leads into findings(). The texts are read once here, so a change in the finding needs a new
// widget, whereas the selection is asked for at every paint.
SecurityRowView::SecurityRowView(command::security_list::SecurityList& list, std::size_t position,
                                 QWidget* parent)
    : QWidget(parent), list_(list), position_(position) {
    setObjectName(QStringLiteral("security-row-%1").arg(position));
    const auto rows = list_.rows();
    const auto& finding = list_.findings()[rows[position].index];
    const auto entry = list_.entries().find(finding.item_id);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    // A finding whose item id has no entry gets no icon and, further down, no subtitle; its name
    // line and finding line are still added.
    if (entry != list_.entries().end()) {
        controls::KindIcon icon;
        icon.item_kind = entry->second.kind;
        layout->addWidget(new controls::KindIconWidget(icon, this), 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    const std::string name = command::security_list::item_name(list_.entries(), finding.item_id);
    texts->addWidget(
        plain_label(QString::fromStdString(name), controls::ui_font(16, 500), Ink::Foreground, this));
    if (entry != list_.entries().end()) {
        const auto& e = entry->second;
        if (!e.subtitle.empty()) {
            auto* detail = plain_label(QString::fromStdString(e.subtitle),
                                       e.subtitle_monospace ? controls::mono_font(14) : controls::ui_font(14),
                                       Ink::MutedForeground, this);
            detail->setObjectName("detail");
            texts->addWidget(detail);
        }
    }
    texts->addWidget(plain_label(
        QString::fromStdString(command::security_list::finding_line(finding, i18n::ui_in_english())),
        controls::ui_font(14), Ink::MutedForeground, this));
    layout->addLayout(texts, 1);
}

void SecurityRowView::enterEvent(QEnterEvent* event) {
    list_.hover_row(position_);
    QWidget::enterEvent(event);
}

// Qt delivers the second press of a double click as a double-click event instead of a press, so
// the controller first gets a click with count 1 and then one with count 2 for the same row.
void SecurityRowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) list_.click_row(position_, 1);
}

void SecurityRowView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) list_.click_row(position_, 2);
}

// Only the selected row paints a background. The controller is asked each time, so the row keeps
// no selection flag that could go stale.
void SecurityRowView::paintEvent(QPaintEvent*) {
    if (list_.selected() != position_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look()(Ink::MutedBackground));
    p.drawRoundedRect(rect(), 10, 10);
}

// The controller must not be null, because the first refresh at the end of this constructor
// already reads it. The key map is kept as a plain pointer and used again at later refreshes, so
// it has to outlive the pane.
SecurityListPane::SecurityListPane(std::unique_ptr<command::security_list::SecurityList> list,
                                   const keymap::KeyMap* keys, QWidget* parent)
    : QWidget(parent), list_(std::move(list)), keys_(keys) {
    const auto [root, body] = pane_frame(this, "security-list", "SecurityList", 8);
    // A plain QWidget takes no focus by default; this lets the pane receive it by Tab and by
    // click.
    setFocusPolicy(Qt::StrongFocus);

    auto* back = flat_button("security-back", tr_text("details.back"), this);
    back->setIcon(QIcon(
        controls::tinted_icon("icons/chevron-left.svg", 18, look()(Ink::Foreground), devicePixelRatioF())));
    back->setFont(controls::ui_font(14, 500));
    connect(back, &QPushButton::clicked, this, [this] { list_->go_back(); });
    body->addWidget(back, 0, Qt::AlignLeft);
    body->addWidget(plain_label(tr_text("security.open"), controls::ui_font(24, 700), Ink::Foreground, this));
    count_line_ = plain_label({}, controls::ui_font(14), Ink::MutedForeground, this);
    body->addWidget(count_line_);
    notice_ = new QWidget(this);
    body->addWidget(notice_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("security-rows");
    // The content follows the viewport's width, so rows grow and shrink with the pane and
    // scrolling is vertical only.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    QPalette sp = scroll_->palette();
    sp.setColor(QPalette::Window, look()(Ink::Background));
    sp.setColor(QPalette::Base, look()(Ink::Background));
    sp.setColor(QPalette::Button, look()(Ink::MutedBackground));
    scroll_->setPalette(sp);
    body->addWidget(scroll_, 1);
    content_ = nullptr;
    footer_ = new FooterStrip("security-footer", this);
    root->addWidget(footer_);

    // Both callbacks capture the pane, which is why the destructor clears them. The pane is also
    // the timer's context object, so a queued call is dropped if the pane is deleted before it
    // runs.
    list_->on_changed = [this] {
        // Rebuilt after the event that changed it, so no row is deleted inside its own handler.
        QTimer::singleShot(0, this, [this] { refresh(); });
    };
    // Scrolling is queued as well: when the controller reports a change first and then asks to
    // scroll, the rebuild runs before the scroll and the row number is looked up among the new
    // widgets.
    list_->scroll_to_row = [this](std::size_t row) {
        QTimer::singleShot(0, this, [this, row] { scroll_to(row); });
    };
    // The callback only reports later changes, so the first content is built here.
    refresh();
}

SecurityListPane::~SecurityListPane() {
    // The callbacks go first so that nothing in the teardown can call back into the pane. The
    // explicit deletes are needed because members are destroyed before the QWidget base deletes
    // its children: left to the base, the rows would outlive the controller they refer to. A
    // widget taken out of the scroll area belongs to the caller, hence the delete.
    list_->on_changed = nullptr;
    list_->scroll_to_row = nullptr;
    // The rows that read the controller go before it does.
    delete scroll_->takeWidget();
    delete footer_;
}

void SecurityListPane::refresh() {
    count_line_->setText(
        QString::fromStdString(command::security_list::review_count_line(list_->items_to_review())));
    count_line_->setVisible(list_->items_to_review() != 0);

    // A widget can have only one layout, so the old one must go before a new one is installed.
    // Deleting a layout leaves its widgets alive; they are hidden at once, since deleteLater()
    // would otherwise leave them on screen until the event loop gets to them. Direct children are
    // enough, as deeper ones go with their parents.
    delete notice_->layout();
    for (auto* child : notice_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    auto* notice = new QHBoxLayout(notice_);
    notice->setContentsMargins(0, 4, 0, 4);
    const bool on = list_->breach_check();
    auto* icon = new QLabel(notice_);
    icon->setPixmap(controls::tinted_icon(on ? "icons/shield-check.svg" : "icons/shield-off.svg", 20,
                                          look()(Ink::Foreground), devicePixelRatioF()));
    notice->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    if (on) {
        words->addWidget(
            plain_label(tr_text("security.breachOn"), controls::ui_font(14), Ink::Foreground, notice_));
    } else {
        words->addWidget(
            plain_label(tr_text("security.breachOff"), controls::ui_font(14, 500), Ink::Foreground, notice_));
        auto* detail = plain_label(tr_text("security.breachOffDetail"), controls::ui_font(14),
                                   Ink::MutedForeground, notice_);
        detail->setWordWrap(true);
        words->addWidget(detail);
    }
    notice->addLayout(words, 1);
    if (!on) {
        auto* turn_on = flat_button("breach-check-on", tr_text("security.turnOn"), notice_);
        connect(turn_on, &QPushButton::clicked, this, [this] { list_->turn_on_breach_check(); });
        notice->addWidget(turn_on, 0, Qt::AlignTop);
    }

    // setWidget() would delete the previous content on the spot; taking it out first leaves the
    // deletion to the event loop. The table of row widgets points into that old content, so it is
    // emptied in the same step.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    row_widgets_.clear();
    // Created without a parent because setWidget() below hands it to the scroll area, once its
    // layout is filled.
    content_ = new QWidget();
    content_->setAutoFillBackground(false);
    auto* rows_layout = new QVBoxLayout(content_);
    rows_layout->setContentsMargins(0, 0, 0, 0);
    rows_layout->setSpacing(2);
    const auto rows = list_->rows();
    if (rows.empty()) {
        auto* empty = new QVBoxLayout();
        empty->setSpacing(6);
        (void)add_empty_state(empty, content_, "icons/shield-check.svg", "security.nothingTitle",
                              "security.nothingHint", 340);
        rows_layout->addSpacing(40);
        rows_layout->addLayout(empty);
    } else {
        // One counter runs through both loops, which relies on rows() listing the grouped findings
        // first and in group order. With groups of 2 and 3 findings, the group loop fills
        // positions 0 to 4 and the loop after it starts at 5. Group titles are not rows and take
        // no position.
        std::size_t position = 0;
        // One slot for each row, null until its widget exists; scroll_to() checks for null.
        row_widgets_.assign(rows.size(), nullptr);
        for (const auto& group : list_->groups()) {
            auto* header = new QWidget(content_);
            auto* hl = new QHBoxLayout(header);
            hl->setContentsMargins(12, 10, 12, 4);
            const Ink ink = group.kind == vault::AlertKind::Breached ? Ink::Error : Ink::MutedForeground;
            hl->addWidget(plain_label(QString::fromStdString(command::security_list::group_title(group.kind)),
                                      controls::ui_font(12, 600), ink, header));
            hl->addWidget(
                plain_label(QString::number(group.indices.size()), controls::ui_font(12, 600), ink, header));
            hl->addStretch(1);
            rows_layout->addWidget(header);
            for (std::size_t k = 0; k < group.indices.size(); ++k, ++position) {
                auto* row = new SecurityRowView(*list_, position, content_);
                row_widgets_[position] = row;
                rows_layout->addWidget(row);
            }
        }
        // What is left after the groups: the header of the ignored findings, which counts as a row
        // and can be selected, and any finding rows beyond the groups. If the header is at
        // position 5, the first ignored finding after it is at 6.
        for (; position < rows.size(); ++position) {
            if (rows[position].tag == Tag::IgnoredHeader) {
                auto* header =
                    new QPushButton(QString::fromStdString(
                                        command::security_list::ignored_header_text(list_->ignored_count())),
                                    content_);
                header->setObjectName("security-ignored");
                header->setFlat(true);
                header->setFont(controls::ui_font(14, 600));
                header->setIcon(QIcon(controls::tinted_icon(
                    list_->show_ignored() ? "icons/chevron-down.svg" : "icons/chevron-right.svg", 16,
                    look()(Ink::Foreground), devicePixelRatioF())));
                // The button has no paint code of its own here, so its selection highlight comes
                // from filling the background with the palette colours set below. It is fixed
                // until the next refresh, unlike that of the finding rows.
                header->setAutoFillBackground(list_->selected() == position);
                QPalette hp = header->palette();
                hp.setColor(QPalette::Button, look()(Ink::MutedBackground));
                hp.setColor(QPalette::Window, look()(Ink::MutedBackground));
                hp.setColor(QPalette::ButtonText, look()(Ink::Foreground));
                header->setPalette(hp);
                header->setStyleSheet("text-align: left; padding: 8px 12px;");
                connect(header, &QPushButton::clicked, this, [this] { list_->click_ignored_header(); });
                row_widgets_[position] = header;
                rows_layout->addWidget(header);
            } else {
                auto* row = new SecurityRowView(*list_, position, content_);
                row_widgets_[position] = row;
                rows_layout->addWidget(row);
            }
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // viewport.
    rows_layout->addStretch(1);
    scroll_->setWidget(content_);

    // Cleared in the same way as the notice. With no finding selected the strip stays empty and
    // hidden, and no new layout is made.
    delete footer_->layout();
    for (auto* child : footer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    const auto selected = list_->selected_finding_row();
    footer_->setVisible(selected.has_value());
    if (selected) {
        auto* fl = new QHBoxLayout(footer_);
        fl->setContentsMargins(16, 8, 16, 8);
        const auto& finding = list_->findings()[selected->index];
        auto* primary =
            flat_button("security-primary",
                        QString::fromStdString(command::security_list::primary_label(finding.kind)) +
                            QStringLiteral("  \u21b5"),
                        footer_);
        connect(primary, &QPushButton::clicked, this, [this] { list_->confirm(); });
        // One button serves both directions: the label depends on whether the row is tagged as
        // ignored, while the call behind it is the same.
        auto* ignore = flat_button(
            "security-ignore",
            with_key_hint(
                QString::fromStdString(command::security_list::ignore_label(selected->tag == Tag::Ignored)),
                keys_, security_list::ToggleIgnored{}, "SecurityList"),
            footer_);
        connect(ignore, &QPushButton::clicked, this, [this] { list_->set_alert_dismissed(); });
        fl->addWidget(primary);
        fl->addStretch(1);
        fl->addWidget(ignore);
    }
}

// The call arrives through a timer, so the rows may have changed since it was asked for. A request
// for row 7 when only 5 rows remain does nothing.
void SecurityListPane::scroll_to(std::size_t row) {
    if (row < row_widgets_.size() && row_widgets_[row]) scroll_->ensureWidgetVisible(row_widgets_[row]);
}

// Key actions end in the same controller calls as the buttons, so both ways behave alike. Handlers
// are registered by action type and ignore the action's own data; GoBack and Dismiss both leave
// the pane.
void SecurityListPane::listen(keymap::KeyDispatcher& dispatcher) {
    const auto on = [&](const ActionRegistration& r, std::function<void()> f) {
        dispatcher.listen(this, r.type_identity(), [f = std::move(f)](const Action&) { f(); });
    };
    on(security_list::Confirm::registration_record(), [this] { list_->confirm(); });
    on(security_list::ToggleIgnored::registration_record(), [this] { list_->set_alert_dismissed(); });
    on(security_list::GoBack::registration_record(), [this] { list_->go_back(); });
    on(command_window::Dismiss::registration_record(), [this] { list_->go_back(); });
    on(command_window::SelectNext::registration_record(), [this] { list_->select_next(); });
    on(command_window::SelectPrevious::registration_record(), [this] { list_->select_previous(); });
}

}  // namespace kestrava::command_view
