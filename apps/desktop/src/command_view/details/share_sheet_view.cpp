// The share sheet's widgets, rebuilt from the look after every change of the pane.
#include "command_view/details/share_sheet_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "command/details/share/share_operations.hpp"
#include "command_view/details/sheet_parts.hpp"
#include "controls/accessibility.hpp"
#include "controls/composer.hpp"
#include "controls/look.hpp"
#include "design/qt_text.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view {
namespace {

namespace share = command::details::share;
using controls::Ink;
using design::q;

constexpr int kMenuWidth = 184;  // 11.5 rem
// The list is as tall as its rows up to this height and scrolls beyond it.
constexpr int kListMax = 352;    // 22 rem

// Looked up at each call, so painting code follows the current look, while style sheets keep the
// colour they were built with.
QColor ink(Ink i) {
    return controls::look()(i);
}

// The palette's danger and the theme's accent (the focus ring).
QColor border_color(share::FieldBorder b) {
    switch (b) {
        case share::FieldBorder::Danger:
            return controls::look()(Ink::Error);
        case share::FieldBorder::Accent:
            return controls::look()(Ink::Ring);
        default:
            return controls::look()(Ink::InputBorder);
    }
}

// Maps a row of the sheet onto the shared PersonRow. A circle gets no avatar, which also moves its
// text left by the 34 px that PersonRow::paintEvent sets aside for one. Members left out here,
// such as `left` and `radius`, keep their defaults.
PersonRowLook sheet_row_look(const share::SheetRowLook& look) {
    return {.id = look.id,
            .height = look.height,
            .avatar =
                look.kind != share::RowKind::Circle ? std::optional<std::string>(look.avatar) : std::nullopt,
            .title = look.title,
            .subtitle = look.subtitle,
            .note = look.note,
            .trigger = look.trigger,
            .highlighted = look.highlighted};
}

// One entry of the suggestion panel. It keeps a copy of its look and an index into the suggestions
// it was built from, so a changed list needs new rows.
class SuggestionRow : public QWidget {
  public:
    SuggestionRow(command::details::DetailsPane& pane, command::details::DetailsServices& s,
                  share::SuggestionLook look, std::size_t index, QWidget* parent)
        : QWidget(parent), pane_(pane), services_(s), look_(std::move(look)), index_(index) {
        setObjectName(q(look_.id));
        setFixedHeight(48);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (look_.highlighted) {
            p.setPen(Qt::NoPen);
            p.setBrush(ink(Ink::MutedBackground));
            p.drawRoundedRect(rect(), 8, 8);
        }
        p.drawPixmap(
            10, (height() - 16) / 2,
            controls::tinted_icon("icons/users.svg", 16, ink(Ink::MutedForeground), devicePixelRatioF()));
        // The label in three runs, the matched one in weight 600.
        const std::string& label = look_.label;
        // Forces a <= b <= size, since substr throws when its start lies past the end. In "Anna
        // Berg" (9 bytes) a match of 5 to 9 gives the runs "Anna ", "Berg" and an empty one; a
        // match of 12 to 3 becomes 9 to 9 and nothing is bold.
        const std::size_t a = std::min(look_.match_start, label.size());
        const std::size_t b = std::clamp(look_.match_end, a, label.size());
        int x = 36;
        const std::pair<std::string_view, int> runs[] = {{std::string_view(label).substr(0, a), 400},
                                                         {std::string_view(label).substr(a, b - a), 600},
                                                         {std::string_view(label).substr(b), 400}};
        for (const auto& [text, weight] : runs) {
            const QFont f = controls::ui_font(14, weight);
            p.setFont(f);
            p.setPen(ink(Ink::Foreground));
            const QString piece = q(text);
            p.drawText(QRect(x, 6, width() - x, 20), Qt::AlignLeft | Qt::AlignVCenter, piece);
            // Measured in the run's own font, as weights 400 and 600 differ in width; the next run
            // starts exactly where this one ends.
            x += QFontMetrics(f).horizontalAdvance(piece);
        }
        p.setFont(controls::ui_font(12, 400));
        p.setPen(ink(Ink::MutedForeground));
        p.drawText(QRect(36, 26, width() - 46, 16), Qt::AlignLeft | Qt::AlignVCenter, q(look_.subtitle));
    }
    // Sets no highlight itself: the operation works on the pane, and the highlight comes back with
    // the next look.
    void enterEvent(QEnterEvent*) override { share::hover_share_suggestion(pane_, services_, index_); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) share::pick_share_suggestion(pane_, services_, index_);
    }

