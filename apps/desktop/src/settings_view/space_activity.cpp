// Drawing the Activity tab's record.
#include "settings_view/space_activity.hpp"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/look.hpp"
#include "settings_view/person_avatar.hpp"
#include "settings_view/space_load.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;

// Side of the circle that the key, person and unknown avatars share, in device-independent pixels.
constexpr int kActivityAvatar = 24;
constexpr int kActivityMenuWidth = 208;
// Measured from the trigger's top edge: the triggers are 32 high, so the menu opens 4 below the
// button.
constexpr int kActivityMenuOffset = 36;

QString activity_qs(const std::string& text) {
    return QString::fromStdString(text);
}

// HexArgb keeps the colour's alpha in the style sheet; plain name() would write a translucent ink
// as opaque.
QString activity_css(Ink ink) {
    return controls::look()(ink).name(QColor::HexArgb);
}

// The format is forced to plain text because QLabel otherwise guesses, and a label text that holds
// tags would be drawn as markup.
QLabel* activity_label(const QString& text, int size, int weight, Ink ink, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(controls::ui_font(size, weight));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(activity_css(ink)));
    return label;
}

// The placeholder rows of a list still loading: bars of two widths pushed to both ends,
// fading row by row.
class ActivitySkeleton : public QWidget {
  public:
    // Each placeholder row is 56 high, the same step paintEvent uses, so 4 rows make a widget 224
    // high.
    explicit ActivitySkeleton(int rows, QWidget* parent) : QWidget(parent), rows_(rows) {
        setFixedHeight(rows * 56);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // Left and right bar widths, repeated after four rows and scaled down when drawn: row 0
        // gets 132 * 7 / 10 = 92 on the left and 184 * 8 / 10 = 147 on the right.
        static constexpr int kWidths[4][2] = {{132, 184}, {104, 216}, {156, 148}, {120, 196}};
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor bar = controls::look()(Ink::MutedBackground);
        QColor faint = bar;
        faint.setAlphaF(bar.alphaF() * 0.6f);
        for (int i = 0; i < rows_; ++i) {
            // Rows fade as 1.0, 0.85, 0.7 and 0.55; from the fifth on they stay at 0.4, so a
            // longer list never fades out completely.
            p.setOpacity(std::max(1.0 - 0.15 * i, 0.4));
            const int top = i * 56;
            if (i > 0) {
                p.setPen(controls::look()(Ink::Border));
                p.drawLine(0, top, width(), top);
            }
            // The separator above set a pen, and without this reset the bars of every row after
            // the first would get an outline.
            p.setPen(Qt::NoPen);
            const int a = kWidths[i % 4][0] * 7 / 10, b = kWidths[i % 4][1] * 8 / 10;
            p.setBrush(faint);
            p.drawRoundedRect(QRectF(16, top + 23, a, 10), 5, 5);
            p.setBrush(bar);
            p.drawRoundedRect(QRectF(width() - 16 - b, top + 22, b, 12), 6, 6);
        }
    }

  private:
    int rows_;
};

// An event the service recorded itself: its key in the avatar's circle.
QPixmap activity_key_pixmap(qreal dpr) {
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 48
    // x 48 pixels and the code below still works in 24 x 24. The 14 wide key starts at 5 because
    // (24 - 14) / 2 = 5.
    QPixmap pm(QSize(kActivityAvatar, kActivityAvatar) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(controls::look()(Ink::MutedBackground));
    p.drawEllipse(QRectF(0, 0, kActivityAvatar, kActivityAvatar));
    p.drawPixmap(5, 5, controls::tinted_icon("brand/key.svg", 14, controls::look()(Ink::KeyMark), dpr));
    return pm;
}

}  // namespace

// The result is HTML, so it must go to a label set to rich text. Plain spans carry no style and
// take the label's own colour.
QString activity_sentence_markup(const std::vector<activity::ActivitySpan>& spans, const QColor& emphasis) {
    QString out;
    for (const auto& s : spans) {
        const QString text = QString::fromStdString(s.text).toHtmlEscaped();
        // Colour and text are filled in by a single arg call, so a "%1" inside a name is left as
        // it is and not taken for a placeholder.
        if (s.emphasised)
            out += QString("<span style=\"font-weight:500; color:%1;\">%2</span>").arg(emphasis.name(), text);
        else
            out += text;
    }
    return out;
}