  private:
    command::details::DetailsPane& pane_;
    command::details::DetailsServices& services_;
    share::SuggestionLook look_;
    std::size_t index_;
};

// Three bars that stand in for the rows until a list is there.
QWidget* loading_bars(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("share-loading");
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(10, 8, 10, 8);
    col->setSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto* bar = new QWidget(box);
        bar->setFixedHeight(16);
        // Makes Qt draw the style sheet's background on a bare QWidget.
        bar->setAttribute(Qt::WA_StyledBackground);
        QColor c = ink(Ink::MutedBackground);
        c.setAlphaF(0.7);
        // HexArgb keeps the 0.7 alpha in the colour's name; plain name() would drop it and the
        // bars would be opaque.
        bar->setStyleSheet(QString("background: %1; border-radius: 6px;").arg(c.name(QColor::HexArgb)));
        col->addWidget(bar);
    }
    return box;
}

}  // namespace

// Builds the popover from a look taken once, here. Nothing updates it later, so a change of the
// pane calls for a new view.
ShareSheetView::ShareSheetView(command::details::DetailsPane& pane,
                               command::details::DetailsServices& services, QLineEdit* field, QWidget* parent)
    : QWidget(parent), pane_(pane), services_(services), field_(field) {
    setObjectName("share-popover");
    // Without a sheet a default look stands in, so the code below and the floating parts can read
    // `look_` without a check.
    look_ = share::share_sheet_look(pane, pane.focus == command::details::DetailsFocus::ShareInput)
                .value_or(share::ShareSheetLook{});
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // The field outlives this popover, so its texts, font and colours are set again for each new
    // one and follow the current look.
    field_->setPlaceholderText(q(look_.placeholder));
    // Named by what it asks for: the placeholder goes once something is typed.
    field_->setAccessibleName(q(look_.placeholder));
    field_->setFont(controls::ui_font(14, 400));
    field_->setFrame(false);
    field_->setStyleSheet(QString("QLineEdit { background: transparent; border: none; color: %1; }")
                              .arg(ink(Ink::Foreground).name()));
    field_->show();
    field_frame_ = controls::composer_frame(field_, border_color(look_.border), this);
    field_frame_->setObjectName("share-field");
    top->addWidget(field_frame_, 1);
    auto* level = new QPushButton(q(look_.level_label), this);
    level->setObjectName("share-level");
    level->setFlat(true);
    level->setCursor(Qt::PointingHandCursor);
    level->setFont(controls::ui_font(14, 400));
    level->setLayoutDirection(Qt::RightToLeft);  // the chevron after the label
    level->setIcon(QIcon(
        controls::tinted_icon("icons/chevron-down.svg", 14, ink(Ink::MutedForeground), devicePixelRatioF())));
    level->setStyleSheet(QString("QPushButton { border: none; padding: 0 6px; color: %1; }")
                             .arg(ink(Ink::SubtleForeground).name()));
    // The row is 0 because this menu belongs to no row; its kind is enough to find the anchor.
    connect(level, &QPushButton::clicked, this,
            [this] { share::open_share_level_menu(pane_, services_, share::kMenuNewLevel, 0); });
    level_button_ = level;
    top->addWidget(level);
    // The second flag is true when the sheet is busy with something other than sending, so the two
    // are never set together.
    auto* send = controls::send_button("share-send", q(look_.send_tooltip), look_.sending,
                                       look_.busy && !look_.sending, this);
    connect(send, &QAbstractButton::clicked, this, [this] { share::submit_share_field(pane_, services_); });
    top->addWidget(send);
    col->addLayout(top);

    if (look_.message) {
        auto* message = new QLabel(this);
        message->setObjectName("share-error");
        // QLabel guesses the format by default and would render a message that looks like markup
        // as rich text.
        message->setTextFormat(Qt::PlainText);
        message->setText(q(*look_.message));
        message->setWordWrap(true);
        message->setFont(controls::ui_font(12, 400));
        message->setContentsMargins(4, 0, 4, 0);
        QPalette pal = message->palette();
        pal.setColor(QPalette::WindowText, ink(Ink::Error));
        message->setPalette(pal);
        col->addWidget(message);
    }

    if (!look_.rows.empty()) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName("share-list");
        // Its rows are what a screen reader or the keys stop at, not the list itself.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setFrameShape(QFrame::NoFrame);
        // The body takes the list's width, and PersonRow elides what does not fit, so no sideways
        // scrolling is needed.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The popover's card shows through the list.
        scroll->setStyleSheet(
            "#share-list, #share-list > QWidget, #share-list-body { background: transparent; }");
        // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
        auto* body = new QWidget;
        body->setObjectName("share-list-body");
        body->setAutoFillBackground(false);
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        const std::size_t access = pane.access_view ? pane.access_view->rows.size() : 0;
        int height = 0;
        for (std::size_t i = 0; i < look_.rows.size(); ++i) {
            // The access rows come first, then the invitations, each with its own menu.
            auto* row = new PersonRow(
                sheet_row_look(look_.rows[i]), [this, i] { share::hover_share_row(pane_, services_, i); },
                [this, i, access] {
                    // With three access rows, list rows 0 to 2 open access menus, and list row 4
                    // opens the menu of invitation 4 - 3 = 1.
                    if (i < access)
                        share::open_share_level_menu(pane_, services_, share::kMenuAccessRow, i);
                    else
                        share::open_share_level_menu(pane_, services_, share::kMenuInvitation, i - access);
                },
                body);
            rows_.push_back(row);
            rows->addWidget(row);
            height += look_.rows[i].height;
        }
        scroll->setWidget(body);
        // Rows adding up to 168 px give a list of 168 px; rows adding up to 500 px give one of 352
        // px that scrolls.
        scroll->setFixedHeight(std::min(height, kListMax));
        col->addWidget(scroll);
        // A request to scroll is used up once, or each rebuild would pull the list back to that
        // row. An index with no row yet stays set for a later rebuild.
        if (pane.share_sheet && pane.share_sheet->scroll_to && *pane.share_sheet->scroll_to < rows_.size()) {
            QWidget* target = rows_[*pane.share_sheet->scroll_to];
            pane.share_sheet->scroll_to.reset();
            scroll->ensureWidgetVisible(target, 0, 0);
        }
    } else if (look_.loading) {
        // Reached only when there are no rows: a look that is loading but still has rows goes on
        // showing them.
        col->addWidget(loading_bars(this));
    }
    adjustSize();
}