// The loader reports back through `hooks.changed`, which is replaced here before the hooks are
// moved into it; a callback set by the caller is lost. The first redraw comes last because it uses
// the loader, both triggers and the body layout.
SpaceActivityView::SpaceActivityView(activity::ActivityHooks hooks,
                                     std::function<std::chrono::sys_seconds()> now, settings::LocalZone zone,
                                     QWidget* parent)
    : QWidget(parent), now_(std::move(now)), zone_(std::move(zone)) {
    setObjectName("space-activity");
    hooks.changed = [this] { redraw(); };
    loader_ = std::make_unique<activity::ActivityLoader>(std::move(hooks));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* filters = new QHBoxLayout();
    filters->setSpacing(8);
    // Builds one filter button, bound for good to its menu. It gets no text here: redraw() sets
    // the label from the current filter.
    const auto trigger = [this](const char* id, Menu menu) {
        auto* b = new QPushButton(this);
        b->setObjectName(id);
        b->setFont(controls::ui_font(14, 500));
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(QIcon(controls::tinted_icon("icons/chevron-down.svg", 16,
                                               controls::look()(Ink::MutedForeground), devicePixelRatioF())));
        // Right-to-left layout puts the chevron after the text instead of before it.
        b->setLayoutDirection(Qt::RightToLeft);
        b->setFixedHeight(32);
        b->setStyleSheet(
            QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                    " padding: 0 10px; }")
                .arg(activity_css(Ink::Foreground), activity_css(Ink::Card), activity_css(Ink::Border)));
        connect(b, &QPushButton::clicked, this, [this, menu] { toggle_menu(menu); });
        return b;
    };
    actor_trigger_ = trigger("activity-actor", Menu::Actor);
    kind_trigger_ = trigger("activity-kind", Menu::Kind);
    filters->addWidget(actor_trigger_);
    filters->addWidget(kind_trigger_);
    filters->addStretch(1);
    column->addLayout(filters);

    body_ = new QWidget(this);
    body_layout_ = new QVBoxLayout(body_);
    body_layout_->setContentsMargins(0, 0, 0, 0);
    body_layout_->setSpacing(16);
    column->addWidget(body_);
    // Takes the spare height, so a short body stays at the top under the filters.
    column->addStretch(1);
    redraw();
}

// The context is replaced and the menu closed before the loader hears of the new space, so a
// redraw that it triggers through `hooks.changed` already reads both.
void SpaceActivityView::show_space(std::optional<sync::IdBytes> space, activity::ActivityContext context) {
    context_ = std::move(context);
    menu_ = Menu::None;
    loader_->select_space(space);
}

// Draws the loader's present state again with the new context. An open menu stays open and is
// rebuilt from the new entries.
void SpaceActivityView::set_context(activity::ActivityContext context) {
    context_ = std::move(context);
    redraw();
}

void SpaceActivityView::open_tab() {
    loader_->open_tab();
}

// Pressing the trigger of the open menu closes it; pressing the other trigger switches over, so at
// most one menu is open.
void SpaceActivityView::toggle_menu(Menu menu) {
    menu_ = menu_ == menu ? Menu::None : menu;
    redraw();
}

// `index` counts in the menu of the last redraw; one past its end is ignored and leaves the menu
// open.
void SpaceActivityView::choose_actor_entry(std::size_t index) {
    if (index >= view_.actor_menu.size()) return;
    // Taken as a copy, since the loader may call redraw() while it handles the choice, and that
    // replaces `view_` and its entries.
    const auto actor = view_.actor_menu[index].actor;
    menu_ = Menu::None;
    loader_->choose_actor(actor);
    // Closes the menu on screen even if the loader reports no change, for example when the same
    // person is picked again.
    redraw();
}

// Works like choose_actor_entry(): bounds check, copy, close, then tell the loader and redraw.
void SpaceActivityView::choose_kind_entry(std::size_t index) {
    if (index >= view_.kind_menu.size()) return;
    const auto kind = view_.kind_menu[index].kind;
    menu_ = Menu::None;
    loader_->choose_kind(kind);
    redraw();
}

void SpaceActivityView::press_load_more() {
    loader_->load_more();
}

// Gets presses on the view itself and those its children leave unhandled. The menu frame is a
// direct child, so its geometry and the event position share coordinates; a press on the frame's
// padding counts as inside and keeps the menu open.
void SpaceActivityView::mousePressEvent(QMouseEvent* event) {
    // A press outside the open menu closes it.
    if (menu_ != Menu::None &&
        (!menu_frame_ || !menu_frame_->geometry().contains(event->position().toPoint()))) {
        menu_ = Menu::None;
        redraw();
    }
    QWidget::mousePressEvent(event);
}

// The one path from state to screen. `view_` is computed first because the labels, the body and
// the menu all read it; the menu comes last so that it is raised above the freshly built body.
void SpaceActivityView::redraw() {
    view_ = activity::activity_view(loader_->state(), context_, now_(), zone_);
    actor_trigger_->setText(activity_qs(view_.actor_label));
    kind_trigger_->setText(activity_qs(view_.kind_label));
    rebuild_body();
    place_menu();
}

void SpaceActivityView::rebuild_body() {
    // takeAt() hands over the layout item but not its widget, so both are disposed of here.
    // Widgets go through deleteLater() because a redraw can start inside the click of the "Load
    // more" button being removed, and deleting a sender during its own signal would crash.
    while (QLayoutItem* item = body_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    using activity::ActivityBody;
    switch (view_.body) {
        case ActivityBody::Days: {
            for (const auto& day : view_.days) body_layout_->addWidget(day_section(day));
            if (view_.more) {
                auto* more = new QPushButton(activity_qs(view_.more_label), body_);
                more->setObjectName("activity-more");
                more->setFont(controls::ui_font(14, 500));
                more->setCursor(Qt::PointingHandCursor);
                more->setFlat(true);
                more->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; "
                                            "padding: 6px 0; text-align: left; }")
                                        .arg(activity_css(Ink::Foreground)));
                // Only the look changes: a dimmed button stays enabled and its press still reaches
                // the loader. The button owns the effect.
                if (view_.more_dimmed) {
                    auto* fade = new QGraphicsOpacityEffect(more);
                    fade->setOpacity(0.5);
                    more->setGraphicsEffect(fade);
                }
                connect(more, &QPushButton::clicked, this, [this] { press_load_more(); });
                body_layout_->addWidget(more, 0, Qt::AlignLeft);
            }
            // Added below the days whether or not there is more to load.
            auto* note = activity_label(activity_qs(view_.note), 12, 400, Ink::MutedForeground, body_);
            note->setObjectName("activity-note");
            body_layout_->addWidget(note);
            break;
        }
        // Imitates one day section, a bar for the heading above a card of four placeholder rows,
        // using the card style of day_section().
        case ActivityBody::Loading: {
            auto* holder = new QWidget(body_);
            holder->setObjectName("activity-loading");
            auto* l = new QVBoxLayout(holder);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(8);
            auto* pill = new QFrame(holder);
            pill->setFixedSize(96, 10);
            QColor fill = controls::look()(Ink::MutedBackground);
            fill.setAlphaF(fill.alphaF() * 0.6f);
            pill->setStyleSheet(QString("background: %1; border-radius: 5px; margin-left: 16px;")
                                    .arg(fill.name(QColor::HexArgb)));
            l->addWidget(pill);
            auto* card = new QFrame(holder);
            card->setObjectName("activity-card");
            card->setStyleSheet(
                QString("QFrame#activity-card { background: %1; border: 1px solid %2; border-radius: 16px; }")
                    .arg(activity_css(Ink::Card), activity_css(Ink::Border)));
            auto* cl = new QVBoxLayout(card);
            cl->setContentsMargins(0, 0, 0, 0);
            cl->addWidget(new ActivitySkeleton(4, card));
            l->addWidget(card);
            body_layout_->addWidget(holder);
            break;
        }
        // Both cases show the text chosen by the view record; they differ here only in the object
        // name.
        case ActivityBody::Failed:
        case ActivityBody::Empty: {
            auto* text = activity_label(activity_qs(view_.body_text), 14, 400, Ink::MutedForeground, body_);
            text->setObjectName(view_.body == ActivityBody::Failed ? "activity-failed" : "activity-empty");
            body_layout_->addWidget(text);
            break;
        }
    }
}