ShareSheetView::~ShareSheetView() = default;

// Finds the widget the open menu hangs from. For a row's menu, `look_.menu->row` counts through
// the whole list as drawn, access rows and invitations together. Without a menu, or with a row out
// of range, it returns null and place_floating uses a fixed spot.
QWidget* ShareSheetView::anchor_of_menu() const {
    if (!look_.menu) return nullptr;
    if (look_.menu->kind == share::kMenuNewLevel) return level_button_;
    return look_.menu->row < rows_.size() ? rows_[look_.menu->row] : nullptr;
}

// Creates the floating parts without placing or showing them, which is left to place_floating.
// They are children of `host` because a child of the popover would be cut off at its edge. Call it
// again only after drop_floating, as it overwrites the pointers it finds.
void ShareSheetView::build_floating(QWidget* host) {
    if (!look_.suggestions.empty()) {
        auto* panel = new SheetPanel("share-suggestions", 12, host);
        auto* col = new QVBoxLayout(panel);
        col->setContentsMargins(4, 4, 4, 4);
        col->setSpacing(0);
        for (std::size_t i = 0; i < look_.suggestions.size(); ++i)
            col->addWidget(new SuggestionRow(pane_, services_, look_.suggestions[i], i, panel));
        suggestions_ = panel;
    }
    if (look_.menu) {
        // While the menu is open the veil takes presses on the popover, so one beside the menu
        // closes it without also reaching a button or row underneath.
        menu_veil_ = new PressVeil(
            "share-menu-away", [this] { share::close_share_level_menu(pane_, services_); }, host);
        auto* panel = menu_panel("share-level-menu", host);
        keymap::set_key_context(panel, "CommandMenu");
        // A plain QWidget accepts no focus by Tab or click unless it is told to.
        panel->setFocusPolicy(Qt::StrongFocus);
        // To a screen reader a menu named by what it hangs from: the level button or the row.
        controls::set_accessible_role(panel, QAccessible::PopupMenu);
        const auto hung_from = look_.menu->row;
        panel->setAccessibleName(look_.menu->kind == share::kMenuNewLevel ? q(look_.level_label)
                                 : hung_from < look_.rows.size()          ? q(look_.rows[hung_from].title)
                                                                          : QString());
        auto* col = new QVBoxLayout(panel);
        col->setContentsMargins(6, 6, 6, 6);
        col->setSpacing(0);
        // This is the row as the pane keeps it, which choose_level_option expects. It need not
        // equal `look_.menu->row`, an index into the rows as drawn, so one must not be swapped for
        // the other.
        const std::size_t row =
            pane_.share_sheet && pane_.share_sheet->menu ? pane_.share_sheet->menu->row : 0;
        const std::uint8_t kind = look_.menu->kind;
        for (std::size_t i = 0; i < look_.menu->options.size(); ++i) {
            const auto& o = look_.menu->options[i];
            const QColor color = o.tone == share::OptionTone::Danger  ? ink(Ink::Error)
                                 : o.tone == share::OptionTone::Muted ? ink(Ink::MutedForeground)
                                                                      : ink(Ink::Foreground);
            col->addWidget(new MenuEntry(
                {o.id, o.label, color, o.checked, o.highlighted, o.enabled},
                [this, i] { share::highlight_level_option(pane_, services_, i); },
                [this, kind, row, option = o.option] {
                    // Kind, row and option were fixed when the menu was built, so the choice goes
                    // to the row it was opened for.
                    share::choose_level_option(pane_, services_, kind, row, option);
                },
                panel));
        }
        panel->setFixedWidth(kMenuWidth);
        menu_ = panel;
    }
}

void ShareSheetView::drop_floating() {
    for (QWidget* w : {suggestions_, menu_, menu_veil_}) {
        if (w == nullptr) continue;
        w->hide();
        // Off the host at once, so a search by object name there finds only the next set. The host
        // no longer owns the widget, and deleteLater is what frees it.
        w->setParent(nullptr);
        // The widget may still be handling the very press that led here, as when a MenuEntry's
        // callback picks an option; a plain delete would destroy it inside its own handler.
        w->deleteLater();
    }
    // Lets a second call, or place_floating after this, pass over parts that are gone.
    suggestions_ = menu_ = menu_veil_ = nullptr;
}

// Needs the popover at its final place and size, since the positions are taken from its widgets;
// run it again after a move or resize. The order of the raise calls sets the stacking:
// suggestions, then the veil, then the menu on top.
void ShareSheetView::place_floating(QWidget* host) {
    if (suggestions_ != nullptr) {
        const QPoint at = field_frame_->mapTo(host, QPoint(0, field_frame_->height() + 2));
        suggestions_->setGeometry(at.x(), at.y(), field_frame_->width(), suggestions_->sizeHint().height());
        suggestions_->show();
        suggestions_->raise();
    }
    if (menu_ != nullptr) {
        // The popover's geometry is used as host coordinates, so the popover must be a direct
        // child of `host`.
        menu_veil_->setGeometry(geometry());
        menu_veil_->show();
        menu_veil_->raise();
        QWidget* anchor = anchor_of_menu();
        const QSize size(kMenuWidth, menu_->sizeHint().height());
        // The spot without an anchor: 8 px in from the popover's right edge and, as subtracting
        // -48 adds, 48 px below its top.
        QPoint at = geometry().topRight() - QPoint(size.width() + 8, -48);
        // Lines up the right edges, with the menu starting at the anchor's bottom. An anchor 100
        // px wide gives 100 - 184 = -84, so the menu reaches out to the left.
        if (anchor != nullptr)
            at = anchor->mapTo(host, QPoint(anchor->width() - size.width(), anchor->height()));
        // Keeps 4 px free at the bottom: in a host 600 px high, a 200 px menu starts at 396 at the
        // latest.
        at.setY(std::min(at.y(), host->height() - size.height() - 4));
        // std::clamp needs its upper bound not to be below the lower. A host 180 px wide gives 180
        // - 184 - 4 = -8, which the inner max lifts to 4.
        at.setX(std::clamp(at.x(), 4, std::max(4, host->width() - size.width() - 4)));
        menu_->setGeometry(QRect(at, size));
        menu_->show();
        menu_->raise();
    }
}

void ShareSheetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_popover(p, rect());
}

// Ends presses on bare parts of the popover here; an ignored one would travel on to the parent
// widget.
void ShareSheetView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

}  // namespace kestrava::command_view