QWidget* SpaceActivityView::day_section(const activity::ActivityDay& day) {
    auto* section = new QWidget(body_);
    auto* l = new QVBoxLayout(section);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto* heading = activity_label(activity_qs(day.heading), 12, 500, Ink::MutedForeground, section);
    heading->setContentsMargins(16, 0, 16, 0);
    heading->setObjectName("activity-day");
    l->addWidget(heading);
    auto* card = new QFrame(section);
    card->setObjectName("activity-card");
    // The selector names the card, so the border and radius are not inherited by the widgets
    // inside it.
    card->setStyleSheet(
        QString("QFrame#activity-card { background: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(activity_css(Ink::Card), activity_css(Ink::Border)));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Only the first row is drawn without a top line, which leaves lines between rows and none
    // against the card's edge.
    for (std::size_t i = 0; i < day.rows.size(); ++i) rows->addWidget(activity_row(day.rows[i], i == 0));
    l->addWidget(card);
    return section;
}

// Returns a widget that may have no parent yet; the row's layout adopts it when it is added.
QWidget* SpaceActivityView::avatar(const activity::ActivityRow& row) {
    QWidget* avatar = nullptr;
    switch (row.avatar) {
        case activity::ActivityAvatar::Service: {
            auto* label = new QLabel();
            label->setFixedSize(kActivityAvatar, kActivityAvatar);
            label->setPixmap(activity_key_pixmap(devicePixelRatioF()));
            avatar = label;
            break;
        }
        case activity::ActivityAvatar::Person:
            // A null image stands for a person without a picture; the label is passed either way.
            avatar = person_avatar(row.who.picture ? &row.who.picture->image : nullptr,
                                   activity_qs(activity::person_label(row.who)), kActivityAvatar, 10, 12);
            break;
        case activity::ActivityAvatar::Unknown:
            avatar = monogram_avatar("?", kActivityAvatar);
            break;
    }
    avatar->setObjectName("activity-avatar");
    return avatar;
}

// Lays out avatar, sentence and time. The sentence takes the spare width and wraps, while the
// other two stay aligned with its first line.
QWidget* SpaceActivityView::activity_row(const activity::ActivityRow& row, bool first) {
    auto* w = new QWidget();
    w->setObjectName("activity-row");
    w->setMinimumHeight(44);
    // Lets a plain QWidget paint the background and top line that its style sheet describes.
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(
        first ? QString("QWidget#activity-row { background: transparent; }")
              : QString("QWidget#activity-row { background: transparent; border-top: 1px solid %1; }")
                    .arg(activity_css(Ink::Border)));
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(16, 10, 16, 10);
    l->setSpacing(10);
    l->addWidget(avatar(row), 0, Qt::AlignTop);
    auto* sentence = new QLabel(activity_sentence_markup(row.spans, controls::look()(Ink::Foreground)), w);
    sentence->setObjectName("activity-sentence");
    // Needed for the spans of activity_sentence_markup(), which has already escaped the text.
    sentence->setTextFormat(Qt::RichText);
    sentence->setTextInteractionFlags(Qt::NoTextInteraction);
    sentence->setOpenExternalLinks(false);
    sentence->setWordWrap(true);
    sentence->setFont(controls::ui_font(14, 400));
    sentence->setStyleSheet(
        QString("color: %1; background: transparent;").arg(activity_css(Ink::MutedForeground)));
    l->addWidget(sentence, 1);
    auto* time = activity_label(activity_qs(row.time), 12, 400, Ink::MutedForeground, w);
    l->addWidget(time, 0, Qt::AlignTop);
    return w;
}

// Builds the open menu anew on each redraw, so its entries and check marks match `view_`. The
// frame is in no layout and therefore floats over the body.
void SpaceActivityView::place_menu() {
    if (menu_frame_) {
        // Deferred because this often runs inside the click of one of the frame's own entries. The
        // pointer is cleared at once, as mousePressEvent() tests it.
        menu_frame_->deleteLater();
        menu_frame_ = nullptr;
    }
    if (menu_ == Menu::None) return;
    const bool actor = menu_ == Menu::Actor;
    const auto& entries = actor ? view_.actor_menu : view_.kind_menu;
    QPushButton* anchor = actor ? actor_trigger_ : kind_trigger_;
    menu_frame_ = new QFrame(this);
    menu_frame_->setObjectName(actor ? "activity-actor-menu" : "activity-kind-menu");
    menu_frame_->setStyleSheet(
        QString("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
            .arg(menu_frame_->objectName(), activity_css(Ink::Card), activity_css(Ink::Border)));
    auto* l = new QVBoxLayout(menu_frame_);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* b = new QPushButton(activity_qs(entries[i].label), menu_frame_);
        b->setFont(controls::ui_font(14, 500));
        b->setFixedHeight(36);
        b->setCursor(Qt::PointingHandCursor);
        // An unchecked entry gets a transparent icon of the same size, which keeps all labels in
        // line with the checked one.
        QPixmap mark(QSize(16, 16) * devicePixelRatioF());
        mark.setDevicePixelRatio(devicePixelRatioF());
        mark.fill(Qt::transparent);
        if (entries[i].checked)
            mark = controls::tinted_icon("icons/check.svg", 16, controls::look()(Ink::Foreground),
                                         devicePixelRatioF());
        b->setIcon(QIcon(mark));
        b->setStyleSheet(
            QString("QPushButton { color: %1; background: transparent; border: none; border-radius: 8px;"
                    " padding: 0 10px; text-align: left; }"
                    " QPushButton:hover { background: %2; }")
                .arg(activity_css(Ink::Foreground), activity_css(Ink::MutedBackground)));
        // Captures the position, not the entry. That holds because every redraw replaces `view_`
        // and these buttons together.
        connect(b, &QPushButton::clicked, this, [this, actor, i] {
            if (actor)
                choose_actor_entry(i);
            else
                choose_kind_entry(i);
        });
        l->addWidget(b);
    }
    menu_frame_->setFixedWidth(kActivityMenuWidth);
    // With the width fixed, this fits the height to the number of entries.
    menu_frame_->adjustSize();
    menu_frame_->move(anchor->pos() + QPoint(0, kActivityMenuOffset));
    menu_frame_->raise();
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    menu_frame_->show();
}

}  // namespace kestrava::settings_view
